// SPDX-License-Identifier: GPL-3.0-or-later
// Double cards: the groups of an address file's cards that are probably one
// person, and the merge of a group into one card.  No window and no output:
// typed requests in, typed results out; the command line prints them and
// the window's dialog shows them.
//
// Cards are one person's when their names sound alike (the Kölner Phonetik
// of Name), their first names fit together (equal, one an initial of the
// other, one the other's first words: "H." and "Hans" and "Hans-Peter"),
// they carry the same generation ("sen." / "jun.", or none), and they share
// at least one of: the phone number (its digits, a country prefix as the
// national 0: "+49 6321" = "06321"), an e-mail address of the remark's
// labelled lines, the street as written in any of its usual forms
// ("Str." = "Strasse" = "Straße", the house number with its letter) in a
// town of the same first word ("Neustadt" = "Neustadt/W."), or the PLZ
// with the Ort.  Cards linked so, one to the next, are one group.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/address_file.h"
#include "store/address_record.h"
#include "store/record_fields.h"

namespace doubles {

// What the cards of a group share (bits).
enum Reason : unsigned {
    SamePhone = 1,
    SameEmail = 2,
    SameStreet = 4,
    SamePlace = 8,
};
// "gleiche Telefonnummer, gleiche Straße": the reasons in German.
std::string reasonText(unsigned reasons);

struct Group {
    std::vector<std::int32_t> records;  // 1-based, ascending
    unsigned reasons = 0;
    // How sure the guess is, 40 to 100: 40 for the name and first name,
    // and 30 for the phone, 30 for an e-mail, 20 for the street, 10 for
    // the PLZ with the Ort.
    int score = 0;
};

struct FindRequest {
    bool includeDeleted = false;  // deleted cards are left out otherwise
};

// The groups of `count` records in memory, the first of them record 1, in
// the order of their first records.
std::vector<Group> findGroups(const AddressRecord* records, std::int32_t count, const FindRequest& request);
// The same over the file's records, read block by block: 0, or the errno
// of a failed read.
int findGroups(const store::AddressFile& file, const FindRequest& request, std::vector<Group>& groups);

// For each of the record's fields (store::RECORD_FIELDS), the card (an
// index into `cards`) whose value the merged card takes.
using Choice = std::array<std::size_t, store::RECORD_FIELDS.size()>;
// The preselection: per field the fuller value (the most characters that
// are not blanks), on a tie the earlier card's.
Choice preselect(const std::vector<AddressRecord>& cards);
// The first card with the chosen values: each chosen field's text and its
// NUL written over the field, the bytes behind as the first card had them;
// its deleted mark is the first card's.
AddressRecord mergedCard(const std::vector<AddressRecord>& cards, const Choice& choice);

// The group's cards as they are on disk now: 0 or an errno (ERANGE when a
// record is no longer in the file).
int readCards(const store::AddressFile& file, const Group& group, std::vector<AddressRecord>& cards);

// Writes a merge in one step under the file's write lock: the group's first
// record becomes `merged`, the others are marked deleted (never removed),
// each only while it still holds its bytes in `cards`.  Returns 0, or
// RECORD_CHANGED when another program changed one of them meanwhile,
// LOCK_BUSY, FILE_REPLACED or an errno: then whatever it had written is
// written back and the file is as before.  The records keep their places,
// so the identity store keeps each one's UID.
int applyMerge(store::AddressFile& file, const Group& group, const std::vector<AddressRecord>& cards,
               const AddressRecord& merged);

// Takes a merge back under the lock: every record of the group gets its
// bytes in `cards` again, but only while all of them still hold what the
// merge wrote (RECORD_CHANGED otherwise, and nothing is changed).
int undoMerge(store::AddressFile& file, const Group& group, const std::vector<AddressRecord>& cards,
              const AddressRecord& merged);

}  // namespace doubles
