// SPDX-License-Identifier: GPL-3.0-or-later
// The address file's side of the synchronisation.
#include "sync/file_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace davsync {

int FileBook::open(const std::string& path, bool create) {
    if (!create && ::access(path.c_str(), F_OK) != 0) return errno;
    path_ = path;
    if (const int e = file_.open(path); e != 0) return e;
    return ids_.open(path);
}

int FileBook::cards(std::vector<LocalCard>& out) {
    out.clear();
    read_.clear();
    if (const int e = ids_.reconcile(file_, true); e != 0) return e;
    const std::int32_t count = file_.recordCount();
    std::vector<AddressRecord> records(static_cast<std::size_t>(count));
    if (count > 0 && file_.readRecords(1, count, records.data()) < 0) {
        const int e = errno;
        ids_.rollback();
        return e;
    }
    for (std::int32_t n = 1; n <= count; ++n) {
        const std::string& uid = ids_.uid(n);
        if (uid.empty()) continue;
        out.push_back({uid, records[static_cast<std::size_t>(n - 1)]});
        read_[uid] = records[static_cast<std::size_t>(n - 1)];
    }
    return ids_.commit();
}

int FileBook::apply(const std::vector<LocalCard>& changed, const std::vector<LocalCard>& added,
                    std::vector<std::string>& skipped) {
    // The lock only now, for the writes: the network's waits are behind.
    store::AddressFile::Hold hold(file_, file_.lockWait());
    if (hold.error() == store::FILE_REPLACED) {
        if (const int e = file_.reopen(); e != 0) return e;
        return apply(changed, added, skipped);
    }
    if (hold.error() != 0) return hold.error();
    if (const int e = ids_.reconcile(file_, true); e != 0) return e;
    for (const LocalCard& c : changed) {
        const std::int32_t n = ids_.recordOf(c.uid);
        const auto was = read_.find(c.uid);
        if (n == 0 || was == read_.end()) {
            skipped.push_back(c.uid);
            continue;
        }
        const int e = file_.overwrite(n, c.record, &was->second);
        if (e == store::RECORD_CHANGED) {
            skipped.push_back(c.uid);
            continue;
        }
        if (e != 0) {
            ids_.rollback();
            return e;
        }
        ids_.update(n, c.record);
    }
    for (const LocalCard& c : added) {
        if (const int e = file_.append(c.record); e != 0) {
            ids_.rollback();
            return e;
        }
        ids_.assign(file_.recordCount(), c.record, c.uid);
    }
    return ids_.commit();
}

int FileBook::adopt(const std::string& from, const std::string& to) {
    if (const int e = ids_.reconcile(file_, true); e != 0) return e;
    const std::int32_t n = ids_.recordOf(from);
    AddressRecord r;
    if (n == 0 || file_.readRecords(n, 1, &r) != 1) {
        ids_.rollback();
        return 0;
    }
    ids_.assign(n, r, to);
    if (const auto it = read_.find(from); it != read_.end()) {
        read_[to] = it->second;
        read_.erase(from);
    }
    return ids_.commit();
}

}  // namespace davsync
