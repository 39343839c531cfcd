// SPDX-License-Identifier: GPL-3.0-or-later
// The search's scan over the address file, apart from its dialogs: the
// comparison keys, the record test, the hit line and the pass over the file.
#pragma once

#include <cstdint>

#include "search/search.h"
#include "store/address_record.h"

// The search's case rule: exactly a to z become A to Z; every other byte
// (umlauts and ß included) stays as it is.
constexpr char searchUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One non-empty criterion, upper-cased, with the place of its record field.
struct SearchKey {
    std::uint16_t offset;  // of the record field
    std::uint16_t width;   // of the record field
    std::uint16_t length;  // of the key
    char text[sizeof(SearchCriteria::ort)];
};

// The non-empty criteria in the order the fields are tested.
struct SearchKeys {
    int count = 0;
    SearchKey keys[7];
};

// Builds the keys from the criteria; false when every criterion is empty.
bool makeSearchKeys(const SearchCriteria& criteria, SearchKeys& keys);

// Whether every key is found in its field (the tests stop at the first field
// that fails).  Deleted records are not the concern of this test.
bool recordMatches(const AddressRecord& record, const SearchKeys& keys);

// The hit list's line for a record, e.g. "Meier,Hans,Hauptstr. 5,A-1234 Wien,01 234".
void buildHitLine(const AddressRecord& record, char (&line)[HIT_LINE_SIZE]);

// One pass from the start of the open address file `fd` over its first
// `recordCount` records.
// Fills the hit table with up to MAX_HITS hits (lines and 0-based record
// indexes) in file order and returns their number.  Deleted records count
// only when `includeDeleted` is set.  A short read (the file shrank) ends the
// pass.  The file position is not used.  With `allHits`, the pass goes on to
// the end and counts every hit there, also those beyond the table.
std::int16_t scanAddressFile(int fd, std::int32_t recordCount, const SearchKeys& keys,
                             bool includeDeleted, char (&hitLines)[MAX_HITS][HIT_LINE_SIZE],
                             std::int32_t (&hitRecords)[MAX_HITS], std::int64_t* allHits = nullptr);

// One pass from the start of the file open as `fd` over its first
// `recordCount` records, with no limit on the hits: calls `onHit` (when not
// null) for every hit in file order with the record and its 0-based index.
// Deleted records count only when `includeDeleted` is set.  Returns the
// number of hits, or -1 (errno set) when a read failed; a file that ends
// early ends the pass.
using ScanHit = void (*)(void* context, const AddressRecord& record, std::int32_t index);
std::int64_t scanAddressFd(int fd, std::int32_t recordCount, const SearchKeys& keys, bool includeDeleted,
                           ScanHit onHit, void* context);

// The same test of `count` records that lie in memory, the first of them
// record `firstIndex` (0-based) of its file: a block that was read
// elsewhere (the command line reads its blocks on several threads).
std::int64_t scanRecords(const AddressRecord* records, std::int32_t count, std::int32_t firstIndex,
                         const SearchKeys& keys, bool includeDeleted, ScanHit onHit, void* context);

// Whether the first `bytes` of the file open as `fd` lie in the page cache
// (asked of the system, nothing is read).  A file the question cannot be
// asked of counts as cached.
bool startIsCached(int fd, std::int64_t bytes);
