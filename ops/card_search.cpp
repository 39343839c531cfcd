// SPDX-License-Identifier: GPL-3.0-or-later
// The search's criteria beyond the record (see ops/card_search.h).
#include "ops/card_search.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/ansi.h"
#include "exchange/card.h"
#include "exchange/lines.h"
#include "exchange/vcard_lines.h"
#include "ops/report.h"

namespace ops {

namespace {

bool holds(std::string_view value, const std::string& upperKey) {
    return upperKey.empty() || exchange::upperAscii(value).find(upperKey) != std::string::npos;
}

// Which of the two the card's text holds.
void searchCard(std::string_view text, const std::string& email, const std::string& firma, bool& foundEmail,
                bool& foundFirma) {
    exchange::LineReader in(text);
    exchange::ContentLines lines(in);
    exchange::Line line;
    exchange::Property p;
    while ((!foundEmail || !foundFirma) && lines.next(line, false)) {
        if (!exchange::parseContentLine(line.text, p)) continue;
        if (p.name == "EMAIL" && !foundEmail) foundEmail = holds(exchange::unescapeText(p.value, false), email);
        if (p.name == "ORG" && !foundFirma) {
            std::string org;
            for (const std::string& part : exchange::splitComponents(p.value))
                org += (org.empty() ? "" : ", ") + exchange::unescapeText(part, false);
            foundFirma = holds(org, firma);
        }
    }
}

}  // namespace

bool CardCriteria::open(const SearchOptions& options, const std::string& path, const store::AddressFile& file,
                        std::string& error) {
    active_ = !options.email.empty() || !options.firma.empty();
    if (!active_) return true;
    email_ = exchange::upperAscii(options.email);
    firma_ = exchange::upperAscii(options.firma);
    // Without a store no record has a card kept: none is made for a search.
    const std::string storePath = store::IdentityStore::pathFor(path);
    if (::access(storePath.c_str(), F_OK) != 0) return true;
    int e = ids_.open(path);
    if (e == 0) e = ids_.reconcile(file, false);
    if (e != 0) {
        error = storePath + ": " + (e == EIO ? ids_.error() : errorText(e));
        return false;
    }
    // The cards are tested in one pass over the store, in its order; what
    // each record's card holds is noted beside its number.
    hits_.assign(std::size_t(std::max(file.recordCount(), 0)) + 1, 0);
    e = ids_.scanCards([&](std::int32_t n, std::uint64_t, std::string_view text) {
        if (std::size_t(n) >= hits_.size()) return;
        bool email = email_.empty(), firma = firma_.empty();
        searchCard(text, email_, firma_, email, firma);
        hits_[std::size_t(n)] = std::uint8_t((email ? EMAIL : 0) | (firma ? FIRMA : 0));
    });
    // Only read: what the store would keep anew is left to the programs
    // that write.
    ids_.rollback();
    if (e != 0) {
        error = storePath + ": " + ids_.error();
        return false;
    }
    return true;
}

bool CardCriteria::matches(std::int32_t n, const AddressRecord& r) const {
    bool email = email_.empty(), firma = firma_.empty();
    // The remark's labelled lines: the card of a record that has none
    // kept, and what the old program wrote there since.
    const std::string remark = utf8FromAnsi(fieldText(r.bemerkung));
    for (std::size_t at = 0; at < remark.size() && !(email && firma);) {
        const std::size_t end = std::min(remark.find_first_of("\r\n", at), remark.size());
        const std::string_view line = std::string_view(remark).substr(at, end - at);
        if (!email) email = !exchange::remarkEmail(line).empty() && holds(exchange::remarkEmail(line), email_);
        if (!firma) firma = line.substr(0, 7) == "Firma: " && holds(line.substr(7), firma_);
        at = end + 1;
    }
    if (email && firma) return true;
    if (n < 1 || std::size_t(n) >= hits_.size()) return false;
    const std::uint8_t card = hits_[std::size_t(n)];
    return (email || (card & EMAIL) != 0) && (firma || (card & FIRMA) != 0);
}

}  // namespace ops
