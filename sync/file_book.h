// SPDX-License-Identifier: GPL-3.0-or-later
// The address file's side of the synchronisation: its records by the UIDs
// of the identity store beside it, written under the file's write lock.
#pragma once

#include <map>
#include <string>

#include "store/address_file.h"
#include "store/identity_store.h"
#include "sync/state.h"

namespace davsync {

class FileBook : public LocalBook {
public:
    // Opens the address file (it must exist, unless `create`: then a
    // missing one is created empty) and its identity store.  0 or its
    // errno.
    int open(const std::string& path, bool create = false);
    int cards(std::vector<LocalCard>& out) override;
    int apply(const std::vector<LocalCard>& changed, const std::vector<LocalCard>& added,
              std::vector<std::string>& skipped) override;
    std::string newUid() override { return store::IdentityStore::newUid(); }
    int adopt(const std::string& from, const std::string& to) override;
    // What opening (or a write's lock) found of a change a crash
    // interrupted: the sentence for the user, once; else empty.
    std::string takeInterruptedNote() { return file_.takeInterruptedNote(); }
    // The store's reason when a call returned EIO.
    const std::string& storeError() const { return ids_.error(); }
    // What the open had to say of the store (kept aside as damaged, read
    // only), once; else empty.
    const std::string& storeNotice() const { return ids_.notice(); }

private:
    store::AddressFile file_;
    store::IdentityStore ids_;
    std::string path_;
    std::map<std::string, AddressRecord> read_;  // what cards() read, by UID
};

}  // namespace davsync
