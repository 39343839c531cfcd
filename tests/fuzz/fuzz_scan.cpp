// SPDX-License-Identifier: GPL-3.0-or-later
// The search's scan: criteria and records from the input, its verdicts and
// hit lines against a plain reading of the search's rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "search/scan.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// strnlen stops at the width, so a field filled to its last byte without a NUL is read whole and
// not past its end.
std::string text(const char* field, std::size_t width) { return std::string(field, ::strnlen(field, width)); }

// Only a to z change; bytes from 0x80 up stay as they are and so must match exactly.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A criterion holds at most its width less one characters, as its edit
// does; a record's field may fill its width.
#define FIELD(f) {text(c.f, sizeof c.f - 1), text(r.f, sizeof r.f)}

// Every non-empty criterion is found, upper-cased, in its upper-cased field.
bool plainMatch(const SearchCriteria& c, const AddressRecord& r) {
    const std::pair<std::string, std::string> tests[] = {
        FIELD(name), FIELD(vorname), FIELD(strasse), FIELD(land), FIELD(plz), FIELD(ort), FIELD(telefon)};
    for (const auto& [criterion, field] : tests)
        if (!criterion.empty() && upper(field).find(upper(criterion)) == std::string::npos) return false;
    return true;
}

// A separator follows its own field and goes when that field is empty, but the "-" depends on plz
// alone and the space before ort is always there. Name "Muster", plz "10115" and ort "Berlin" with
// the rest empty give "Muster,-10115 Berlin,"; an empty record gives a single space.
std::string plainLine(const AddressRecord& r) {
    const std::string name = text(r.name, sizeof r.name), vorname = text(r.vorname, sizeof r.vorname),
                      strasse = text(r.strasse, sizeof r.strasse), land = text(r.land, sizeof r.land),
                      plz = text(r.plz, sizeof r.plz), ort = text(r.ort, sizeof r.ort),
                      telefon = text(r.telefon, sizeof r.telefon);
    std::string line = name + (name.empty() ? "" : ",") + vorname + (vorname.empty() ? "" : ",") + strasse +
                       (strasse.empty() ? "" : ",") + land + (plz.empty() ? "" : "-") + plz + " " + ort +
                       (ort.empty() ? "" : ",") + telefon;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    SearchCriteria criteria;
    in.take(&criteria, sizeof criteria);
    const bool includeDeleted = in.byte() & 1;
    std::vector<AddressRecord> records;
    // A last record cut short by the end of the input is filled up with zero bytes, so its missing
    // fields read as empty.
    while (in.left() > 0 && records.size() < 250) {
        records.emplace_back();
        in.take(&records.back(), sizeof(AddressRecord));
        // Many deleted marks of 1 and of other values.
        if (records.back().geloescht & 0x100) records.back().geloescht = 1;
    }

    SearchKeys keys;
    const bool any = makeSearchKeys(criteria, keys);
    // The limits are the field widths less one, as in FIELD. With no criterion at all plainMatch
    // would accept every record, so the run ends before the scan.
    const bool plainAny = !text(criteria.name, 23).empty() || !text(criteria.vorname, 23).empty() ||
                          !text(criteria.strasse, 23).empty() || !text(criteria.land, 3).empty() ||
                          !text(criteria.plz, 8).empty() || !text(criteria.ort, 26).empty() ||
                          !text(criteria.telefon, 16).empty();
    FUZZ_CHECK(any == plainAny, "which criteria count");
    if (!any) return 0;

    std::vector<std::int32_t> expected;
    // Collecting stops at MAX_HITS, the number of rows the result arrays have. Only a mark of
    // exactly 1 hides a record, and the verdict is compared for hidden records too, since matching
    // does not look at the mark.
    for (std::size_t i = 0; i < records.size() && expected.size() < MAX_HITS; ++i) {
        const bool deleted = records[i].geloescht == 1 && !includeDeleted;
        FUZZ_CHECK(recordMatches(records[i], keys) == plainMatch(criteria, records[i]),
                   "the verdict on record " + std::to_string(i + 1));
        if (!deleted && plainMatch(criteria, records[i])) expected.push_back(static_cast<std::int32_t>(i));
    }

    // The pass over the file finds the same hits, in file order.
    const int fd = ::memfd_create("records", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "a file in memory");
    // Without records this is 0 bytes and the scan gets an empty file. The write leaves the file
    // offset behind the last record, and it is not set back before the scan.
    const std::size_t bytes = records.size() * sizeof(AddressRecord);
    FUZZ_CHECK(::write(fd, records.data(), bytes) == static_cast<ssize_t>(bytes), "the records written");
    // Static, so rows from earlier inputs remain; only the first `hits` rows belong to this run.
    static char lines[MAX_HITS][HIT_LINE_SIZE];
    static std::int32_t numbers[MAX_HITS];
    const int hits = scanAddressFile(fd, static_cast<std::int32_t>(records.size()), keys, includeDeleted, lines,
                                     numbers);
    ::close(fd);
    // The counts must agree before the loop, which uses h as an index into expected.
    FUZZ_CHECK(hits == static_cast<int>(expected.size()), "the number of hits");
    for (int h = 0; h < hits; ++h) {
        FUZZ_CHECK(numbers[h] == expected[h], "hit " + std::to_string(h));
        const std::string line = plainLine(records[numbers[h]]);
        // The end of the text is checked first because the comparison below reads the row up to
        // its NUL.
        FUZZ_CHECK(::strnlen(lines[h], HIT_LINE_SIZE) < HIT_LINE_SIZE, "the hit line ends in its field");
        FUZZ_CHECK(line == lines[h], "the hit line of record " + std::to_string(numbers[h] + 1));
    }
    return 0;
}
