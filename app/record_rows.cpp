// SPDX-License-Identifier: GPL-3.0-or-later
// The list's rows: records read in blocks, the deleted marks, the sort.
#include "app/record_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/file_ops.h"

namespace {

// Records read at once by the passes over the whole file.
constexpr std::int32_t PASS_RECORDS = 4096;

struct SortItem {
    static constexpr std::size_t KEY = 32;
    char key[KEY];
    std::int32_t n;
};

void fillKey(SortItem& item, const std::string& key) {
    std::memset(item.key, 0, SortItem::KEY);
    std::memcpy(item.key, key.data(), std::min(key.size(), SortItem::KEY));
}

std::string columnKey(const AddressRecord& r, std::int32_t n, int column) {
    if (column == RecordRows::NUMBER) {
        // Numbers compare as text of equal width.
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010d", static_cast<int>(n));
        return digits;
    }
    return sortKey(RecordRows::text(r, n, static_cast<RecordRows::Column>(column)));
}

}  // namespace

// ---- rows and records ------------------------------------------------------------

void RecordRows::reset(const store::AddressFile* file, std::int32_t records, bool listDeleted,
                       const Progress& progress) {
    file_ = file;
    records_ = std::max(records, 0);
    listDeleted_ = listDeleted;
    marks_.assign(static_cast<std::size_t>(records_ / 64 + 1), 0);
    scanned_ = 0;
    deleted_ = 0;
    forget();
    rows_.clear();
    rows_.shrink_to_fit();
    rebuildRows(progress);
}

void RecordRows::setListDeleted(bool listDeleted, const Progress& progress) {
    if (listDeleted == listDeleted_) return;
    listDeleted_ = listDeleted;
    rebuildRows(progress);
}

bool RecordRows::sorted() const { return sortColumn_ != UNSORTED; }

bool RecordRows::filtered() const { return !sorted() && !listDeleted_ && scanned() && deleted_ > 0; }

std::uint64_t RecordRows::keptIn(std::size_t word) const {
    const std::size_t first = word * 64;
    if (first >= static_cast<std::size_t>(records_)) return 0;
    const std::size_t bits = std::min<std::size_t>(64, static_cast<std::size_t>(records_) - first);
    const std::uint64_t valid = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return ~marks_[word] & valid;
}

void RecordRows::countKept() {
    keptBefore_.clear();
    if (!filtered()) {
        keptBefore_.shrink_to_fit();
        return;
    }
    const std::size_t words = static_cast<std::size_t>(records_ + 63) / 64;
    keptBefore_.resize(words);
    std::int32_t kept = 0;
    for (std::size_t w = 0; w < words; ++w) {
        keptBefore_[w] = kept;
        kept += std::popcount(keptIn(w));
    }
}

bool RecordRows::isMarked(std::int32_t n) const {
    const auto i = static_cast<std::size_t>(n - 1);
    return (marks_[i / 64] >> (i % 64)) & 1U;
}

void RecordRows::setMark(std::int32_t n, bool deleted) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (marks_.size() <= i / 64) marks_.resize(i / 64 + 1, 0);
    const bool was = (marks_[i / 64] >> (i % 64)) & 1U;
    if (was == deleted) return;
    marks_[i / 64] ^= std::uint64_t{1} << (i % 64);
    deleted_ += deleted ? 1 : -1;
}

bool RecordRows::listed(std::int32_t n) const { return listDeleted_ || n > scanned_ || !isMarked(n); }

std::int32_t RecordRows::rowCount() const {
    return filterOn_ ? static_cast<std::int32_t>(view_.size()) : unfilteredCount();
}

std::int32_t RecordRows::unfilteredCount() const {
    if (sorted()) return static_cast<std::int32_t>(rows_.size());
    return filtered() ? records_ - deleted_ : records_;
}

std::int32_t RecordRows::recordAt(std::int32_t row) const {
    if (row < 0 || row >= rowCount()) return 0;
    if (filterOn_) return view_[static_cast<std::size_t>(row)];
    if (sorted()) return rows_[static_cast<std::size_t>(row)];
    if (!filtered()) return row + 1;
    // The word holding the row's record, then the record among its kept ones.
    const auto word = static_cast<std::size_t>(
        std::upper_bound(keptBefore_.begin(), keptBefore_.end(), row) - keptBefore_.begin() - 1);
    std::uint64_t kept = keptIn(word);
    for (std::int32_t k = row - keptBefore_[word]; k > 0; --k) kept &= kept - 1;
    return static_cast<std::int32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(kept))) + 1;
}

std::int32_t RecordRows::rowOf(std::int32_t n) const {
    if (n < 1 || n > records_) return -1;
    if (filterOn_) {
        if (sorted()) {
            auto it = std::find(view_.begin(), view_.end(), n);
            return it == view_.end() ? -1 : static_cast<std::int32_t>(it - view_.begin());
        }
        auto it = std::lower_bound(view_.begin(), view_.end(), n);
        return it == view_.end() || *it != n ? -1 : static_cast<std::int32_t>(it - view_.begin());
    }
    if (sorted()) {
        auto it = std::find(rows_.begin(), rows_.end(), n);
        return it == rows_.end() ? -1 : static_cast<std::int32_t>(it - rows_.begin());
    }
    if (!filtered()) return n - 1;
    if (isMarked(n)) return -1;
    const auto i = static_cast<std::size_t>(n - 1);
    const std::uint64_t below = (std::uint64_t{1} << (i % 64)) - 1;
    return keptBefore_[i / 64] + std::popcount(keptIn(i / 64) & below);
}

void RecordRows::forget() {
    blocks_.clear();
    clock_ = 0;
}

const AddressRecord* RecordRows::record(std::int32_t n) {
    if (!file_ || !file_->isOpen() || n < 1 || n > records_) return nullptr;
    const std::int32_t first = (n - 1) / BLOCK_RECORDS * BLOCK_RECORDS + 1;
    Block* slot = nullptr;
    bool fresh = false;
    for (Block& b : blocks_) {
        if (b.first == first) {
            slot = &b;
            // Read when the file ended inside it: read again.
            fresh = static_cast<std::size_t>(n - first) >= b.records.size();
            break;
        }
    }
    if (slot == nullptr) {
        if (blocks_.size() < BLOCKS) {
            blocks_.emplace_back();
            slot = &blocks_.back();
        } else {
            slot = &*std::min_element(blocks_.begin(), blocks_.end(),
                                      [](const Block& a, const Block& b) { return a.used < b.used; });
        }
        fresh = true;
    }
    if (fresh) {
        const std::int32_t count = std::min(BLOCK_RECORDS, records_ - first + 1);
        slot->records.assign(static_cast<std::size_t>(count), AddressRecord{});
        const ssize_t got = fileops::preadAll(file_->fd(), slot->records.data(),
                                              static_cast<std::size_t>(count) * RECORD_SIZE,
                                              recordPosition(first));
        // A file that shrank meanwhile: what is missing reads as empty.
        slot->first = got < 0 ? 0 : first;
        if (got < 0) return nullptr;
    }
    slot->used = ++clock_;
    return &slot->records[static_cast<std::size_t>(n - first)];
}

std::string RecordRows::text(const AddressRecord& r, std::int32_t n, Column column) {
    switch (column) {
        case NUMBER: return std::to_string(n);
        case NAME: return std::string(fieldText(r.name));
        case VORNAME: return std::string(fieldText(r.vorname));
        case STRASSE: return std::string(fieldText(r.strasse));
        case LAND: return std::string(fieldText(r.land));
        case PLZ: return std::string(fieldText(r.plz));
        case ORT: return std::string(fieldText(r.ort));
        case TELEFON: return std::string(fieldText(r.telefon));
        case REMARK: {
            std::string_view remark = fieldText(r.bemerkung);
            return std::string(remark.substr(0, remark.find_first_of("\r\n")));
        }
        case COLUMNS: break;
    }
    return {};
}

// ---- the deleted marks ------------------------------------------------------------

bool RecordRows::scanStep(std::int32_t count, const Progress& progress) {
    if (!file_ || !file_->isOpen()) return true;
    const bool wasScanned = scanned();
    readMarks(count);
    // Once every mark is known, the records marked deleted lose their rows
    // (sorted or not).
    if (scanned() && !wasScanned && !listDeleted_ && deleted_ > 0) rebuildRows(progress);
    return scanned();
}

void RecordRows::readMarks(std::int32_t count) {
    if (!file_ || !file_->isOpen()) return;
    std::vector<AddressRecord> block(static_cast<std::size_t>(std::min(count, PASS_RECORDS)));
    std::int32_t todo = count;
    while (todo > 0 && !scanned()) {
        const std::int32_t n = std::min({todo, PASS_RECORDS, records_ - scanned_});
        const ssize_t got = fileops::preadAll(file_->fd(), block.data(),
                                              static_cast<std::size_t>(n) * RECORD_SIZE,
                                              recordPosition(scanned_ + 1));
        // A file shortened by another program: the rest counts as not
        // deleted until the window notices the new length.
        const std::int32_t whole = got < 0 ? 0 : static_cast<std::int32_t>(got / RECORD_SIZE);
        for (std::int32_t i = 0; i < whole; ++i) setMark(scanned_ + 1 + i, isDeleted(block[static_cast<std::size_t>(i)]));
        scanned_ += n;
        todo -= n;
    }
}

// ---- changes ------------------------------------------------------------------

void RecordRows::recordWritten(std::int32_t n) {
    if (n < 1) return;
    if (n > records_) {
        records_ = n;
        if (marks_.size() <= static_cast<std::size_t>(n / 64)) marks_.resize(static_cast<std::size_t>(n / 64 + 1), 0);
    }
    // The block holding it is read again.
    const std::int32_t first = (n - 1) / BLOCK_RECORDS * BLOCK_RECORDS + 1;
    blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.first == first; }),
                  blocks_.end());
    if (n <= scanned_ || scanned_ == n - 1) {
        const AddressRecord* r = record(n);
        setMark(n, r != nullptr && isDeleted(*r));
        if (scanned_ == n - 1) scanned_ = n;
    }
    if (!sorted()) {
        countKept();
    } else {
        auto it = std::find(rows_.begin(), rows_.end(), n);
        if (it != rows_.end()) rows_.erase(it);
        if (listed(n)) placeInRows(n);
    }
    buildView();
}

void RecordRows::recordsAdded(std::int32_t records) {
    if (records <= records_) return;
    const std::int32_t from = records_;
    records_ = records;
    marks_.resize(static_cast<std::size_t>(records_ / 64 + 1), 0);
    // The last block read may have ended at the old end of the file.
    forget();
    // The new records' marks, when all before them are known.
    if (scanned_ == from) readMarks(records_ - from);
    if (!sorted()) {
        countKept();
    } else if (records_ - from > 1000) {
        // A few new records each take their place; many are sorted anew.
        rebuildRows({});
    } else {
        for (std::int32_t n = from + 1; n <= records_; ++n)
            if (listed(n) && std::find(rows_.begin(), rows_.end(), n) == rows_.end()) placeInRows(n);
    }
    buildView();
}

// ---- the sort ---------------------------------------------------------------------

void RecordRows::sortBy(int column, bool descending, const Progress& progress) {
    if (column == NUMBER && !descending) column = UNSORTED;
    sortColumn_ = column;
    descending_ = column != UNSORTED && descending;
    rebuildRows(progress);
}

bool RecordRows::precedes(std::int32_t a, std::int32_t b) {
    if (sortColumn_ == UNSORTED) return a < b;
    const AddressRecord* ra = record(a);
    std::string ka = ra ? columnKey(*ra, a, sortColumn_) : std::string();
    const AddressRecord* rb = record(b);
    std::string kb = rb ? columnKey(*rb, b, sortColumn_) : std::string();
    ka.resize(std::min(ka.size(), SortItem::KEY));
    kb.resize(std::min(kb.size(), SortItem::KEY));
    const int c = ka.compare(kb);
    if (c != 0) return descending_ ? c > 0 : c < 0;
    return a < b;
}

void RecordRows::placeInRows(std::int32_t n) {
    auto at = std::lower_bound(rows_.begin(), rows_.end(), n,
                               [this](std::int32_t row, std::int32_t m) { return precedes(row, m); });
    rows_.insert(at, n);
}

void RecordRows::rebuildRows(const Progress& progress) {
    rows_.clear();
    countKept();
    if (!sorted()) {
        rows_.shrink_to_fit();
        buildView();
        return;
    }
    // Every listed record's key, read in large blocks, then one sort.
    std::vector<SortItem> items;
    items.reserve(static_cast<std::size_t>(records_ - (listDeleted_ ? 0 : deleted_)));
    std::vector<AddressRecord> block(static_cast<std::size_t>(PASS_RECORDS));
    for (std::int32_t first = 1; first <= records_; first += PASS_RECORDS) {
        const std::int32_t count = std::min(PASS_RECORDS, records_ - first + 1);
        const ssize_t got = file_ && file_->isOpen()
                                ? fileops::preadAll(file_->fd(), block.data(),
                                                    static_cast<std::size_t>(count) * RECORD_SIZE,
                                                    recordPosition(first))
                                : -1;
        const std::int32_t whole = got < 0 ? 0 : static_cast<std::int32_t>(got / RECORD_SIZE);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t n = first + i;
            if (!listed(n)) continue;
            SortItem item;
            fillKey(item, i < whole ? columnKey(block[static_cast<std::size_t>(i)], n, sortColumn_) : std::string());
            item.n = n;
            items.push_back(item);
        }
        if (progress) progress(static_cast<int>(std::int64_t(first) * 80 / std::max(records_, 1)));
    }
    const bool down = descending_;
    std::sort(items.begin(), items.end(), [down](const SortItem& a, const SortItem& b) {
        const int c = std::memcmp(a.key, b.key, SortItem::KEY);
        if (c != 0) return down ? c > 0 : c < 0;
        return a.n < b.n;
    });
    if (progress) progress(95);
    rows_.reserve(items.size());
    for (const SortItem& item : items) rows_.push_back(item.n);
    buildView();
}

// ---- the filter -------------------------------------------------------------------

void RecordRows::showOnly(std::vector<std::int32_t> hits) {
    filterOn_ = true;
    hits_ = std::move(hits);
    hitBits_.assign(static_cast<std::size_t>(records_ / 64 + 1), 0);
    for (std::int32_t n : hits_) {
        const auto i = static_cast<std::size_t>(n - 1);
        if (i / 64 < hitBits_.size()) hitBits_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    buildView();
}

void RecordRows::showAll() {
    filterOn_ = false;
    hits_ = {};
    hitBits_ = {};
    view_ = {};
}

void RecordRows::buildView() {
    if (!filterOn_) return;
    view_.clear();
    if (sorted()) {
        for (std::int32_t n : rows_) {
            const auto i = static_cast<std::size_t>(n - 1);
            if (i / 64 < hitBits_.size() && ((hitBits_[i / 64] >> (i % 64)) & 1U)) view_.push_back(n);
        }
    } else {
        for (std::int32_t n : hits_)
            if (n <= records_ && listed(n)) view_.push_back(n);
    }
}

// ---- finding a row by its name --------------------------------------------------

std::int32_t RecordRows::findRow(std::string_view prefix, std::int32_t start) {
    const std::int32_t rows = rowCount();
    if (rows == 0 || prefix.empty()) return -1;
    const std::string wanted = sortKey(prefix);
    start = std::clamp(start, 0, rows - 1);
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t row = (start + i) % rows;
        const std::int32_t n = recordAt(row);
        const AddressRecord* r = record(n);
        if (r && sortKey(fieldText(r->name)).starts_with(wanted)) return row;
    }
    return -1;
}
