// SPDX-License-Identifier: GPL-3.0-or-later
// An import and a whole-card export of a vCard file without an address
// file between them: each card read with its whole text, made a record,
// and written back from the record and the kept card, as the export does
// when the identity store keeps the card.  tools/card_facts.py measures
// what comes back through it (--through).
//     child_whole_card FILE [2.1|3.0|4.0]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/vcard.h"
#include "exchange/whole_card.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: child_whole_card FILE [2.1|3.0|4.0]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string version = argc > 2 ? argv[2] : "4.0";
    const exchange::VCardVersion to = version == "2.1"   ? exchange::VCardVersion::V21
                                      : version == "3.0" ? exchange::VCardVersion::V3
                                                         : exchange::VCardVersion::V4;
    std::vector<exchange::Card> cards;
    std::string error;
    if (!exchange::readWholeVCards(bytes.str(), exchange::Charset::Utf8, cards, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    for (const exchange::Card& card : cards) {
        if (!card.skipped.empty()) continue;
        std::vector<exchange::Change> changes;
        const AddressRecord record = exchange::recordFromCard(card, changes);
        std::cout << exchange::wholeCard(card.whole, record, card.uid, card.rev, to);
    }
    return 0;
}
