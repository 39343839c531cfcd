// SPDX-License-Identifier: GPL-3.0-or-later
// The address file's side of the synchronisation.
#include "sync/file_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/file_ops.h"
#include "exchange/kept_card.h"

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
    std::vector<std::size_t> at(static_cast<std::size_t>(count) + 1, SIZE_MAX);  // record n's place in `out`
    for (std::int32_t n = 1; n <= count; ++n) {
        const std::string& uid = ids_.uid(n);
        if (uid.empty()) continue;
        at[static_cast<std::size_t>(n)] = out.size();
        out.push_back({uid, records[static_cast<std::size_t>(n - 1)]});
        read_[uid] = records[static_cast<std::size_t>(n - 1)];
    }
    // Each record's kept card, in step with the record: what a record new
    // to the server goes up as.
    if (const int e = ids_.forEachCard(1, count, [&](std::int32_t n, const store::IdentityStore::Card& c) {
            if (n > count || at[static_cast<std::size_t>(n)] == SIZE_MAX) return;
            LocalCard& l = out[at[static_cast<std::size_t>(n)]];
            l.card = exchange::cardInStep(c.text, c.inStep ? store::recordHash(l.record) : 0, l.record);
        });
        e != 0) {
        ids_.rollback();
        return e;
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
    // The file's part of the run is one change: the records still as they
    // were read (the others are passed by) overwritten, the new cards
    // appended, one journal and one sync for all, the UIDs committed
    // before the journal goes.
    std::vector<store::AddressFile::Overwrite> overwrites;
    std::vector<std::pair<std::int32_t, const LocalCard*>> cards;  // given their cards
    for (const LocalCard& c : changed) {
        const std::int32_t n = ids_.recordOf(c.uid);
        const auto was = read_.find(c.uid);
        AddressRecord now{};
        if (n == 0 || was == read_.end() || file_.read(n, now) != RECORD_SIZE ||
            std::memcmp(&now, &was->second, sizeof now) != 0) {
            skipped.push_back(c.uid);
            continue;
        }
        if (!c.card.empty()) cards.emplace_back(n, &c);
        if (std::memcmp(&c.record, &was->second, sizeof c.record) != 0) overwrites.push_back({n, c.record, was->second});
    }
    // The cards go in the store's transaction with the UIDs.  One that
    // cannot be kept (beyond the store's limit) leaves the record's card
    // as it was: the record's fields win over it where they differ.
    const auto keepCards = [&](std::int32_t base) {
        for (const auto& [n, c] : cards) (void)ids_.setCard(n, c->record, c->card);
        for (std::size_t i = 0; i < added.size(); ++i)
            if (!added[i].card.empty()) (void)ids_.setCard(base + std::int32_t(i) + 1, added[i].record, added[i].card);
    };
    if (overwrites.empty() && added.empty()) {
        keepCards(0);
        return ids_.commit();
    }
    fileops::Fd from;
    if (!added.empty()) {
        from.reset(fileops::openAnonymous(fileops::directoryOf(path_)));
        std::vector<AddressRecord> records;
        for (const LocalCard& c : added) records.push_back(c.record);
        if (!from || !fileops::pwriteAll(from.get(), records.data(), records.size() * sizeof(AddressRecord), 0)) {
            const int e = errno != 0 ? errno : EIO;
            ids_.rollback();
            return e;
        }
    }
    const std::int32_t base = std::int32_t(file_.size() / RECORD_SIZE);
    int committed = 0;
    const int e = file_.change(from.get(), std::int64_t(added.size()), overwrites, {}, [&] {
        for (const store::AddressFile::Overwrite& o : overwrites) ids_.update(o.n, o.now);
        for (std::size_t i = 0; i < added.size(); ++i)
            ids_.assign(base + std::int32_t(i) + 1, added[i].record, added[i].uid);
        keepCards(base);
        committed = ids_.commit();
    });
    from.reset();
    if (e != 0) {
        ids_.rollback();
        return e;
    }
    return committed;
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
    // The copy moves to the new UID too, or a later apply() would skip the card.
    if (const auto it = read_.find(from); it != read_.end()) {
        read_[to] = it->second;
        read_.erase(from);
    }
    return ids_.commit();
}

}  // namespace davsync
