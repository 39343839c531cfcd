// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation's pure parts: the three-way merge of a card and the
// writing of a record back into the server's own vCard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "base/ansi.h"
#include "sync/merge.h"
#include "sync/vcard_patch.h"
#include "tests/support/fixtures.h"

using namespace davsync;
using fixtures::Fields;
using fixtures::makeRecord;

namespace {

Fields anna() { return {"Frau", "Alt", "Anna", "Hauptstr. 1", "D", "10115", "Berlin", "030 123", "Kollegin"}; }

template <typename F>
Fields with(F change) {
    Fields f = anna();
    change(f);
    return f;
}

std::string remarkOf(const AddressRecord& r) { return utf8FromAnsi(fieldText(r.bemerkung)); }

// Each side's changes arrive on the other; a field changed on both keeps
// the file's value and shows the server's in the remark, or, where that
// has no room, both versions become cards; nothing either side wrote is
// dropped.
TEST(MergeRecords, TakesEachSidesChangesAndKeepsBothValuesOfAConflict) {
    const std::string full(150, 'x');
    const struct {
        const char* what;
        Fields file, server;
        Fields merged;
        int conflicts;
        bool second;
    } cases[] = {
        {"nothing changed", anna(), anna(), anna(), 0, false},
        {"file only", with([](Fields& f) { f.ort = "Hamburg"; }), anna(), with([](Fields& f) { f.ort = "Hamburg"; }), 0,
         false},
        {"server only", anna(), with([](Fields& f) { f.telefon = "040 9"; }),
         with([](Fields& f) { f.telefon = "040 9"; }), 0, false},
        {"different fields", with([](Fields& f) { f.ort = "Hamburg"; }), with([](Fields& f) { f.telefon = "040 9"; }),
         with([](Fields& f) {
             f.ort = "Hamburg";
             f.telefon = "040 9";
         }),
         0, false},
        {"same change on both", with([](Fields& f) { f.plz = "20095"; }), with([](Fields& f) { f.plz = "20095"; }),
         with([](Fields& f) { f.plz = "20095"; }), 0, false},
        {"same field, other values", with([](Fields& f) { f.strasse = "Elbchaussee 5"; }),
         with([](Fields& f) { f.strasse = "Alsterweg 2"; }),
         with([](Fields& f) {
             f.strasse = "Elbchaussee 5";
             f.bemerkung = "Kollegin\r\nKonflikt, Straße auf dem Server: Alsterweg 2";
         }),
         1, false},
        {"no room for the line", with([&](Fields& f) { f.ort = "Hamburg"; f.bemerkung = full; }),
         with([&](Fields& f) { f.ort = "Bremen"; f.bemerkung = full; }),
         with([&](Fields& f) { f.ort = "Hamburg"; f.bemerkung = full; }), 1, true},
        // The line fills the remark to its last byte (159 and the NUL), or
        // would take one more.
        {"the line fills the remark", with([&](Fields& f) { f.ort = "Hamburg"; f.bemerkung = std::string(121, 'r'); }),
         with([&](Fields& f) { f.ort = "Bremen"; f.bemerkung = std::string(121, 'r'); }),
         with([&](Fields& f) {
             f.ort = "Hamburg";
             f.bemerkung = std::string(121, 'r') + "\r\nKonflikt, Ort auf dem Server: Bremen";
         }),
         1, false},
        {"the line one byte too long", with([&](Fields& f) { f.ort = "Hamburg"; f.bemerkung = std::string(122, 'r'); }),
         with([&](Fields& f) { f.ort = "Bremen"; f.bemerkung = std::string(122, 'r'); }),
         with([&](Fields& f) { f.ort = "Hamburg"; f.bemerkung = std::string(122, 'r'); }), 1, true},
        {"the server's remark and a conflict elsewhere", with([](Fields& f) { f.ort = "Hamburg"; }),
         with([](Fields& f) { f.ort = "Bremen"; f.bemerkung = "Kollegin, neue Nummer"; }),
         with([](Fields& f) {
             f.ort = "Hamburg";
             f.bemerkung = "Kollegin, neue Nummer\r\nKonflikt, Ort auf dem Server: Bremen";
         }),
         1, false},
        {"remark on both", with([](Fields& f) { f.bemerkung = "Kollegin, Büro 3"; }),
         with([](Fields& f) { f.bemerkung = "Kollegin, neue Nummer"; }),
         with([](Fields& f) { f.bemerkung = "Kollegin, Büro 3"; }), 1, true},
    };
    const AddressRecord base = makeRecord(anna());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AddressRecord file = makeRecord(c.file), server = makeRecord(c.server);
        const MergeResult m = mergeRecords(base, file, server);
        EXPECT_EQ(fixtures::recordBytes(m.merged), fixtures::recordBytes(makeRecord(c.merged)))
            << remarkOf(m.merged);
        EXPECT_EQ(static_cast<int>(m.conflicts.size()), c.conflicts);
        EXPECT_EQ(m.second.has_value(), c.second);
        if (m.second) {
            // The second card is the server's version of what conflicted,
            // with the changes both sides agree on.
            const MergeResult back = mergeRecords(base, server, *m.second);
            EXPECT_TRUE(back.conflicts.empty());
            EXPECT_EQ(fixtures::recordBytes(*m.second), fixtures::recordBytes(server));
        }
        // Merged again with itself on both sides (the next run), nothing is
        // left to do.
        const MergeResult next = mergeRecords(m.merged, m.merged, m.merged);
        EXPECT_FALSE(next.fileChanges || next.serverChanges || !next.conflicts.empty());
        EXPECT_EQ(m.fileChanges, fixtures::recordBytes(m.merged) != fixtures::recordBytes(file));
        EXPECT_EQ(m.serverChanges, fixtures::recordBytes(m.merged) != fixtures::recordBytes(server));
    }
}

// A phone's card as the server keeps it: two numbers, two addresses,
// e-mail in a group, categories, X- properties, a folded photo.
const std::string kPhoneCard =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "PRODID:-//Apple Inc.//iPhone OS 17.1//EN\r\n"
    "UID:7A1C0E2B-4F0D-4C62-9C1E-0D8B5E2A9F11\r\n"
    "N:Alt;Anna;Maria;Frau;\r\n"
    "FN:Anna Maria Alt\r\n"
    "item1.EMAIL;type=INTERNET;type=pref:anna@example.org\r\n"
    "item1.X-ABLabel:privat\r\n"
    "EMAIL;type=INTERNET;type=WORK:anna.alt@firma.example\r\n"
    "TEL;type=CELL;type=VOICE:0171 1234567\r\n"
    "TEL;type=HOME;type=VOICE;type=pref:030 123456\r\n"
    "ADR;type=HOME;type=pref:;;Hauptstr. 1;Berlin;;10115;Deutschland\r\n"
    "ADR;type=WORK:;;Werkstr. 9;Potsdam;;14467;Deutschland\r\n"
    "CATEGORIES:Familie,Freunde\r\n"
    "X-SOCIALPROFILE;type=mastodon:https://social.example/@anna\r\n"
    "NOTE:Geburtstag im Mai\\, Blumen\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKC\r\n"
    " gkJCgoUEA8SFxQVGxoXFxkZGRkaHB0fIB0cHB4hIyQlJiUhIiIoLTkwKCo2KyIiMkQyNjs9QEBA\r\n"
    "REV:2026-12-01T10:00:00Z\r\n"
    "END:VCARD\r\n";

std::string replaced(std::string text, const std::string& line, const std::string& by) {
    const std::size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) text.replace(at, line.size(), by);
    return text;
}

// Only the line behind a changed field is written anew; every other byte of
// the server's card stays.
TEST(PatchVCard, ChangesOnlyTheLinesOfChangedFields) {
    const AddressRecord read = recordOfVCard(kPhoneCard);
    ASSERT_EQ(fieldText(read.ort), "Berlin");
    ASSERT_EQ(fieldText(read.telefon), "030 123456");
    const std::string remark = remarkOf(read);
    ASSERT_EQ(remark.rfind("Geburtstag im Mai, Blumen\r\n", 0), 0u) << remark;

    auto change = [&](auto f) {
        AddressRecord r = read;
        f(r);
        return r;
    };
    auto put = [](auto& field, const std::string& utf8) {
        const std::string ansi = exchange::windows1252FromUtf8(utf8);
        std::memset(field, 0, sizeof field);
        std::memcpy(field, ansi.data(), std::min(ansi.size(), sizeof field - 1));
    };
    const std::string note = "NOTE:Geburtstag im Mai\\, Blumen\r\n";
    const struct {
        const char* what;
        AddressRecord record;
        std::string expected;
        // What both sides agree on where the card's other data shows
        // through the record; else the record itself.
        std::optional<AddressRecord> agreed = std::nullopt;
    } cases[] = {
        {"nothing", read, kPhoneCard},
        {"town", change([&](AddressRecord& r) { put(r.ort, "München"); }),
         replaced(kPhoneCard, "ADR;type=HOME;type=pref:;;Hauptstr. 1;Berlin;",
                  "ADR;type=HOME;type=pref:;;Hauptstr. 1;München;")},
        {"number", change([&](AddressRecord& r) { put(r.telefon, "030 987"); }),
         replaced(kPhoneCard, "type=pref:030 123456", "type=pref:030 987")},
        {"surname", change([&](AddressRecord& r) { put(r.name, "Neu"); }),
         replaced(replaced(kPhoneCard, "N:Alt;", "N:Neu;"), "FN:Anna Maria Alt", "FN:Anna Maria Neu")},
        {"note, other data's lines kept",
         change([&](AddressRecord& r) {
             put(r.bemerkung, "Geburtstag im Juni; Sekt" + remark.substr(remark.find("\r\n")));
         }),
         replaced(kPhoneCard, note, "NOTE:Geburtstag im Juni\\; Sekt\r\n")},
        {"note long enough to fold, without the other data's lines",
         change([&](AddressRecord& r) { put(r.bemerkung, std::string(90, 'z')); }),
         replaced(kPhoneCard, note, "NOTE:" + std::string(70, 'z') + "\r\n " + std::string(20, 'z') + "\r\n"),
         change([&](AddressRecord& r) {
             // The e-mail addresses stay on the card, so their lines come
             // back, each one that still has room.
             put(r.bemerkung, std::string(90, 'z') + "\r\nE-Mail: anna@example.org\r\nKategorien: Familie, Freunde");
         })},
        {"number emptied: the card's other number takes its place",
         change([&](AddressRecord& r) { put(r.telefon, ""); }),
         replaced(kPhoneCard, "TEL;type=HOME;type=VOICE;type=pref:030 123456\r\n", ""),
         change([&](AddressRecord& r) {
             put(r.telefon, "0171 1234567");
             std::string rest = remark;
             rest.erase(rest.find("\r\nTel. (mobil"), rest.find("\r\n", rest.find("\r\nTel. (mobil") + 2) -
                                                          rest.find("\r\nTel. (mobil"));
             put(r.bemerkung, rest);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out, error;
        AddressRecord agreed;
        ASSERT_TRUE(patchVCard(kPhoneCard, c.record, out, agreed, error)) << error;
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(remarkOf(agreed), remarkOf(c.agreed.value_or(c.record)));
        EXPECT_EQ(fixtures::recordBytes(agreed), fixtures::recordBytes(c.agreed.value_or(c.record)));
    }
}

// The remark's labelled lines go out as the properties they stand for, the
// way the vCard export writes them: an edited "E-Mail" line is the card's
// EMAIL (its group and the phone's label on it stay), a new one a new
// EMAIL; the note stays the note.  A line taken out of the remark takes
// nothing from the card: it comes back.
TEST(PatchVCard, RemarkLinesGoOutAsTheirProperties) {
    const std::string card =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-7\r\nN:Bauer;Bernd;;;\r\nFN:Bernd Bauer\r\n"
        "item2.EMAIL;TYPE=home:bernd@example.org\r\nitem2.X-ABLabel:Zuhause\r\nTEL:089 2\r\nNOTE:Kollege\r\n"
        "X-RINGTONE:Marimba\r\nEND:VCARD\r\n";
    const AddressRecord read = recordOfVCard(card);
    ASSERT_EQ(remarkOf(read), "Kollege\r\nE-Mail (privat): bernd@example.org");
    auto withRemark = [&](const std::string& remark) {
        AddressRecord r = read;
        std::memset(r.bemerkung, 0, sizeof r.bemerkung);
        std::memcpy(r.bemerkung, remark.data(), remark.size());
        return r;
    };
    const struct {
        const char* what;
        std::string remark;
        std::string expected;
        std::string agreed;  // the remark both sides hold afterwards
    } cases[] = {
        {"e-mail edited", "Kollege\r\nE-Mail (privat): bernd@neu.example",
         replaced(card, "item2.EMAIL;TYPE=home:bernd@example.org", "item2.EMAIL;TYPE=home:bernd@neu.example"),
         "Kollege\r\nE-Mail (privat): bernd@neu.example"},
        {"e-mail's kind edited", "Kollege\r\nE-Mail (dienstlich): bernd@example.org",
         replaced(card, "item2.EMAIL;TYPE=home:", "item2.EMAIL;TYPE=work:"),
         "Kollege\r\nE-Mail (dienstlich): bernd@example.org"},
        {"e-mail and birthday added, note edited",
         "Kollege seit 2020\r\nE-Mail (privat): bernd@example.org\r\nE-Mail: b@firma.example\r\nGeburtstag: 1970-05-01",
         replaced(replaced(card, "NOTE:Kollege\r\n", "NOTE:Kollege seit 2020\r\n"), "END:VCARD",
                  "EMAIL:b@firma.example\r\nBDAY:1970-05-01\r\nEND:VCARD"),
         "Kollege seit 2020\r\nE-Mail (privat): bernd@example.org\r\nE-Mail: b@firma.example\r\nGeburtstag: "
         "1970-05-01"},
        {"e-mail taken out", "Kollege", card, "Kollege\r\nE-Mail (privat): bernd@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out, error;
        AddressRecord agreed;
        ASSERT_TRUE(patchVCard(card, withRemark(c.remark), out, agreed, error)) << error;
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(remarkOf(agreed), c.agreed);
        EXPECT_EQ(fixtures::recordBytes(agreed), fixtures::recordBytes(withRemark(c.agreed)));
    }
}

// Fields the server's card lacks get lines of their own, in the card's
// version; a record's empty field takes the line away; a card without N
// gets one.
TEST(PatchVCard, AddsAndRemovesLines) {
    const std::string bare = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-1\r\nFN:Eva Obermeier\r\nTEL:089 1\r\nX-A:b\r\nEND:VCARD\r\n";
    AddressRecord r = recordOfVCard(bare);
    ASSERT_EQ(fieldText(r.name), "Eva Obermeier");
    std::memset(r.telefon, 0, sizeof r.telefon);
    std::strcpy(r.ort, exchange::windows1252FromUtf8("Zürich").c_str());
    std::strcpy(r.bemerkung, "neu");
    std::string out, error;
    AddressRecord agreed;
    ASSERT_TRUE(patchVCard(bare, r, out, agreed, error)) << error;
    EXPECT_EQ(fixtures::recordBytes(agreed), fixtures::recordBytes(r));
    EXPECT_EQ(out,
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-1\r\nFN:Eva Obermeier\r\nX-A:b\r\n"
              "ADR:;;;Zürich;;;\r\nNOTE:neu\r\nEND:VCARD\r\n");

    // A new card carries the UID and reads back as its record.
    const AddressRecord anne = makeRecord(anna());
    for (const auto version : {exchange::VCardVersion::V3, exchange::VCardVersion::V4}) {
        const std::string text = newVCard(anne, "kartolin-42", version);
        EXPECT_NE(text.find("\r\nUID:kartolin-42\r\n"), std::string::npos) << text;
        EXPECT_EQ(fixtures::recordBytes(recordOfVCard(text)), fixtures::recordBytes(anne)) << text;
    }
    EXPECT_FALSE(patchVCard("kein vCard", anne, out, agreed, error));
}

// The server's card is read line by line as the import reads it: a
// quoted-printable soft break, Android's backslash inside an address and
// old Macintosh line ends each hold one property, which is kept or
// replaced whole; a quoted-printable value is compared as its text; a 2.1
// card's new line is written so that 2.1 reads it back as the record says.
TEST(PatchVCard, TakesEachLineAsTheImportDoes) {
    const std::string qp =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lang;Heinz;;;\r\nFN:Heinz Lang\r\n"
        "NOTE;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:Termine=0D=0A=\r\nSekret=E4rin: Frau Lang\r\n"
        "TEL:089 1\r\nADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Hof=C3=9F 1;Kiel;;24103;\r\nEND:VCARD\r\n";
    const std::string android =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Nowak;Anna;;;\r\nFN:Anna Nowak\r\n"
        "ADR;HOME:;;Hofweg 2\\\r\nHinterhaus;Kiel;;24103;\r\nTEL;CELL:0171 2\r\nEND:VCARD\r\n";
    const std::string mac = "BEGIN:VCARD\rVERSION:3.0\rN:Cr;Carl;;;\rFN:Carl Cr\rTEL:1\rEND:VCARD\r";
    const std::string longNote(90, 'z');
    const auto set = [](std::string_view card, auto change) {
        AddressRecord r = recordOfVCard(card);
        change(r);
        return r;
    };
    const auto put = [](auto& field, const std::string& utf8) {
        const std::string ansi = exchange::windows1252FromUtf8(utf8);
        std::memset(field, 0, sizeof field);
        std::memcpy(field, ansi.data(), std::min(ansi.size(), sizeof field - 1));
    };
    const struct {
        const char* what;
        std::string card;
        AddressRecord record;
        std::string expected;
    } cases[] = {
        {"soft break: the note replaced whole", qp, set(qp, [&](AddressRecord& r) { put(r.bemerkung, "Neu"); }),
         replaced(qp, "NOTE;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:Termine=0D=0A=\r\nSekret=E4rin: Frau Lang\r\n",
                  "NOTE:Neu\r\n")},
        {"soft break: the note kept whole", qp, set(qp, [&](AddressRecord& r) { put(r.telefon, "089 2"); }),
         replaced(qp, "TEL:089 1", "TEL:089 2")},
        {"quoted-printable: the address found and replaced in its place", qp,
         set(qp, [&](AddressRecord& r) { put(r.ort, "Köln"); }),
         replaced(qp, "ADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Hof=C3=9F 1;Kiel;;",
                  "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hof=C3=9F 1;K=C3=B6ln;;=\r\n")},
        {"backslash: the street's line break kept", android,
         set(android, [&](AddressRecord& r) { put(r.ort, "Köln"); }),
         replaced(android, "ADR;HOME:;;Hofweg 2\\\r\nHinterhaus;Kiel;",
                  "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hofweg 2=0D=0AHinterhau=\r\ns;K=C3=B6ln;")},
        {"backslash: the address kept whole", android,
         set(android, [&](AddressRecord& r) { put(r.telefon, "0171 3"); }),
         replaced(android, "TEL;CELL:0171 2", "TEL;CELL:0171 3")},
        {"2.1: a long line unfolded", android, set(android, [&](AddressRecord& r) { put(r.bemerkung, longNote); }),
         replaced(android, "END:VCARD", "NOTE:" + longNote + "\r\nEND:VCARD")},
        {"2.1: its own escapes", android,
         set(android, [&](AddressRecord& r) { put(r.bemerkung, "a, b\r\nc; d"); }),
         replaced(android, "END:VCARD", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a, b=0D=0Ac\\; d\r\nEND:VCARD")},
        {"CR line ends", mac, set(mac, [&](AddressRecord& r) { put(r.name, "Neu"); }),
         "BEGIN:VCARD\rVERSION:3.0\rN:Neu;Carl;;;\r\nFN:Carl Neu\r\nTEL:1\rEND:VCARD\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out, error;
        AddressRecord agreed;
        ASSERT_TRUE(patchVCard(c.card, c.record, out, agreed, error)) << error;
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(fixtures::recordBytes(agreed), fixtures::recordBytes(c.record)) << remarkOf(agreed);
    }
}

}  // namespace

namespace {

// Cards as exporters write them: Apple's Contacts, Google's, an Android
// phone's (DAVx5, vCard 4.0), each with what a record cannot hold (a
// letter outside Windows-1252, a name longer than its field).
const std::string kApple =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.0//EN\r\n"
    "N:Dvořák-Schmidt von Hohenzollern-Sigmaringen;Anna;;;\r\nFN:Anna Dvořák-Schmidt von Hohenzollern-Sigmaringen\r\n"
    "ORG:Beispiel GmbH;\r\nTEL;type=CELL;type=VOICE;type=pref:+49 171 0000047\r\n"
    "TEL;type=WORK;type=VOICE:+49 30 0000048\r\nTEL;type=HOME;type=VOICE:+49 30 0000049\r\n"
    "EMAIL;type=INTERNET;type=WORK;type=pref:anna@example.org\r\nBDAY:1980-04-12\r\n"
    "NOTE:Grüße aus 東京 – Ελληνικά – Русский\r\nEND:VCARD\r\n";
const std::string kGoogle =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Łukasz Müller\r\nN:Müller;Łukasz;;;\r\n"
    "EMAIL;TYPE=INTERNET;TYPE=HOME:lukasz@example.com\r\nTEL;TYPE=CELL:+49 170 1234567\r\n"
    "TEL;TYPE=WORK:+49 89 7654321\r\nADR;TYPE=HOME:;;Ring 2;München;;80331;Germany\r\nORG:Firma AG\r\n"
    "TITLE:Entwickler\r\nitem1.URL:https\\://example.com/lukasz\r\nitem1.X-ABLabel:\r\nNOTE:Notiz\r\n"
    "CATEGORIES:myContacts\r\nEND:VCARD\r\n";
const std::string kAndroid =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:ez-vcard 0.11.3\r\nUID:1b2c\r\nFN:Σοφία Παπαδοπούλου\r\n"
    "N:Παπαδοπούλου;Σοφία;;;\r\nTEL;TYPE=cell:+30 210 1234567\r\nTEL;TYPE=work:+30 210 7654321\r\n"
    "EMAIL;TYPE=home:sofia@example.gr\r\nORG:Ακρόπολη ΑΕ\r\nNOTE:Τηλέφωνο μετά τις 18:00\r\nEND:VCARD\r\n";

const std::string kTwoNotes =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zwei;Zora;;;\r\nFN:Zora Zwei\r\nNOTE:Erste\r\nNOTE:Zweite\r\nEND:VCARD\r\n";

std::vector<std::string> unfolded(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find("\r\n", i);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(i, end - i);
        if (!out.empty() && !line.empty() && line[0] == ' ') out.back() += line.substr(1);
        else out.push_back(line);
        i = end + 2;
    }
    return out;
}

void putUtf8(char* field, std::size_t size, const std::string& utf8) {
    const std::string ansi = exchange::windows1252FromUtf8(utf8);
    std::memset(field, 0, size);
    std::memcpy(field, ansi.data(), std::min(ansi.size(), size - 1));
}

}  // namespace

// Each kind of edit of a record read from an exporter's card goes back
// into its own property and no other: a labelled line of the remark into
// the property it stands for (never the company for a number, never all
// the lines into the note), the note into NOTE with the characters the
// record could not hold kept, a name into N and FN from the server's full
// name.  Where an edit cannot keep the server's text, the old value is
// said in `lost`.
TEST(PatchVCard, WritesEachEditBackIntoItsOwnPropertyOnly) {
    const auto inRemark = [](std::string from, std::string to) {
        return [from, to](AddressRecord& r) {
            std::string remark = utf8FromAnsi(fieldText(r.bemerkung));
            const std::size_t at = remark.find(from);
            ASSERT_NE(at, std::string::npos) << from << " is not in\n" << remark;
            remark.replace(at, from.size(), to);
            putUtf8(r.bemerkung, sizeof r.bemerkung, remark);
        };
    };
#define FIELD(name, value) [](AddressRecord& r) { putUtf8(r.name, sizeof r.name, value); }
    const struct {
        const char* what;
        const std::string& card;
        std::function<void(AddressRecord&)> edit;
        std::vector<std::string> present;  // whole lines of the written card
        std::vector<std::string> absent;   // text no line of it holds
        std::string lost = {};             // what `lost` says, empty for nothing
    } cases[] = {
        {"Apple: a work number edited", kApple, inRemark("Tel. (dienstlich): +49 30 0000048", "Tel. (dienstlich): 030 999"),
         {"TEL;type=WORK;type=VOICE:030 999", "ORG:Beispiel GmbH;", "NOTE:Grüße aus 東京 – Ελληνικά – Русский",
          "TEL;type=HOME;type=VOICE:+49 30 0000049"},
         {"+49 30 0000048", "ORG:030"}},
        {"Apple: the company edited", kApple, inRemark("Firma: Beispiel GmbH", "Firma: Muster AG"),
         {"ORG:Muster AG", "TEL;type=WORK;type=VOICE:+49 30 0000048", "NOTE:Grüße aus 東京 – Ελληνικά – Русский"},
         {"Beispiel"}},
        {"Apple: the e-mail address edited", kApple, inRemark("anna@example.org", "anna@neu.example"),
         {"EMAIL;type=INTERNET;type=WORK;type=pref:anna@neu.example", "ORG:Beispiel GmbH;", "BDAY:1980-04-12"},
         {"anna@example.org"}},
        {"Apple: the birthday edited", kApple, inRemark("1980-04-12", "1980-04-13"),
         {"BDAY:1980-04-13", "NOTE:Grüße aus 東京 – Ελληνικά – Русский"}, {"1980-04-12"}},
        {"Apple: the note edited before its foreign letters", kApple, inRemark("Grüße aus", "Viele Grüße aus"),
         {"NOTE:Viele Grüße aus 東京 – Ελληνικά – Русский", "ORG:Beispiel GmbH;"}, {"??"}},
        {"Apple: the note emptied", kApple, inRemark("Grüße aus ?? – ???????? – ???????\r\n", ""),
         {"ORG:Beispiel GmbH;", "TEL;type=WORK;type=VOICE:+49 30 0000048", "BDAY:1980-04-12"}, {"NOTE", "??"}},
        {"Apple: the first name edited", kApple, FIELD(vorname, "Annette"),
         {"N:Dvořák-Schmidt von Hohenzollern-Sigmaringen;Annette;;;",
          "FN:Annette Dvořák-Schmidt von Hohenzollern-Sigmaringen", "NOTE:Grüße aus 東京 – Ελληνικά – Русский"},
         {"Hohe\r", "Dvorák"}},
        {"Apple: a long name edited where the record held it", kApple, FIELD(name, "Dvorák-Schmid von Hohe"),
         {"N:Dvořák-Schmid von Hohenzollern-Sigmaringen;Anna;;;", "FN:Anna Dvořák-Schmid von Hohenzollern-Sigmaringen"},
         {"Dvorák"}},
        {"Apple: a long name cut where the record ends", kApple, FIELD(name, "Dvorák-Schmidt"),
         {"N:Dvořák-Schmidt;Anna;;;", "FN:Anna Dvořák-Schmidt"}, {"Dvorák"},
         "Name auf dem Server war \"Dvořák-Schmidt von Hohenzollern-Sigmaringen\""},
        {"two notes emptied", kTwoNotes, FIELD(bemerkung, ""), {"FN:Zora Zwei"}, {"NOTE", "Erste", "Zweite"}},
        {"Google: the surname edited", kGoogle, FIELD(name, "Müller-Schmidt"),
         {"N:Müller-Schmidt;Łukasz;;;", "FN:Łukasz Müller-Schmidt", "ORG:Firma AG"}, {"Lukasz"}},
        {"Google: the position edited", kGoogle, inRemark("Position: Entwickler", "Position: Leiter"),
         {"TITLE:Leiter", "ORG:Firma AG", "NOTE:Notiz", "FN:Łukasz Müller"}, {"Entwickler"}},
        {"Google: the web address edited", kGoogle, inRemark("example.com/lukasz", "example.com/lm"),
         {"item1.URL:https://example.com/lm", "NOTE:Notiz", "TITLE:Entwickler"}, {"/lukasz"}},
        {"Google: a line taken out of the remark", kGoogle, inRemark("\r\nFirma: Firma AG", ""),
         {"ORG:Firma AG", "NOTE:Notiz"}, {"Notiz\\n"}},
        {"Android: the town edited", kAndroid, FIELD(ort, "Athen"),
         {"FN:Σοφία Παπαδοπούλου", "N:Παπαδοπούλου;Σοφία;;;", "ORG:Ακρόπολη ΑΕ", "NOTE:Τηλέφωνο μετά τις 18:00"},
         {"??"}},
        {"Android: the work number edited", kAndroid, inRemark("+30 210 7654321", "+30 210 999"),
         {"TEL;TYPE=work:+30 210 999", "ORG:Ακρόπολη ΑΕ", "NOTE:Τηλέφωνο μετά τις 18:00"}, {"??", "7654321"}},
        {"Android: the note added to", kAndroid, inRemark("18:00", "18:00 oder am Wochenende"),
         {"NOTE:Τηλέφωνο μετά τις 18:00 oder am Wochenende", "ORG:Ακρόπολη ΑΕ"}, {"??"}},
        {"Android: the company added to", kAndroid, inRemark("Firma: ???????? ??", "Firma: ???????? ?? Athen"),
         {"ORG:Ακρόπολη ΑΕ Athen", "NOTE:Τηλέφωνο μετά τις 18:00", "FN:Σοφία Παπαδοπούλου"}, {"??"}},
        {"Android: the note rewritten", kAndroid, inRemark("???????? ???? ??? 18:00", "Nur morgens"),
         {"NOTE:Nur morgens", "ORG:Ακρόπολη ΑΕ"}, {"??"}},
    };
#undef FIELD
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AddressRecord record = recordOfVCard(c.card);
        c.edit(record);
        std::string out, error;
        std::vector<std::string> lost;
        AddressRecord agreed;
        ASSERT_TRUE(patchVCard(c.card, record, out, agreed, error, &lost)) << error;
        const std::vector<std::string> lines = unfolded(out);
        for (const std::string& p : c.present)
            EXPECT_NE(std::find(lines.begin(), lines.end(), p), lines.end()) << p << " is not a line of\n" << out;
        for (const std::string& a : c.absent)
            for (const std::string& l : lines) EXPECT_EQ((l + "\r").find(a), std::string::npos) << l;
        EXPECT_EQ(lost.empty() ? std::string() : lost.front(), c.lost);
        // The card reads back as the edit made it: each of the remark's
        // lines is there (others may come through where room opened, a
        // line taken out comes back), the name begins as edited (the
        // server's longer one may fill the field further).
        const std::string agreedRemark(fieldText(agreed.bemerkung));
        const std::string remark(fieldText(record.bemerkung));
        for (std::size_t at = 0; at < remark.size();) {
            const std::size_t end = std::min(remark.find("\r\n", at), remark.size());
            EXPECT_NE(("\r\n" + agreedRemark + "\r\n").find("\r\n" + remark.substr(at, end - at) + "\r\n"),
                      std::string::npos)
                << remark.substr(at, end - at);
            at = end + 2;
        }
        EXPECT_EQ(std::string(fieldText(agreed.name)).rfind(fieldText(record.name), 0), 0u);
    }
}
