// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the main window's list of cards: which record each row shows,
// the records read in blocks as their rows are drawn, which records are
// marked deleted (learned by a pass over the file in steps, so that opening
// a large file costs no more than opening a small one), and the order the
// user has sorted the list in.  The file's own order is never changed.
//
// Without a sort, row r is record r + 1, or, with the records marked
// deleted left out, the (r + 1)th record not marked; nothing is held per
// record but its mark (one bit).  A sort makes the rows a list of record
// numbers.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/record_filter.h"
#include "store/address_file.h"
#include "store/address_record.h"

class RecordRows {
public:
    enum Column { NUMBER, NAME, VORNAME, STRASSE, LAND, PLZ, ORT, TELEFON, REMARK, COLUMNS };
    static constexpr int UNSORTED = -1;

    // Starts afresh on `file` with its first `records` records: nothing
    // known of deleted marks, the sort kept.  `listDeleted`: whether records
    // marked deleted have rows (once the pass has found them).
    using Progress = std::function<void(int percent)>;
    void reset(const store::AddressFile* file, std::int32_t records, bool listDeleted,
               const Progress& progress = {});
    void setListDeleted(bool listDeleted, const Progress& progress = {});

    std::int32_t rowCount() const;
    // The rows there are without the filter.
    std::int32_t unfilteredCount() const;

    // The filter: only the records in `hits` (ascending record numbers)
    // have rows, in the list's order, until showAll().
    void showOnly(std::vector<std::int32_t> hits);
    void showAll();
    bool filterOn() const { return filterOn_; }
    // The record number (1-based) of `row`, or 0.
    std::int32_t recordAt(std::int32_t row) const;
    // The row of record `n`, or -1 when it has none.
    std::int32_t rowOf(std::int32_t n) const;

    // Record `n` as it is in the file (from the block read last), or null
    // when it cannot be read.
    const AddressRecord* record(std::int32_t n);
    // What `column` shows of record `n`: the field up to its NUL (the
    // remark's first line), Windows-1252.
    static std::string text(const AddressRecord& r, std::int32_t n, Column column);

    // The pass over the deleted marks: reads up to `records` more of them.
    // True when every record's mark is known.
    bool scanStep(std::int32_t records, const Progress& progress = {});
    bool scanned() const { return scanned_ >= records_; }
    std::int32_t deletedCount() const { return deleted_; }
    std::int32_t recordCount() const { return records_; }

    // Record `n` was written (in place, or appended as the last record):
    // it is read again and takes its place in the sorted rows.
    void recordWritten(std::int32_t n);
    // The file has `records` records now, those behind the known ones new.
    void recordsAdded(std::int32_t records);
    // Everything shown is read again from the file.
    void forget();

    // Sorts the rows by `column` (NUMBER ascending: the file's order).
    void sortBy(int column, bool descending, const Progress& progress = {});
    int sortColumn() const { return sortColumn_; }
    bool descending() const { return descending_; }

    // The first row from `start` on (going round at the end) whose name
    // begins with `prefix` (letters compared without case or accents), or -1.
    std::int32_t findRow(std::string_view prefix, std::int32_t start);

private:
    struct Block {
        std::int32_t first = 0;  // record number of its first record, 0: empty
        std::vector<AddressRecord> records;
        std::uint64_t used = 0;
    };
    static constexpr std::int32_t BLOCK_RECORDS = 64;
    static constexpr std::size_t BLOCKS = 32;

    bool sorted() const;
    // Unsorted without the records marked deleted: rows are counted off
    // the marks.
    bool filtered() const;
    std::uint64_t keptIn(std::size_t word) const;
    void countKept();
    void readMarks(std::int32_t count);
    bool listed(std::int32_t n) const;
    bool isMarked(std::int32_t n) const;
    void setMark(std::int32_t n, bool deleted);
    void rebuildRows(const Progress& progress);
    bool precedes(std::int32_t a, std::int32_t b);
    void placeInRows(std::int32_t n);
    // The filter's rows afresh from its hits.
    void buildView();

    const store::AddressFile* file_ = nullptr;
    std::int32_t records_ = 0;
    bool listDeleted_ = true;
    // Deleted marks of records 1..scanned_ (one bit each).
    std::vector<std::uint64_t> marks_;
    std::int32_t scanned_ = 0;
    std::int32_t deleted_ = 0;
    // The rows' records while sorted().
    std::vector<std::int32_t> rows_;
    // While filtered(): the records kept (not marked deleted) before each
    // word of marks.
    std::vector<std::int32_t> keptBefore_;
    // While filterOn_: the hits (ascending), one bit a record of them, and
    // the rows they make.
    bool filterOn_ = false;
    std::vector<std::int32_t> hits_;
    std::vector<std::uint64_t> hitBits_;
    std::vector<std::int32_t> view_;
    int sortColumn_ = UNSORTED;
    bool descending_ = false;
    std::vector<Block> blocks_;
    std::uint64_t clock_ = 0;
};
