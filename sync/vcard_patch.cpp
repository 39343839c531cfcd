// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a record back into the server's own card.
#include "sync/vcard_patch.h"

#include "exchange/card_update.h"
#include "exchange/vcard_lines.h"

namespace davsync {

AddressRecord recordOfVCard(std::string_view vcard) { return exchange::recordOfCard(vcard); }

bool patchVCard(std::string_view vcard, const AddressRecord& record, std::string& out, AddressRecord& agreed,
                std::string& error, std::vector<std::string>* lost) {
    exchange::CardUpdate update;
    // The record read from this same card is the basis of comparison, so the edit is measured
    // against the server's present text. On failure out and agreed are left untouched.
    if (!exchange::updateCard(vcard, exchange::recordOfCard(vcard), record, update)) {
        error = update.error == exchange::UNREADABLE_CARD ? "die Karte des Servers ist keine lesbare vCard"
                                                          : update.error;
        return false;
    }
    out = std::move(update.card);
    agreed = update.agreed;
    // Appends to the caller's list without clearing it, so one list can collect the reports of
    // several cards.
    if (lost != nullptr)
        for (const auto& [field, was] : update.lost) lost->push_back(field + " auf dem Server war \"" + was + "\"");
    return true;
}

std::string uidOfVCard(std::string_view vcard) {
    exchange::LineReader in(vcard);
    exchange::ContentLines lines(in);
    exchange::Line line;
    exchange::Property p;
    while (lines.next(line, false)) {
        if (line.text.empty()) continue;
        // A line that cannot be parsed ends the search, even if a UID follows further down.
        if (!exchange::parseContentLine(line.text, p)) return {};
        if (p.name == "UID") return exchange::unescapeText(p.value, false);
    }
    return {};
}

std::string newVCard(const AddressRecord& record, const std::string& uid, exchange::VCardVersion version) {
    std::string text = exchange::writeVCard(exchange::cardFromRecord(record), version);
    // The UID goes directly behind the VERSION line, as vCard 4.0 wants VERSION right after BEGIN.
    // In "BEGIN:VCARD\r\nVERSION:3.0\r\n" VERSION starts at 13 and its line break at 24, so the
    // insertion is at 26.
    const std::size_t afterVersion = text.find("\r\n", text.find("VERSION:")) + 2;
    // Escaping comes before folding because it can lengthen the line.
    text.insert(afterVersion, exchange::foldedLine("UID:" + exchange::escapedText(uid)));
    return text;
}

}  // namespace davsync
