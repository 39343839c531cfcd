// SPDX-License-Identifier: GPL-3.0-or-later
// The detail pane beside the list: the current record's fields and what its
// card holds beyond them.  Only the current record's card is read, when it
// becomes current or changes; opening a file reads none.
#include <cstring>
#include <string>

#include "app/card_fields.h"
#include "app/main_window.h"
#include "base/ansi.h"

void TMyWindow::showCardPane() {
    if (paneWaits) return;
    AddressRecord r{};
    const bool shownRecord = dbFile.isOpen() && isNew != 1 && currentRecord >= 1 &&
                             dbFile.read(currentRecord, r) == RECORD_SIZE;
    if (!shownRecord) {
        if (paneRecord != 0) cardPane->Clear();
        paneRecord = 0;
        return;
    }
    if (!paneStale && paneRecord == currentRecord && std::memcmp(&r, &paneBytes, sizeof r) == 0) return;
    paneRecord = currentRecord;
    paneBytes = r;
    paneStale = false;
    std::string text, why;
    const int err = cards::keptCard(dbFile, currentRecord, r, text, why);
    cards::CardFields card;
    const bool hasCard = err == 0 && !text.empty() && cards::readCard(text, card);
    cardPane->Clear();
    for (const cards::PaneLine& l : cards::paneLines(r, hasCard ? &card : nullptr)) {
        const int kind = l.kind == cards::LineKind::Phone ? CPL_PHONE
                         : l.kind == cards::LineKind::Mail ? CPL_MAIL
                         : l.kind == cards::LineKind::Web  ? CPL_WEB
                                                           : CPL_TEXT;
        cardPane->AddLine(l.group.c_str(), l.label.c_str(), l.value.c_str(), kind);
    }
    if (isDeleted(r)) cardPane->AddLine("", "Status", "als gelöscht markiert"_ansi, CPL_TEXT);
    if (err != 0)
        cardPane->AddLine("", "Karte", ansiFromUtf8("nicht lesbar: " + (why.empty() ? std::string("Fehler ") + std::to_string(err) : why)).c_str(),
                          CPL_TEXT);
    if (hasCard) cardPane->SetPicture(card.photo);
}
