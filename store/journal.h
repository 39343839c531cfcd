// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal of an address file: "NAME.ADB-journal" beside it.
//
// Before a change touches the file, the old bytes of the part it will
// overwrite and the file's old length go into the journal, which is synced
// with its directory first.  After the change is synced the journal is
// removed.  Whoever takes the file's write lock
// next and finds a journal that is not empty plays it back: the old bytes
// in place, the old length, a sync, then the journal goes.  So a power loss
// that keeps some of a change's writes and drops or tears others leaves the
// file as it was before the change, or, where the change is known whole, as
// after it: never a record made of two.
//
// A journal for a small change (a save, a new card) also holds a hash of
// the change's new bytes and the file's new length.  Its removal needs no
// sync of its own: a journal that comes back after a power loss beside a
// file that holds exactly those bytes describes a change that is whole, and
// is just removed.  A journal for an import holds only the old length and
// is emptied with a sync before it is removed.
//
// A journal that is damaged, or that belongs to another file (another
// inode), is never played back and never removed: it is renamed to
// "NAME.ADB-journal.defekt" (a number behind it where that name is taken)
// and reported.
//
// Every function runs under the file's write lock, returns 0 or an errno
// and shows nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace store {

// What an open found of a change a crash interrupted.
enum class Interrupted {
    None,
    RolledBack,  // the file was put back as it was before the change
    Pending,     // a valid journal lies beside the file, not played back
    SetAside,    // a damaged or foreign journal, renamed and kept
};
// The sentence the window and the commands show for it, once; empty for None.
std::string interruptedText(Interrupted what, const std::string& setAsideName = {});

// Whether changes are journalled: tests switch it off to show what a power
// loss does to a file without it.
extern bool journalling;

std::string journalPathFor(const std::string& addressFile);

class Journal {
public:
    // The journal for the address file `path`, open as `fileFd`.
    Journal(int fileFd, const std::string& path) : fileFd_(fileFd), path_(path) {}
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Puts down the old bytes of [at, at + oldLen) and the old length
    // `oldSize`, synced, before the file is touched.  With `newBytes`, the
    // change writes exactly those bytes at `at` and leaves the file
    // `newSize` long.
    int begin(std::int64_t oldSize, off_t at, const void* oldBytes, std::size_t oldLen,
              const void* newBytes = nullptr, std::size_t newLen = 0, std::int64_t newSize = 0);
    // The change is synced into the file: the journal is emptied.
    void end();

    // Plays back a journal left by an interrupted change (see above).
    // `what` says what was found; `setAsideName` the name a damaged journal
    // was kept under.
    static int recover(int fileFd, const std::string& path, Interrupted& what, std::string& setAsideName);
    // Only looks: Pending for a valid journal, SetAside for a damaged or
    // foreign one (which stays where it is); for a file that cannot be
    // written or a look that must change nothing.
    static Interrupted inspect(int fileFd, const std::string& path);
    // Removes an empty journal (one whose removal a crash undid).
    static void removeEmpty(const std::string& path);

private:
    int fileFd_;
    std::string path_;
    int fd_ = -1;
    bool synced_ = false;  // the emptying must be synced too
};

}  // namespace store
