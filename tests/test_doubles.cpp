// SPDX-License-Identifier: GPL-3.0-or-later
// Names found as they sound, double cards found and merged: the search's
// --similar, "kartolin duplicates" and its merge.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "search/duplicates.h"
#include "store/write_lock.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

using fixtures::Fields;

// KARTOLIN_BINARY_DIR has to be a string literal set by the build, since it is joined to
// "/kartolin" while compiling.
const std::string KARTOLIN = KARTOLIN_BINARY_DIR "/kartolin";

// What one run of the program left behind. status is the exit code, or -1 where the program did
// not end by itself in time, so it can't be taken for one of the expected codes 0, 1 and 2.
struct Result {
    int status;
    std::string out, err;
};

// The tests write their files to dir but name them to the program without a folder ("s.ADB"), so
// the program has to run with dir as its current folder.
class Doubles : public fixtures::TempDirTest {
protected:
    // Takes args by value because the program's path is put in front; callers pass only the
    // subcommand and its options.
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), KARTOLIN);
        // Only stdout is a pipe. With stderr in a file, the program can't block on a second pipe
        // that nobody is reading.
        fixtures::Process p(args, {.pipeStdout = true, .stderrFile = dir / ".err"});
        Result r;
        // The output is read before the wait: a program that fills the pipe would otherwise never
        // reach its end.
        r.out = p.readOutput(std::chrono::seconds(20));
        // && binds before ?:, so the exit code is taken only after an end in time and by a normal
        // exit; a timeout or a signal gives -1.
        r.status = p.waitFor(std::chrono::seconds(20)) && WIFEXITED(p.status()) ? WEXITSTATUS(p.status()) : -1;
        r.err = fixtures::readText(dir / ".err");
        fs::remove(dir / ".err");
        return r;
    }
};

TEST_F(Doubles, SimilarFindsNamesAsTheySoundWithTheOtherCriteriaAsAlways) {
    // Records are numbered from 1 in this order. The trailing 1 marks Mayr, record 5, as deleted,
    // so its number is missing from the lists expected below.
    fixtures::writeAddressFile(dir / "s.ADB", {
        fixtures::makeRecord({"", "Meier", "Hans", "", "", "", "Köln", "", ""}),
        fixtures::makeRecord({"", "Maier", "Hans-Peter", "", "", "", "Bonn", "", ""}),
        fixtures::makeRecord({"", "Mayer", "", "", "", "", "Köln", "", ""}),
        fixtures::makeRecord({"", "Meyer", "Jürgen", "", "", "", "Köln", "", ""}),
        fixtures::makeRecord({"", "Mayr", "", "", "", "", "", "", "", 1}),
        fixtures::makeRecord({"", "Müller-Meier", "Juergen", "", "", "", "", "", ""}),
        fixtures::makeRecord({"", "Obermeier", "", "", "", "", "Köln", "", ""}),  // contains, sounds otherwise
        fixtures::makeRecord({"", "Mai", "", "", "", "", "Köln", "", ""}),
    });
    // With --deleted the count for Meier is 6: records 1 to 4, the deleted Mayr and Müller-Meier,
    // where one part of the double name is enough. --ort still compares as text without regard to
    // case, so it drops Bonn and the empty Ort. No hit gives exit code 1.
    const struct {
        std::vector<std::string> options;
        std::string out;
        int status;
    } cases[] = {
        {{"--name=Meier"}, "1\tMeier,Hans, Köln,\n2\tMaier,Hans-Peter, Bonn,\n3\tMayer, Köln,\n"
                           "4\tMeyer,Jürgen, Köln,\n6\tMüller-Meier,Juergen, \n", 0},
        {{"--name=Meier", "--deleted", "--count"}, "6\n", 0},
        {{"--name=Meier", "--ort=köln"}, "1\tMeier,Hans, Köln,\n3\tMayer, Köln,\n4\tMeyer,Jürgen, Köln,\n", 0},
        {{"--vorname=Jürgen"}, "4\tMeyer,Jürgen, Köln,\n6\tMüller-Meier,Juergen, \n", 0},
        {{"--name=Mayr", "--vorname=Hans"}, "1\tMeier,Hans, Köln,\n2\tMaier,Hans-Peter, Bonn,\n", 0},
        {{"--name=Schulze"}, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"search", "--similar"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("s.ADB");
        // args[2] is the case's first own option, behind "search" and "--similar".
        SCOPED_TRACE(args[2]);
        const Result r = run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
    // --ort alone gives --similar nothing to compare by sound, so this is a usage error with exit
    // code 2, unlike the 1 of an empty result.
    const Result r = run({"search", "--similar", "--ort=Köln", "s.ADB"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kartolin: search: --similar vergleicht Name und Vorname nach dem Klang: --name=T oder --vorname=T angeben\n");
}

// The groups as "1,2:phone+street; …", to compare whole.
std::string describe(const std::vector<doubles::Group>& groups) {
    // The order is that of the bits in Group::reasons: bit 0 is phone, bit 3 is place. A value of
    // 5 (bits 0 and 2) becomes "phone+street".
    static const char* const kinds[] = {"phone", "email", "street", "place"};
    std::string out;
    for (const doubles::Group& g : groups) {
        if (!out.empty()) out += "; ";
        for (std::size_t i = 0; i < g.records.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(g.records[i]);
        std::string reasons;
        for (unsigned k = 0; k < 4; ++k)
            if (g.reasons >> k & 1) reasons += (reasons.empty() ? "" : "+") + std::string(kinds[k]);
        // The score follows the slash, so a group of records 1 and 2 with the same street reads
        // "1,2:street/60".
        out += ":" + reasons + "/" + std::to_string(g.score);
    }
    return out;
}

// Searches the cards in memory, without a file. The record numbers in the groups are the positions
// in cards, counted from 1.
std::vector<doubles::Group> groupsOf(const std::vector<Fields>& cards, bool includeDeleted = false) {
    std::vector<AddressRecord> records;
    for (const Fields& f : cards) records.push_back(fixtures::makeRecord(f));
    return doubles::findGroups(records.data(), static_cast<std::int32_t>(records.size()), {includeDeleted});
}

TEST(DoubleCards, RealisticDoublesAreFoundAndNearMissesAreNot) {
    // An empty groups text means that no two cards may be linked. In the expected scores a second
    // reason adds less than it counts alone: phone is 70 and place 50, but both together are 80. A
    // group carries the reasons of all its links: of the three Meyer cards, 1 and 2 share the
    // phone, 2 and 3 the street, and 1 and 3 neither.
    const struct {
        const char* what;
        std::vector<Fields> cards;
        const char* groups;
    } cases[] = {
        {"spelling of name, first name and street",
         {{"", "Meier", "Hans", "Hauptstr. 5", "D", "67433", "Neustadt", "", ""},
          {"", "Maier", "Hans-Peter", "Hauptstraße 5", "D", "67434", "Neustadt/W.", "", ""}},
         "1,2:street/60"},
        {"umlauts written out, a phone typed with its country",
         {{"", "Müller", "Jürgen", "", "", "", "", "089 123456", ""},
          {"", "Mueller", "Juergen", "", "", "", "", "+49(0)89 12 3456", ""}},
         "1,2:phone/70"},
        {"phone formats, an initial, the same PLZ and Ort",
         {{"Herrn", "Schmidt", "H.", "Am Markt 3", "", "10115", "Berlin", "0049 30 9876-54", ""},
          {"", "Schmitt", "Heinz", "Markt 3", "", "10115", "berlin", "030/987654", ""}},
         "1,2:phone+place/80"},
        {"an e-mail of the remark, in other case",
         {{"", "Schulz", "Peter", "", "", "", "", "", "Kunde seit 1991\r\nE-Mail (privat): P.Schulz@web.de"},
          {"", "Schultz", "P.", "", "", "", "", "", "E-Mail: p.schulz@web.de"}},
         "1,2:email/70"},
        {"a married name with the same phone",
         {{"Frau", "Weber", "Anna", "Lindenweg 2", "", "", "", "06221 44 55 66", ""},
          {"Frau", "Becker-Weber", "Anna", "Rosenstr. 9", "", "", "", "06221-445566", ""}},
         "1,2:phone/70"},
        {"three cards, linked one to the next",
         {{"", "Meyer", "Karl", "", "", "", "", "0711 223344", ""},
          {"", "Mayer", "K.", "Hafenstr. 1", "", "", "", "0711 223344", ""},
          {"", "Meier", "Karl Heinz", "Hafenstrasse 1", "", "", "", "", ""}},
         "1,2,3:phone+street/90"},
        {"same name, other town, other phone",
         {{"", "Meier", "Hans", "Hauptstr. 5", "", "50667", "Köln", "0221 1111", ""},
          {"", "Meier", "Hans", "Hauptstraße 5", "", "10115", "Berlin", "030 2222", ""}},
         ""},
        {"father and son",
         {{"", "Meier", "Hans sen.", "Gartenweg 1", "", "12345", "Dorf", "030 111111", ""},
          {"", "Meier", "Hans jun.", "Gartenweg 1", "", "12345", "Dorf", "030 111111", ""},
          {"", "Meier jun.", "Hans", "Gartenweg 1", "", "12345", "Dorf", "", ""}},
         "2,3:street+place/70"},
        {"first names that only begin alike, names that sound otherwise",
         {{"", "Meier", "Jan", "", "", "", "", "030 333333", ""},
          {"", "Meier", "Jana", "", "", "", "", "030 333333", ""},
          {"", "Schulze", "Jan", "", "", "", "", "030 333333", ""}},
         ""},
        {"a short number, an empty name",
         {{"", "Meier", "Hans", "", "", "", "", "112", ""},
          {"", "Meier", "Hans", "", "", "", "", "112", ""},
          {"", "", "Hans", "", "", "", "", "030 444444", ""},
          {"", "", "Hans", "", "", "", "", "030 444444", ""}},
         ""},
        {"a deleted card is left out",
         {{"", "Meier", "Hans", "", "", "", "", "030 555555", ""},
          {"", "Maier", "Hans", "", "", "", "", "030 555555", "", 1}},
         ""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(groupsOf(c.cards)), c.groups) << c.what;
    // Index 10 is the case of the deleted card, the last one; a case inserted before it moves the
    // index. The same two cards form a group once deleted cards are included.
    EXPECT_EQ(describe(groupsOf(cases[10].cards, true)), "1,2:phone/70");
}

TEST(DoubleCards, ManyCardsOfOneNameAndPlaceAreLinkedOnlyByFittingFirstNames) {
    // More cards share the key than are compared pair by pair.
    std::vector<Fields> cards;
    // Records 1 to 26, then 27 to 42 from the next loop. All share the sound of the name, PLZ and
    // Ort, but their first names don't fit each other, so they must stay apart.
    for (char c = 'a'; c <= 'z'; ++c) cards.push_back({"", "Meier", std::string("Q") + c + "x", "", "", "10115", "Berlin", "", ""});
    for (char c = 'a'; c <= 'p'; ++c) cards.push_back({"", "Meier", std::string("W") + c + "x", "", "", "10115", "Berlin", "", ""});
    cards.push_back({"", "Maier", "Hans Peter", "", "", "10115", "Berlin", "", ""});  // 43
    cards.push_back({"", "Mayer", "Wax", "", "", "10115", "Berlin", "", ""});         // 44: as 27
    cards.push_back({"", "Meier", "H.", "", "", "10115", "Berlin", "", ""});          // 45
    cards.push_back({"", "Meyer", "Hans", "", "", "10115", "Berlin", "", ""});        // 46
    cards.push_back({"", "Meier", "Hannes", "", "", "10115", "Berlin", "", ""});      // 47: fits only H.
    // Hannes doesn't fit Hans, yet 47 belongs to the second group because H. (45) fits both. "Wax"
    // is the first card of the second loop, hence 27 with 44.
    EXPECT_EQ(describe(groupsOf(cards)), "27,44:place/50; 43,45,46,47:place/50");
}

// A group of two beside a card of its own; the first card has bytes behind
// its street's NUL, which a merge leaves where they are.
std::vector<AddressRecord> mergeFixture() {
    std::vector<AddressRecord> records = {
        fixtures::makeRecord({"Herrn", "Meier", "Hans", "Hauptstr. 5", "D", "67433", "Neustadt", "06321 12345", "Alt"}),
        fixtures::makeRecord({"", "Schulze", "Eva", "Am Markt 1", "D", "10115", "Berlin", "030 1", ""}),
        fixtures::makeRecord({"", "Maier", "Hans-Peter", "Hauptstraße 5", "", "", "Neustadt/W.", "+49 6321 12345",
                              "E-Mail: hp@maier.de"}),
    };
    // "Hauptstr. 5" takes bytes 0 to 10 and its NUL byte 11, so these nine bytes begin right
    // behind the NUL.
    std::memcpy(records[0].strasse + 12, "RESTBYTES", 9);
    return records;
}

TEST_F(Doubles, AMergeWritesTheFullerValuesIntoTheFirstCardAndMarksTheOthersDeleted) {
    const std::vector<AddressRecord> before = mergeFixture();
    fixtures::writeAddressFile(dir / "m.ADB", before);
    // The dry run and the real merge must print this same plan; only the closing line differs.
    const std::string plan =
        "Gruppe 1, 90 Punkte: gleiche Telefonnummer, gleiche Straße\n"
        "1\tMeier,Hans,Hauptstr. 5,D-67433 Neustadt,06321 12345\n"
        "3\tMaier,Hans-Peter,Hauptstraße 5, Neustadt/W.,+49 6321 12345\n"
        "Satz 1 wird zu:\n"
        "  Anrede: Herrn (aus Satz 1)\n  Name: Meier (aus Satz 1)\n  Vorname: Hans-Peter (aus Satz 3)\n"
        "  Straße: Hauptstraße 5 (aus Satz 3)\n  Land: D (aus Satz 1)\n  PLZ: 67433 (aus Satz 1)\n"
        "  Ort: Neustadt/W. (aus Satz 3)\n  Telefon: +49 6321 12345 (aus Satz 3)\n"
        "  Bemerkung: E-Mail: hp@maier.de (aus Satz 3)\n"
        "Satz 3 wird als gelöscht markiert.\n";

    // The dry run comes first, on the untouched file, and the comparison of bytes shows that it
    // wrote nothing.
    Result r = run({"duplicates", "--merge=1", "--dry-run", "m.ADB"});
    EXPECT_EQ(r.out, plan + "Nichts geschrieben (--dry-run).\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixtures::readBytes(dir / "m.ADB"), fixtures::bytesOf(before));

    r = run({"duplicates", "--merge=1", "m.ADB"});
    EXPECT_EQ(r.out, plan + "Zusammengeführt.\n");
    // The merge ends with 1 where the dry run ended with 0; the listing further down also gives 1
    // when it finds no group.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // The expected file is built from the old bytes, changing only what the merge may touch, so a
    // stray write to another field or card would show.
    std::vector<AddressRecord> after = before;
    const AddressRecord& other = before[2];
    std::memcpy(after[0].vorname, other.vorname, sizeof other.vorname);  // longer, its NUL and zeros
    // The literal is split because a hex escape takes in every hex digit that follows: "\xdfe"
    // would be read as one character. ß is a single byte in the file, which makes the street 13
    // bytes long.
    std::memcpy(after[0].strasse, "Hauptstra\xdf" "e 5", 13);
    after[0].strasse[13] = '\0';  // "STBYTES" behind it stay
    // The lengths here and in the next two lines are the text with its NUL: "Neustadt/W." is 11 +
    // 1, the phone 14 + 1 and the remark 19 + 1.
    std::memcpy(after[0].ort, other.ort, 12);
    std::memcpy(after[0].telefon, other.telefon, 15);
    std::memcpy(after[0].bemerkung, other.bemerkung, 20);
    // Apart from this mark, card 3 keeps its contents.
    after[2].geloescht = 1;
    EXPECT_EQ(fixtures::readBytes(dir / "m.ADB"), fixtures::bytesOf(after));

    // The merged card has no double left; the deleted one counts again
    // with --deleted.
    r = run({"duplicates", "m.ADB"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run({"duplicates", "--deleted", "m.ADB"}).out.substr(0, 9), "Gruppe 1,");
    // Groups are counted afresh on each run, so after the merge there is no group to choose; the
    // request fails with 2 and leaves the file as it was.
    r = run({"duplicates", "--merge=2", "m.ADB"});
    EXPECT_EQ(r.err, "kartolin: duplicates: keine Gruppe 2 (es gibt 0)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(fixtures::readBytes(dir / "m.ADB"), fixtures::bytesOf(after));
}

// Calls the functions behind the command directly, so that another writer can come in between
// reading the cards and applying the merge.
TEST_F(Doubles, AMergeOverACardChangedMeanwhileWritesNothing) {
    const std::vector<AddressRecord> before = mergeFixture();
    fixtures::writeAddressFile(dir / "m.ADB", before);
    store::AddressFile file;
    ASSERT_EQ(file.open((dir / "m.ADB").string()), 0);
    std::vector<doubles::Group> groups;
    ASSERT_EQ(doubles::findGroups(file, {}, groups), 0);
    ASSERT_EQ(groups.size(), 1u);
    std::vector<AddressRecord> cards;
    // cards holds the state the merge is based on; applyMerge gets it along with the merged card
    // and can tell from it that a card has changed since.
    ASSERT_EQ(doubles::readCards(file, groups[0], cards), 0);
    const AddressRecord merged = doubles::mergedCard(cards, doubles::preselect(cards));

    // The second card changes after it was read: the first, already
    // written, goes back to its bytes.
    std::vector<AddressRecord> changed = before;
    std::strcpy(changed[2].telefon, "0170 999");
    {
        // A second AddressFile on the same path plays the other writer. overwrite counts from 1,
        // so record 3 is changed[2], the second card of the group.
        store::AddressFile other;
        ASSERT_EQ(other.open((dir / "m.ADB").string()), 0);
        ASSERT_EQ(other.overwrite(3, changed[2]), 0);
    }
    EXPECT_EQ(doubles::applyMerge(file, groups[0], cards, merged), store::RECORD_CHANGED);
    // The file must hold the other writer's phone number, card 1 as it was before the merge, and
    // card 3 not marked deleted.
    EXPECT_EQ(fixtures::readBytes(dir / "m.ADB"), fixtures::bytesOf(changed));
}

}  // namespace
