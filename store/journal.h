// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal of an address file: "NAME.ADB-journal" beside it.
//
// Before a change touches the file, the old bytes of the part it will
// overwrite and the file's old length go into the journal, which is synced
// first (with its directory, the first time a program uses it).  After the
// change is synced the journal's header is zeroed: a zeroed journal is no
// journal.  Whoever takes the file's write lock next and finds a valid
// journal plays it back: the old bytes in place, the old length, a sync,
// then the journal goes.  So a power loss that keeps some of a change's
// writes and drops or tears others leaves the file as it was before the
// change, or, where the change is known whole, as after it: never a record
// made of two.
//
// The journal stays in place between changes, rewritten at its start by
// each one, so that a save costs one more write and sync and no change of
// the folder.  A program that closes the file removes it when no change is
// under way (playing back first one that a failed change left valid); a
// change that needs no journal (a cut-back, a purge, a rename) first
// empties it durably and removes it.
//
// A journal for a small change (a save, a new card) also holds a hash of
// the change's new bytes and the file's new length.  Its zeroing needs no
// sync of its own: a journal that comes back after a power loss beside a
// file that holds exactly those bytes describes a change that is whole, and
// is just removed.  A journal for an import holds only the old length and
// is zeroed with a sync.
//
// A journal that is damaged, or that belongs to another file (another
// inode), is never played back and never removed: it is renamed to
// "NAME.ADB-journal.defekt" (a number behind it where that name is taken)
// and reported.
//
// A journal is the address file's owner's or it is not used: this program
// creates it exclusively, never through a link, with the file's owner and
// no wider permissions than the file's; and it plays back, rewrites,
// empties or removes only a regular file that belongs to the
// file's owner (or to the running user) and that no one may write whom the
// file does not let write (fileops::isOwnersFile).  Anything else under the
// name (another user's file, a link, a pipe, a folder) stays where it is,
// untouched, and is reported; while it is there, no change can be
// journalled and none is made (FOREIGN_JOURNAL).
//
// Every function runs under the file's write lock, returns 0 or an errno
// and shows nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_ops.h"

namespace store {

// What an open found of a change a crash interrupted.
enum class Interrupted {
    None,
    RolledBack,  // the file was put back as it was before the change
    Pending,     // a valid journal lies beside the file, not played back
    SetAside,    // a damaged or foreign journal, renamed and kept
    NotOwners,   // something not the file's owner's under the journal's name, left alone
};
// The sentence the window and the commands show for it, once; empty for
// None.  `name` is the name a damaged journal was kept under (SetAside) or
// the journal's own (NotOwners).
std::string interruptedText(Interrupted what, const std::string& name = {});

std::string journalPathFor(const std::string& addressFile);

class Journal {
public:
    // The journal for the address file `path`, open as `fileFd`.
    Journal(int fileFd, const std::string& path) : fileFd_(fileFd), path_(path) {}
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    bool isFor(int fileFd, const std::string& path) const { return fileFd == fileFd_ && path == path_; }

    // Puts down the old bytes of [at, at + oldLen) and the old length
    // `oldSize`, synced, before the file is touched.  With `newBytes`, the
    // change writes exactly those bytes at `at` and leaves the file
    // `newSize` long.
    int begin(std::int64_t oldSize, off_t at, const void* oldBytes, std::size_t oldLen,
              const void* newBytes = nullptr, std::size_t newLen = 0, std::int64_t newSize = 0);
    // A change of many records in one (an import with updates): every
    // range it will overwrite with its old bytes, and the file's old
    // length, put down and synced once before the file is touched; its
    // zeroing is synced too.  `newSize` is the length the change leaves.
    struct OldBytes {
        off_t at;
        const void* bytes;
        std::size_t len;
    };
    int beginMany(std::int64_t oldSize, std::int64_t newSize, const std::vector<OldBytes>& ranges);
    // The change is synced into the file: the journal is zeroed.
    void end();

    // Plays back a journal left by an interrupted change (see above).
    // `what` says what was found; `setAsideName` the name a damaged journal
    // was kept under.
    static int recover(int fileFd, const std::string& path, Interrupted& what, std::string& setAsideName);
    // Only looks: Pending for a valid journal, SetAside for a damaged or
    // foreign one (which stays where it is); for a file that cannot be
    // written or a look that must change nothing.
    static Interrupted inspect(int fileFd, const std::string& path);
    // Before a change that is not journalled, after recover(): the journal
    // is emptied with a sync (so that no old change can come back from it)
    // and removed.
    static void retire(const std::string& path);
    // Whether there is no journal, or a zeroed one (not an empty one: a
    // change made it and ended before it wrote it): a look without the
    // lock, for an open to pass by.
    static bool holdsNothing(const std::string& path);
    // When the file is closed, no change under way: a zeroed journal goes.
    static void removeZeroed(const std::string& path);
    // Whether something lies under the journal's name that is not the
    // address file's owner's (see above): nothing is to be done with it.
    static bool notOwners(int fileFd, const std::string& path);

private:
    int fileFd_;
    std::string path_;
    fileops::Fd fd_;
    bool folderSynced_ = false;  // the journal's name is durable
    bool syncEnd_ = false;       // the zeroing must be synced too
    bool zeroDurable_ = true;    // the last zeroing is on the disk

    int openNamed();
    int abandon(int error);
};

}  // namespace store
