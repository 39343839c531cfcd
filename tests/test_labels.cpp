// SPDX-License-Identifier: GPL-3.0-or-later
// "kartolin labels" as a user runs it, read back from the PDF with
// pdftotext's word boxes: where every address lands on every sheet, how many
// sheets come out, the country line, lines too long for a label, and the
// arguments it refuses.
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "print/labels.h"
#include "app/labels_command.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"
#include "tests/support/pdf_words.h"

namespace fs = std::filesystem;
using fixtures::Fields;
using pdftext::pointsOf;

namespace {

// What one run leaves behind: the exit status, and standard output and standard error kept apart,
// so that a test can demand an empty error text on success.
struct Result {
    int status;
    std::string out, err;
};

// Runs the command inside the test process. The arguments are taken by value because argv needs
// writable strings, and "labels" goes in front as argv[0].
Result labels(std::vector<std::string> args) {
    args.insert(args.begin(), "labels");
    // These pointers reach into the strings of args, so args must not grow or change once the loop
    // has run. The null behind the last one ends argv as in main and is not counted in the number
    // passed on.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = labelsCommand(static_cast<int>(args.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    // Fetching the text also ends the capture. Both streams have to be fetched before the return,
    // or the next run could not start a capture of its own.
    return {status, out, testing::internal::GetCapturedStderr()};
}

// Record k: every word of its block names k, so that a word found on the
// page tells whose it is.  Odd records live in Austria, every seventh in a
// country the table does not know; some codes are written as ISO letters
// ("AT", "DE").
Fields person(int k) {
    Fields f;
    f.anrede = "Frau";
    f.vorname = "V" + std::to_string(k);
    f.name = "N" + std::to_string(k);
    f.strasse = "S" + std::to_string(k);
    f.plz = "P" + std::to_string(k);
    f.ort = "O" + std::to_string(k);
    // The test for 7 comes first and wins over odd and even: 1 gives "A", 2 "DE", 3 "AT", 4 "D",
    // and both 7 and 14 give "QQ".
    f.land = k % 7 == 0 ? "QQ" : k % 2 ? (k % 4 == 3 ? "AT" : "A") : (k % 4 == 2 ? "DE" : "D");
    return f;
}

// True only when the whole word lies in the label, so a word across an edge belongs to no label.
// The box is converted to points first, and the slack of a hundredth of a point absorbs rounding.
// Both sides count y downwards from the top of the page.
bool inside(const pdftext::Word& w, const labels::Box& b) {
    const double slack = 0.01;
    return w.xMin >= pointsOf(b.x) - slack && w.xMax <= pointsOf(b.x + b.width) + slack &&
           w.yMin >= pointsOf(b.y) - slack && w.yMax <= pointsOf(b.y + b.height) + slack;
}

using LabelsTest = fixtures::TempDirTest;

TEST_F(LabelsTest, EveryAddressLiesInItsLabelAcrossThenDownOnEverySheet) {
    // The custom sheet joins the known ones because it has margins and gaps that all differ, so a
    // mixed-up pair would show: 9 + 4 × 45 + 3 × 3 = 198 mm across and 18 + 10 × 25 + 9 × 2 = 286
    // mm down.
    std::vector<labels::Sheet> sheets = labels::knownSheets();
    std::string error;
    sheets.push_back(*labels::parseSheet("custom:4x10,45x25,9,18,3,2", error));
    for (const labels::Sheet& sheet : sheets) {
        // Three more than a sheet holds, so that even a run from label 1 goes on to a second page.
        const int count = sheet.perSheet() + 3;
        std::vector<AddressRecord> records;
        for (int k = 1; k <= count; ++k) records.push_back(fixtures::makeRecord(person(k)));
        fixtures::writeAddressFile(dir / "ADR.ADB", records);
        // The two extremes: nothing skipped, and all but the last label of the first sheet
        // skipped.
        for (int start : {1, sheet.perSheet()}) {
            SCOPED_TRACE(sheet.name + " from label " + std::to_string(start));
            const fs::path pdf = dir / "etiketten.pdf";
            // The same file name serves each run, and a PDF left from the run before must not pass
            // for the new one.
            fs::remove(pdf);
            // A custom sheet's name has to work as a --sheet value too, since it is handed back
            // here as it stands. The bare "ADR.ADB" counts on the temporary directory being the
            // current one.
            Result r = labels({"--sheet=" + sheet.name, "--start=" + std::to_string(start), "ADR.ADB", pdf.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            std::vector<pdftext::Page> pages = pdftext::words(pdf);
            // Skipped labels use up room like printed ones. With 40 labels a sheet and 43 records,
            // start 1 uses 43 and needs 2 pages; start 40 uses 82 and needs 3. The division below
            // rounds up.
            const int used = start - 1 + count;
            ASSERT_EQ(pages.size(), static_cast<std::size_t>((used + sheet.perSheet() - 1) / sheet.perSheet()));
            for (int k = 1; k <= count; ++k) {
                // Counted from 0 across all pages: the remainder is the label, the quotient the
                // page. From label 40 of 40, record 1 has slot 39, the last label of page 0, and
                // record 2 has slot 40, the first label of page 1.
                const int slot = start - 1 + k - 1;
                const labels::Box box = labels::labelBox(sheet, slot % sheet.perSheet());
                const pdftext::Page& page = pages[static_cast<std::size_t>(slot / sheet.perSheet())];
                SCOPED_TRACE("record " + std::to_string(k));
                // The block's words in the order of its lines.
                std::vector<std::string> order = {"Frau", "V" + std::to_string(k), "S" + std::to_string(k),
                                                  "P" + std::to_string(k)};
                // "A" and "AT" must both come out as the same country name, an unknown code as it
                // is stored, and "D" or "DE" as no line at all.
                const std::string country = k % 7 == 0 ? "QQ" : k % 2 ? "ÖSTERREICH" : "";
                if (!country.empty()) order.push_back(country);
                // Above any word on the page, so the first line passes the comparison.
                double lastY = -1;
                for (const std::string& text : order) {
                    // The text alone is not enough, because "Frau" stands in every label; the box
                    // picks the one that belongs to this record.
                    auto w = std::find_if(page.begin(), page.end(), [&](const pdftext::Word& w) {
                        return w.text == text && inside(w, box);
                    });
                    ASSERT_NE(w, page.end()) << text << " is not inside its label";
                    EXPECT_GT(w->yMin, lastY) << text << " below the line before it";
                    lastY = w->yMin;
                }
                // Nothing else in the label: a domestic address has no country.
                int inBox = 0;
                for (const pdftext::Word& w : page) inBox += inside(w, box);
                // The list holds one word for each line, but the name and town lines have two. A
                // domestic block therefore counts 4 + 2 = 6 words, one with a country 5 + 2 = 7.
                EXPECT_EQ(inBox, static_cast<int>(order.size()) + 2) << "and the name and the town";
            }
            // No word lies outside every label or across a label's edge.
            for (const pdftext::Page& page : pages)
                for (const pdftext::Word& w : page) {
                    bool somewhere = false;
                    // Asks only whether a word fits into some label of the sheet; whose label it
                    // is has been settled record by record above.
                    for (int j = 0; j < sheet.perSheet(); ++j) somewhere = somewhere || inside(w, labels::labelBox(sheet, j));
                    EXPECT_TRUE(somewhere) << w.text << " at " << w.xMin << "," << w.yMin;
                }
        }
    }
}

TEST_F(LabelsTest, TheSheetIsA4AndALineTooLongIsSetSmallerThenCutAndNamed) {
    Fields wide;
    wide.anrede = "Herrn";
    wide.vorname = "Maximilian-Alexander";
    wide.name = "Brandenburg-Schwerin";
    wide.strasse = "Kurfürstendammallee 123";
    wide.plz = "10115";
    wide.ort = "Berlin";
    // The control: its words are short enough for the small label, so it must cause no message.
    Fields shortOne = person(2);
    fixtures::writeAddressFile(dir / "ADR.ADB", {fixtures::makeRecord(wide), fixtures::makeRecord(shortOne)});
    const std::string sheet = "custom:2x2,40x20,10,10,5,5";
    Result r = labels({"--sheet=" + sheet, "ADR.ADB", "klein.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(pdftext::info(dir / "klein.pdf").find(" pts (A4)"), std::string::npos) << pdftext::info(dir / "klein.pdf");
    // Only the name line is too long even at the smallest size.
    EXPECT_NE(r.err.find("Datensatz 1 (Brandenburg-Schwerin, Maximilian-Alexander)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gekürzt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Datensatz 2"), std::string::npos) << r.err;
    // One line for the whole run: the street of the same record is set smaller too, but only
    // cutting is reported.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    std::string error;
    // Parsed from the same text the command was given, so the boxes checked below are the ones it
    // printed into.
    const labels::Sheet s = *labels::parseSheet(sheet, error);
    std::vector<pdftext::Page> pages = pdftext::words(dir / "klein.pdf");
    ASSERT_EQ(pages.size(), 1u);
    double town = 0, street = 0;
    for (const pdftext::Word& w : pages[0]) {
        SCOPED_TRACE(w.text);
        // Label 0 reaches from 10 to 50 mm and label 1 begins at 55 mm, so the left edge of a word
        // tells its label. A word running out of label 0 is still assigned to it and then fails
        // the check.
        const bool first = w.xMin < pointsOf(s.left + s.width);
        EXPECT_TRUE(inside(w, labels::labelBox(s, first ? 0 : 1)));
        // The height of a word's box stands for its type size. "Berlin" is short and keeps the
        // size of the block, which makes it the measure for the street.
        if (w.text == "Berlin") town = w.yMax - w.yMin;
        if (w.text == "Kurfürstendammallee") street = w.yMax - w.yMin;
    }
    // The street was set smaller than the block, and not cut.
    EXPECT_GT(street, 0);
    // The margin of five percent keeps a mere rounding difference from counting as smaller type.
    // Had "Berlin" not been found, town would be 0 and this would fail as well.
    EXPECT_LT(street, town * 0.95);
    // Read as running text this time, because a cut may fall inside a word: the name has to
    // survive at least as far as "Brand", the street to its last digit.
    std::string text = pdftext::run("pdftotext " + (dir / "klein.pdf").string() + " -").text;
    EXPECT_NE(text.find("Kurfürstendammallee 123"), std::string::npos) << text;
    EXPECT_NE(text.find("Maximilian-Alexander Brand"), std::string::npos) << text;
}

TEST_F(LabelsTest, WrongArgumentsAndUnusableFilesWriteNothing) {
    Fields gone = person(1);
    gone.geloescht = 1;
    fixtures::writeAddressFile(dir / "ADR.ADB", {fixtures::makeRecord(person(2))});
    fixtures::writeAddressFile(dir / "GELOESCHT.ADB", {fixtures::makeRecord(gone)});
    // Exactly two records long, so the size gives nothing away and the refusal has to come from
    // the content.
    std::string text(2 * sizeof(AddressRecord), 'x');
    fixtures::writeBytes(dir / "TEXT.ADB", std::vector<unsigned char>(text.begin(), text.end()));
    // Its name ends in .pdf, so it gets past the check of the ending and is refused for being a
    // directory.
    fs::create_directory(dir / "ordner.pdf");
    // Status 2 stands for arguments or files that cannot be used, 1 for a selection that leaves
    // nothing to print. Start 25 fails because the sheet used without --sheet has 24 labels; four
    // columns of 70 mm fail because 280 mm exceed the 210 mm of A4.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--sheet=80x40", "ADR.ADB", "e.pdf"}, 2, "Unbekanntes Etikettenformat"},
        {{"--sheet=custom:3x8,70x37,0,0", "ADR.ADB", "e.pdf"}, 2, "nicht lesbar"},
        {{"--sheet=custom:3x8,70x37,0,0.5,0,-1", "ADR.ADB", "e.pdf"}, 2, "nicht negativ"},
        {{"--sheet=custom:4x8,70x37,0,0,0,0", "ADR.ADB", "e.pdf"}, 2, "passt nicht auf ein A4-Blatt"},
        {{"--start=25", "ADR.ADB", "e.pdf"}, 2, "hat nur 24 Etiketten"},
        {{"--start=0", "ADR.ADB", "e.pdf"}, 2, "--start"},
        {{"--start=2x", "ADR.ADB", "e.pdf"}, 2, "--start"},
        {{"ADR.ADB", "e.txt"}, 2, "muss auf .pdf enden"},
        {{"ADR.ADB"}, 2, "müssen genannt werden"},
        {{"--farbe=rot", "ADR.ADB", "e.pdf"}, 2, "Unbekannte Option"},
        {{"--name", "ADR.ADB", "e.pdf"}, 2, "Unbekannte Option"},
        {{"FEHLT.ADB", "e.pdf"}, 2, "FEHLT.ADB: kann nicht geöffnet werden (Datei nicht gefunden)"},
        {{"TEXT.ADB", "e.pdf"}, 2, "ist keine Adressdatei"},
        {{"GELOESCHT.ADB", "e.pdf"}, 1, "keine Adressen zu drucken"},
        {{"--name=Niemand", "ADR.ADB", "e.pdf"}, 1, "keine Adressen zu drucken"},
        {{"ADR.ADB", "fehlt/e.pdf"}, 2, "labels: fehlt: hier kann keine Datei angelegt werden (Datei nicht gefunden)"},
        {{"ADR.ADB", "ordner.pdf"}, 2, "labels: ordner.pdf: ist ein Verzeichnis"},
        {{"--printer=GibtEsNicht", "ADR.ADB"}, 2, "Druck nicht möglich: den Drucker \"GibtEsNicht\" gibt es nicht"},
        // Options and operands are told apart as by the other commands.
        {{"-x", "ADR.ADB", "e.pdf"}, 2, "Unbekannte Option \"-x\""},
        {{"ADR.ADB", "--", "--e.pdf"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Result r = labels(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "e.pdf"));
        // A missing target folder is reported, not created.
        EXPECT_FALSE(fs::exists(dir / "fehlt"));
    }
    // From the last case: behind "--" even a name that begins with dashes is an operand.
    EXPECT_TRUE(fs::exists(dir / "--e.pdf"));

    // Printed, but the line that says so cannot be written: the labels are
    // there, and the status says something happened.
    const std::string full = "cd '" + dir.string() + "' && " KARTOLIN_BINARY_DIR "/kartolin labels ADR.ADB voll.pdf >/dev/full 2>voll.err";
    // A real process, because the redirections of the shell are what is tested: writing to
    // /dev/full fails as on a full disk. The result is a wait status, and a process ended by a
    // signal gives -1, which matches no expected status.
    const int raw = std::system(full.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_EQ(pdftext::words(dir / "voll.pdf").size(), 1u);
    EXPECT_NE(fixtures::readText(dir / "voll.err").find("kartolin: labels: gedruckt, aber die Meldung darüber kann nicht ausgegeben werden (kein Platz mehr auf dem Datenträger)"),
              std::string::npos) << fixtures::readText(dir / "voll.err");

    // Standard output and error closed (the window program started by
    // itself, without the command line): it makes them safe
    // before it opens anything, so neither the status line nor a message
    // can land in a file it writes.
    const std::string closed = "cd '" + dir.string() + "' && " KARTOLIN_BINARY_DIR "/kartolin-gui labels ADR.ADB zu.pdf 1>&- 2>&-";
    // With descriptors 1 and 2 closed, the next files opened would get these numbers, and text
    // meant for the terminal would go into them. Hence the search for such text in the bytes of
    // the PDF.
    const int closedRaw = std::system(closed.c_str());
    EXPECT_EQ(WIFEXITED(closedRaw) ? WEXITSTATUS(closedRaw) : -1, 0);
    const std::string pdf = fixtures::readText(dir / "zu.pdf");
    EXPECT_EQ(pdf.find("Etiketten auf"), std::string::npos);
    EXPECT_EQ(pdf.find("kartolin: "), std::string::npos);
    EXPECT_EQ(pdftext::words(dir / "zu.pdf").size(), 1u);

    // The deleted record comes out when asked for.
    Result r = labels({"--deleted", "GELOESCHT.ADB", "e.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pdftext::words(dir / "e.pdf").size(), 1u);

    Result help = labels({"--help"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only there, so the help must begin with this
    // text.
    EXPECT_EQ(help.out.rfind("Aufruf: kartolin labels [--sheet=FORMAT]", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    Result list = labels({"--sheet=list"});
    EXPECT_EQ(list.status, 0);
    // The blank marks the end of the name, so a longer name with the same beginning does not
    // count.
    for (const labels::Sheet& s : labels::knownSheets()) EXPECT_NE(list.out.find(s.name + " "), std::string::npos);
    EXPECT_NE(list.out.find("63.5x38.1  3 × 7 Etiketten, Rand links 7.25 mm, oben 15.15 mm, Abstand 2.5 × 0 mm"),
              std::string::npos)
        << list.out;
}

// The search options pick the records "kartolin search" finds with them, in
// file order, deleted ones only when asked for.
TEST_F(LabelsTest, TheSearchOptionsPickWhatTheSearchFinds) {
    const char* names[] = {"Meier", "Müller", "Maier", "Schmidt", "Obermeier"};
    const char* towns[] = {"Köln", "Berlin", "Wien", "Zürich"};
    const char* lands[] = {"D", "D", "A", "CH"};
    std::vector<AddressRecord> records;
    // Names repeat every 5 records and towns every 4, so 20 records run through all pairs; town
    // and country share an index and stay together. Record 1 is Müller, Berlin, "D", 10037. The
    // number in the first name is the record's position in the file.
    for (int k = 1; k <= 40; ++k) {
        Fields f;
        f.vorname = "V" + std::to_string(k);
        f.name = names[k % 5];
        f.ort = towns[k % 4];
        f.land = lands[k % 4];
        // Steps of 37 put only records 11, 12 and 13 at 104xx (10407, 10444, 10481), and 12 is
        // deleted.
        f.plz = std::to_string(10000 + 37 * k);
        f.geloescht = k % 6 == 0 ? 1 : 0;
        records.push_back(fixtures::makeRecord(f));
    }
    fixtures::writeAddressFile(dir / "ADR.ADB", records);
    const std::vector<std::vector<std::string>> selections = {
        {"--name=mei"},
        {"--name=M", "--ort=köln"},
        {"--land=A", "--deleted"},
        {"--plz=104"},
        {"--vorname=V1", "--name=er", "--deleted"},
    };
    for (const auto& options : selections) {
        std::string joined;
        for (const std::string& o : options) joined += o + " ";
        SCOPED_TRACE(joined);
        // The search itself supplies the expected records, so the test holds no matching rules of
        // its own and fails when the two commands disagree.
        pdftext::Output found = pdftext::run(std::string(KARTOLIN_BINARY_DIR) + "/kartolin search " + joined + "ADR.ADB");
        ASSERT_TRUE(found.ok) << found.text;
        std::vector<std::string> expected;
        std::istringstream lines(found.text);
        // The conversion stops at the tab, so a hit line beginning with 12 becomes "V12", the
        // first name of that record.
        for (std::string line; std::getline(lines, line);)
            expected.push_back("V" + std::to_string(std::stoi(line)));  // "N<tab>hit line"
        // Without a hit there would be nothing to compare, and labels would end with status 1.
        ASSERT_FALSE(expected.empty());

        std::vector<std::string> args = options;
        args.push_back("ADR.ADB");
        args.push_back("auswahl.pdf");
        Result r = labels(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> printed;
        // A V followed by a digit singles out the first names, one for each printed label.
        for (const pdftext::Page& page : pdftext::words(dir / "auswahl.pdf"))
            for (const pdftext::Word& w : page)
                if (w.text.size() > 1 && w.text[0] == 'V' && std::isdigit(static_cast<unsigned char>(w.text[1])))
                    printed.push_back(w.text);
        // Comparing the whole lists catches a missing, an extra and a repeated record as well as a
        // wrong order.
        EXPECT_EQ(printed, expected);
    }
}

}  // namespace
