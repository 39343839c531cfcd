// SPDX-License-Identifier: GPL-3.0-or-later
// The three-way merge of a card.
//
// Why a conflict goes into the remark and not into a second card as the
// rule: the remark is shown in the window, printed on the card and is the
// NOTE every phone shows, so the user sees both values where the card is
// read and settles it by editing one field; a second card would double the
// person in every list until somebody deletes the right one.  Only where
// the server's values do not fit (the remark holds 159 characters, and a
// conflicting remark rarely fits into itself) is the second card the way
// to lose nothing.
#include "sync/merge.h"

#include <cstring>
#include <string_view>

#include "exchange/charset.h"
#include "base/ansi.h"
#include "store/record_fields.h"

namespace davsync {

namespace {

// The merge goes through the record field by field, the remark last.
using FieldRef = store::RecordField;
constexpr const auto& kFields = store::RECORD_FIELDS;
constexpr std::size_t kRemark = store::REMARK_FIELD;

std::string_view text(const AddressRecord& r, const FieldRef& f) { return store::fieldText(r, f); }

void set(AddressRecord& r, const FieldRef& f, std::string_view value) {
    char* p = reinterpret_cast<char*>(&r) + f.offset;
    std::memset(p, 0, f.width);
    std::memcpy(p, value.data(), std::min(value.size(), f.width - 1));
}

// A remark on one line: its line breaks as " / ".
std::string oneLine(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += " / ";
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

AddressRecord baseAfterWrite(const AddressRecord& base, const AddressRecord& from, const AddressRecord& written) {
    AddressRecord out = base;
    for (const FieldRef& f : kFields)
        if (text(written, f) == text(from, f)) set(out, f, text(written, f));
    return out;
}

bool sameFields(const AddressRecord& a, const AddressRecord& b) {
    for (const FieldRef& f : kFields)
        if (text(a, f) != text(b, f)) return false;
    return true;
}

std::string conflictLine(const std::string& field, const std::string& serverValueAnsi) {
    return exchange::windows1252FromUtf8("Konflikt, " + field + " auf dem Server: ") + oneLine(serverValueAnsi);
}

MergeResult mergeRecords(const AddressRecord& base, const AddressRecord& file, const AddressRecord& server) {
    MergeResult m;
    m.merged = file;
    AddressRecord theirs = file;  // the server's version of the conflicting fields
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const FieldRef& f = kFields[i];
        const std::string_view b = text(base, f), mine = text(file, f), other = text(server, f);
        if (mine == other || other == b) continue;  // agreed, or only the file changed it
        if (mine == b) {                            // only the server changed it
            set(m.merged, f, other);
            set(theirs, f, other);
            continue;
        }
        m.conflicts.push_back({f.label, utf8FromAnsi(mine), utf8FromAnsi(other)});
        set(theirs, f, other);
        lines.push_back(conflictLine(f.label, std::string(other)));
    }
    if (!lines.empty()) {
        std::string remark(text(m.merged, kFields[kRemark]));
        for (const std::string& line : lines) remark += (remark.empty() ? "" : "\r\n") + line;
        const bool remarkConflict = text(file, kFields[kRemark]) != text(server, kFields[kRemark]) &&
                                    text(server, kFields[kRemark]) != text(base, kFields[kRemark]) &&
                                    text(file, kFields[kRemark]) != text(base, kFields[kRemark]);
        if (remark.size() < sizeof m.merged.bemerkung && !remarkConflict) {
            set(m.merged, kFields[kRemark], remark);
        } else {
            m.second = theirs;
        }
    }
    m.fileChanges = !sameFields(m.merged, file);
    m.serverChanges = !sameFields(m.merged, server);
    return m;
}

}  // namespace davsync
