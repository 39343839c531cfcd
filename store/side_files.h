// SPDX-License-Identifier: GPL-3.0-or-later
// The files an address file keeps beside it (the records' identity store,
// store/identity_store.h), as the address file's own operations treat
// them: taken along by a rename, copied by a copy, and told of a purge
// before its new file takes the name.  The address file knows them only
// through this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace store {

class AddressFile;

class SideFiles {
public:
    virtual ~SideFiles() = default;

    // Whether `file` has side files that a rename takes along; asked under
    // the file's lock, before the file is renamed.
    virtual bool movable(const std::string& file) const = 0;
    // Takes them from beside `from` to beside `to`, under the lock, once
    // the file has its new name.  What cannot follow stays; the new name's
    // first user rebuilds it.
    virtual void move(const std::string& from, const std::string& to) const = 0;
    // Copies them from beside `from` to beside `to` (a copy of the file
    // under a new name); what cannot be copied is rebuilt likewise.
    virtual void copy(const std::string& from, const std::string& to) const = 0;
    // Whether a purge of `file` must tell them which records it leaves out.
    virtual bool followPurge(const std::string& file) const = 0;
    // Under the lock, before the purge's new file (device `dev`, inode
    // `ino`) takes the name of `file`: the records numbered `removed`
    // (ascending) leave it.  Side files that cannot take the note now are
    // matched by content at their next use.
    virtual void purging(const AddressFile& file, std::uint64_t dev, std::uint64_t ino,
                         const std::vector<std::int32_t>& removed) const = 0;
};

// The identity store's side files: those of every address file unless it
// is told otherwise.
const SideFiles& identitySideFiles();

}  // namespace store
