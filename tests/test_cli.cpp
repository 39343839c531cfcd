// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as a user meets it: the program "kartolin" run as a
// process without a display, on real files, with real programs on the
// other side of its exchange files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "ops/export.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "search/scan.h"
#include "store/address_file.h"
#include "store/identity_store.h"
#include "store/journal.h"
#include "store/write_lock.h"
#include "tests/support/file_faults.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

using fixtures::Fields;

const std::string KARTOLIN = KARTOLIN_BINARY_DIR "/kartolin";

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Result {
    int status;
    std::string out, err;
};

class Cli : public fixtures::TempDirTest {
protected:
    // Runs a shell command line in the test's directory with no display and
    // no Qt platform named; `prefix` goes before it (ulimit, variables).
    Result shell(const std::string& commandLine, const std::string& prefix = "") {
        const std::string line = "cd " + quoted(dir.string()) + " && " + prefix +
                                 " env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + commandLine + " >" +
                                 quoted((dir / ".out").string()) + " 2>" + quoted((dir / ".err").string());
        const int raw = std::system(("sh -c " + quoted(line)).c_str());
        Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir / ".out"), readText(dir / ".err")};
        fs::remove(dir / ".out");
        fs::remove(dir / ".err");
        return r;
    }
    Result run(const std::vector<std::string>& args, const std::string& prefix = "") {
        std::string line = quoted(KARTOLIN);
        for (const std::string& a : args) line += " " + quoted(a);
        return shell(line, prefix);
    }
    // The directory's files and their bytes, to show nothing changed.
    std::string snapshot() {
        std::string s;
        for (const auto& e : fs::directory_iterator(dir))
            s += e.path().filename().string() + "=" + (e.is_regular_file() ? readText(e.path()) : "<dir>") + "\n";
        return s;
    }
};

std::string describe(const AddressRecord& r) {
    std::string s;
    for (std::string_view f : {fieldText(r.anrede), fieldText(r.name), fieldText(r.vorname), fieldText(r.strasse),
                               fieldText(r.land), fieldText(r.plz), fieldText(r.ort), fieldText(r.telefon),
                               fieldText(r.bemerkung)})
        s += utf8FromAnsi(f) + "|";
    return s + std::to_string(r.geloescht);
}

std::vector<AddressRecord> sampleRecords() {
    return {
        fixtures::makeRecord({"Herrn", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234",
                              "Zeile 1\r\nZeile 2; mit, Komma"}),
        fixtures::makeRecord({"Frau", "Müller", "Jürgen", "Straße 1", "D", "80331", "München", "089/123", "", 1}),
        fixtures::makeRecord({"", "Obermeier", "Eva", "Seeweg 2", "CH", "8001", "Zürich", "044 1", "„Zitat“ \\ €"}),
    };
}

TEST_F(Cli, RunsWithoutDisplayAndWithoutQt) {
    fixtures::writeAddressFile(dir / "t.ADB", sampleRecords());
    writeText(dir / "k.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:A;B;;;\nEND:VCARD\n");
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"--version"}, {"check", "t.ADB"}, {"search", "--name=mei", "t.ADB"},
        {"export", "t.ADB"}, {"export", "--format=csv", "t.ADB", "t.csv"}, {"import", "k.vcf", "n.ADB"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args, "LD_DEBUG=libs");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "the loader's trace is missing";
        EXPECT_EQ(r.err.find("libQt"), std::string::npos) << "a Qt library was loaded";
        for (const char* other : {"libcups", "libcurl", "libxml2", "libsecret"})
            EXPECT_EQ(r.err.find(other), std::string::npos) << other << " was loaded";
    }
    const Result version = run({"--version"});
    EXPECT_EQ(version.out.rfind("kartolin ", 0), 0u);
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos);
    EXPECT_NE(run({"--help"}).out.find("import [--format=vcard|csv]"), std::string::npos);
    EXPECT_EQ(run({"export", "--help"}).out, run({"--help"}).out);
}

// The manual page's synopsis and --help name the same commands, and every
// option the page shows for a command is in the synopsis --help gives for
// it (the lines before its description).
TEST_F(Cli, TheHelpShowsEveryOptionOfTheManualPagesSynopsis) {
    const std::string page = readText(fs::path(KARTOLIN_SOURCE_DIR) / "data/kartolin.1.in");
    const std::regex block(R"re(\.SY "kartolin ([a-z]+)"\n([\s\S]*?)\.YS)re"), option(R"re(\\-\\-([a-z]+(\\-[a-z]+)*))re");
    std::vector<std::string> commands;
    for (auto b = std::sregex_iterator(page.begin(), page.end(), block); b != std::sregex_iterator(); ++b) {
        const std::string command = (*b)[1], synopsis = (*b)[2];
        SCOPED_TRACE(command);
        commands.push_back(command);
        std::istringstream help(cli::helpText());
        std::string shown, line;
        bool found = false;
        while (!found && std::getline(help, line)) found = line.rfind("  " + command + " ", 0) == 0;
        ASSERT_TRUE(found) << "--help has no synopsis for " << command;
        do shown += line + "\n";
        while (std::getline(help, line) && line.rfind("       ", 0) == 0);
        for (auto o = std::sregex_iterator(synopsis.begin(), synopsis.end(), option); o != std::sregex_iterator(); ++o) {
            const std::string name = "--" + std::regex_replace((*o)[1].str(), std::regex(R"re(\\-)re"), "-");
            EXPECT_TRUE(std::regex_search(shown, std::regex(name + "(?![a-z-])"))) << name << " is not in\n" << shown;
        }
    }
    // And the two name the same commands.
    std::vector<std::string> helped;
    std::istringstream help(cli::helpText());
    const std::regex commandLine("  ([a-z]+) .*");
    for (std::string line; std::getline(help, line);)
        if (std::smatch m; std::regex_match(line, m, commandLine)) helped.push_back(m[1]);
    EXPECT_EQ(commands, helped);
}

// The window program is found beside the command in the build tree, or
// where it is installed, and gets the arguments as they were given; a stray
// copy beside an installed command is not taken.
TEST_F(Cli, StartsTheWindowProgramWithTheSameArguments) {
    const struct {
        const char* layout;
        bool buildTree, installed, stray;
    } layouts[] = {
        {"the build tree", true, false, false},
        {"installed", false, true, false},
        {"installed, with a stray copy beside", false, true, true},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.layout);
        const fs::path root = dir / ("tree" + std::to_string(&l - layouts));
        const fs::path bin = root / "bin";
        const fs::path gui = l.installed ? root / "libexec/kartolin/kartolin-gui" : bin / "kartolin-gui";
        fs::create_directories(bin);
        fs::create_directories(gui.parent_path());
        fs::copy_file(KARTOLIN, bin / "kartolin");
        if (l.buildTree) writeText(bin / ".kartolin-build-tree", "");
        writeText(gui, "#!/bin/sh\necho \"window:$#:$*\"\n");
        fs::permissions(gui, fs::perms::owner_all);
        if (l.stray) {
            writeText(bin / "kartolin-gui", "#!/bin/sh\necho stray\n");
            fs::permissions(bin / "kartolin-gui", fs::perms::owner_all);
        }
        const std::string k = quoted((bin / "kartolin").string());
        EXPECT_EQ(shell(k).out, "window:0:\n");
        EXPECT_EQ(shell(k + " adressen.ADB").out, "window:1:adressen.ADB\n");
        EXPECT_EQ(shell(k + " labels --name=x a.ADB").out, "window:3:labels --name=x a.ADB\n");
        // A command is no file to open.
        EXPECT_EQ(shell(k + " check a.ADB").out.find("window"), std::string::npos);
        // A program that cannot be started is told in German.
        writeText(gui, "");
        const Result broken = shell(k + " adressen.ADB");
        EXPECT_EQ(broken.status, 2);
        EXPECT_EQ(broken.err, "kartolin: " + fs::canonical(gui).string() + ": kann nicht gestartet werden (kein ausführbares Programm)\n");
        fs::remove(gui);
        if (l.stray) fs::remove(bin / "kartolin-gui");
        const Result missing = shell(k + " adressen.ADB");
        EXPECT_EQ(missing.status, 2);
        EXPECT_EQ(missing.err, "kartolin: Das Fensterprogramm kartolin-gui wurde nicht gefunden.\n");
    }
}

// Without /proc (a container, a chroot) the command finds itself through
// argv[0] or PATH; so does a hard link to it in another directory.
TEST_F(Cli, FindsTheWindowProgramWithoutProcAndThroughAHardLink) {
    const fs::path bin = dir / "usr/bin";
    const fs::path gui = dir / "usr/libexec/kartolin/kartolin-gui";
    fs::create_directories(bin);
    fs::create_directories(gui.parent_path());
    fs::copy_file(KARTOLIN, bin / "kartolin");
    writeText(gui, "#!/bin/sh\necho \"window:$#:$*\"\n");
    fs::permissions(gui, fs::perms::owner_all);
    fs::create_directories(dir / "elsewhere");
    const std::string k = quoted((bin / "kartolin").string());

    // A symbolic link elsewhere is followed to the command's real place.
    fs::create_symlink(bin / "kartolin", dir / "elsewhere/kartolin");
    EXPECT_EQ(shell(quoted((dir / "elsewhere/kartolin").string()) + " a.ADB").out, "window:1:a.ADB\n");

    const std::string hideProc = "unshare -m --propagation private sh -c " +
                                 quoted("mount -t tmpfs none /proc && exec \"$0\" \"$@\"") + " ";
    if (shell(hideProc + "test ! -e /proc/self/exe").status != 0) GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_EQ(shell(hideProc + k + " a.ADB").out, "window:1:a.ADB\n");
    EXPECT_EQ(shell(hideProc + "kartolin a.ADB", "PATH=" + quoted(bin.string()) + ":$PATH").out, "window:1:a.ADB\n");

    // A hard link in a directory of its own has no helpers beside it: the
    // place the installation put them is taken.  That place is shown to the
    // command (in a mount namespace of its own) on a file system of the
    // test's, whatever is installed on this machine.
    fs::create_hard_link(bin / "kartolin", dir / "elsewhere/hard");
    const fs::path installed = KARTOLIN_LIBEXEC_INSTALLED;
    ASSERT_TRUE(installed.is_absolute() && std::distance(installed.begin(), installed.end()) > 3) << installed;
    fs::path mountPoint = installed;
    while (!fs::exists(mountPoint)) mountPoint = mountPoint.parent_path();
    const std::string inNamespace = "mount -t tmpfs none " + quoted(mountPoint.string()) + " && mkdir -p " +
                                    quoted(installed.string()) + " && cp " + quoted(gui.string()) + " " +
                                    quoted(installed.string()) + "/ && exec " +
                                    quoted((dir / "elsewhere/hard").string()) + " a.ADB";
    const Result viaHardLink = shell("unshare -m --propagation private sh -c " + quoted(inNamespace));
    EXPECT_EQ(viaHardLink.out, "window:1:a.ADB\n") << viaHardLink.err;
}

// "kartolin DATEI" opens the file in the window at start as the open
// command does: with the extension forced, and created when missing.  (A
// name that is neither a file nor an address file's is no command: see
// BadInputGetsOneGermanLineAndChangesNothing.)
TEST_F(Cli, TheWindowOpensTheFileGivenAtStart) {
    writeText(dir / "neu.txt", "eine Notiz\n");
    const std::string line = "cd " + quoted(dir.string()) + " && QT_QPA_PLATFORM=offscreen " + quoted(KARTOLIN) +
                             " neu.txt >/dev/null 2>&1 & echo $! > " + quoted((dir / "pid").string());
    ASSERT_EQ(std::system(("sh -c " + quoted(line)).c_str()), 0);
    const pid_t pid = std::stoi(readText(dir / "pid"));
    for (int i = 0; i < 200 && !fs::exists(dir / "neu.ADB"); ++i) ::usleep(50000);
    EXPECT_TRUE(fs::exists(dir / "neu.ADB"));
    EXPECT_EQ(readText(dir / "neu.txt"), "eine Notiz\n");
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(50000);
}

// The protocol's outcomes and the system's errors are told apart: an
// ESTALE of a network drive or an EAGAIN of a read is said as what it is,
// never as another program's change or replacement of the file.
TEST(ErrorTexts, TheProtocolsOutcomesAreNoSystemErrors) {
    const struct {
        int result;
        const char* text;
    } cases[] = {
        {ESTALE, "die Verbindung zur Datei ist veraltet (Netzlaufwerk)"},
        {EAGAIN, "vorübergehend nicht verfügbar"},
        {ECANCELED, "Systemfehler " /* no outcome of ours */},
        {store::LOCK_BUSY, "die Datei wird gerade von einem anderen Programm geändert"},
        {store::FILE_REPLACED, "die Datei wurde von einem anderen Programm ersetzt"},
        {store::RECORD_CHANGED, "der Satz wurde inzwischen von einem anderen Programm geändert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(cli::errorText(c.result).rfind(c.text, 0), 0u) << cli::errorText(c.result);
    }
    for (int err = 1; err < 4096; ++err) EXPECT_FALSE(store::isOutcome(err)) << err;
}

TEST_F(Cli, BadInputGetsOneGermanLineAndChangesNothing) {
    fixtures::writeAddressFile(dir / "t.ADB", sampleRecords());
    writeText(dir / "karten.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Meier;Hans;;;\r\nFN:Hans Meier\r\n" +
                                      std::string(400, 'x') + ":y\r\nEND:VCARD\r\n");
    writeText(dir / "notiz.txt", "Einkaufen: Brot, Milch\n");
    writeText(dir / "klein.csv", "Name,Ort\nMeier,Wien\n");
    writeText(dir / "kurz.txt", "Kürzer als ein Datensatz\n");
    fs::create_directory(dir / "ordner");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "unbekannte Option \"--bogus\" (Hilfe: kartolin --help)"},
        // A mistyped command opens no window and makes no file of its name.
        {{"frobnicate"}, "unbekannter Befehl »frobnicate« (kartolin --help)"},
        {{"frobnicate", "t.ADB"}, "unbekannter Befehl »frobnicate« (kartolin --help)"},
        {{"--version", "extra"}, "--version: überzähliges Argument »extra« (kartolin --help)"},
        {{"--help", "extra"}, "--help: überzähliges Argument »extra« (kartolin --help)"},
        {{"export", "--help", "extra"}, "--help: überzähliges Argument »extra« (kartolin --help)"},
        {{"check", "-x", "t.ADB"}, "check: unbekannte Option \"-x\""},
        // A name is shown on one line, whatever it holds.
        {{"export", "zwei\nZeilen\xff\x1b[2J.ADB"}, "zwei\\x0aZeilen\\xff\\x1b[2J.ADB: kann nicht geöffnet werden (Datei nicht gefunden)"},
        {{"export", "--bogus", "t.ADB"}, "export: unbekannte Option \"--bogus\""},
        {{"export", "--format=ldif", "t.ADB"}, "export: unbekanntes Format \"ldif\" (vcard, vcard3, vcard21 oder csv)"},
        {{"export", "fehlt.ADB"}, "fehlt.ADB: kann nicht geöffnet werden (Datei nicht gefunden)"},
        {{"export", "t.ADB", "t.ADB"}, "t.ADB: das Ziel ist die Adressdatei selbst"},
        {{"export", "t.ADB", "ordner"}, "ordner: ist ein Verzeichnis"},
        {{"check", "ordner"}, "ordner: ist keine Adressdatei (ein Verzeichnis)"},
        {{"check", "/dev/null"}, "/dev/null: ist keine Adressdatei (keine gewöhnliche Datei)"},
        {{"search", "--name=x", "karten.vcf"}, "karten.vcf: ist keine Adressdatei"},
        {{"search", "t.ADB"}, "search: mindestens einen Suchtext angeben (--name=T … --telefon=T)"},
        {{"search", "--name=Dvořák", "t.ADB"},
         "search: Suchtext für --name enthält ein Zeichen, das keine Adressdatei enthalten kann: \"ř\""},
        {{"search", "--land=ABCD", "t.ADB"}, "search: Suchtext für --land ist zu lang (höchstens 3 Zeichen)"},
        {{"import", "notiz.txt", "neu.ADB"}, "notiz.txt: ist weder vCard noch CSV mit Kopfzeile"},
        {{"import", "--format=vcard", "notiz.txt", "neu.ADB"}, "notiz.txt: ist keine vCard-Datei"},
        {{"import", "fehlt.vcf", "neu.ADB"}, "fehlt.vcf: kann nicht geöffnet werden (Datei nicht gefunden)"},
        {{"import", "pipe", "neu.ADB"}, "pipe: in diese Pipe schreibt kein Programm"},
        {{"import", "--encoding=klingonisch", "karten.vcf", "neu.ADB"},
         "import: unbekannter Zeichensatz \"klingonisch\" (jeder Name, den iconv -l nennt, z. B. utf-8, windows-1252, iso-8859-15)"},
        {{"import", "karten.vcf", "ordner"}, "ordner: ist keine Adressdatei (ein Verzeichnis)"},
        {{"import", "karten.vcf", "notiz.txt"}, "notiz.txt: ist keine Adressdatei"},
        {{"import", "karten.vcf", "kurz.txt"}, "kurz.txt: ist keine Adressdatei"},
        {{"import", "karten.vcf", "fehlt/neu.ADB"}, "fehlt: hier kann keine Datei angelegt werden (Datei nicht gefunden)"},
        {{"import", "klein.csv", "klein.csv"}, "klein.csv: Quelle und Adressdatei sind dieselbe Datei"},
        {{"import", "karten.vcf"}, "import: eine Quelle und eine Adressdatei angeben (Hilfe: kartolin --help)"},
    };
    // A text file long enough to hold a record is still no address file.
    writeText(dir / "notiz.txt", readText(dir / "notiz.txt") + std::string(400, '-') + "\n");
    const std::string before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kartolin: " + c.err + "\n");
        EXPECT_TRUE(snapshot() == before) << "the folder changed";
    }
}

TEST_F(Cli, ExportReplacesAnOlderTargetOnlyWhenComplete) {
    std::vector<AddressRecord> many(200, sampleRecords()[0]);
    fixtures::writeAddressFile(dir / "t.ADB", many);
    writeText(dir / "alt.vcf", "die alte Ausgabe\n");
    fs::permissions(dir / "alt.vcf", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The file size limit stops the export after its first 4 KiB, or in
    // the middle of a large file that is written while later blocks are
    // still being made; standard output on a full disk the same.
    std::vector<AddressRecord> more(30000, sampleRecords()[2]);
    fixtures::writeAddressFile(dir / "gross.ADB", more);
    for (const char* source : {"t.ADB", "gross.ADB"}) {
        SCOPED_TRACE(source);
        const Result failed = run({"export", source, "alt.vcf"}, "ulimit -f 8;");
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.err, "kartolin: alt.vcf: kann nicht geschrieben werden (die Datei wird zu groß)\n");
        EXPECT_EQ(readText(dir / "alt.vcf"), "die alte Ausgabe\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3) << snapshot();
        const Result full = shell("sh -c " + quoted(quoted(KARTOLIN) + " export " + source + " >/dev/full"));
        EXPECT_EQ(full.status, 2);
        EXPECT_EQ(full.err, "kartolin: Standardausgabe: kann nicht geschrieben werden (kein Platz mehr auf dem "
                            "Datenträger)\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3) << snapshot();
    }
    fs::remove(dir / "gross.ADB");

    const Result done = run({"export", "t.ADB", "alt.vcf"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readText(dir / "alt.vcf"), run({"export", "t.ADB"}).out);
    EXPECT_EQ(fs::status(dir / "alt.vcf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // What a killed export left beside its target goes with the next one;
    // that of one still under way (it holds its file locked) stays.
    writeText(dir / ".alt.vcf.Xy12Ab", "halb");
    writeText(dir / ".alt.vcf.InUse0", "halb");
    const int held = ::open((dir / ".alt.vcf.InUse0").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    const Result swept = run({"export", "t.ADB", "alt.vcf"});
    EXPECT_EQ(swept.status, 0);
    EXPECT_EQ(swept.err, "kartolin: .alt.vcf.Xy12Ab: Rest einer abgebrochenen Ausgabe entfernt\n");
    EXPECT_FALSE(fs::exists(dir / ".alt.vcf.Xy12Ab"));
    EXPECT_TRUE(fs::exists(dir / ".alt.vcf.InUse0"));
    ::close(held);
    fs::remove(dir / ".alt.vcf.InUse0");

    // Through a symbolic link the file it points to is replaced; the link stays.
    fs::create_symlink("alt.vcf", dir / "link.vcf");
    writeText(dir / "alt.vcf", "die alte Ausgabe\n");
    const Result linked = run({"export", "--format=csv", "t.ADB", "link.vcf"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.vcf"));
    EXPECT_EQ(readText(dir / "alt.vcf"), run({"export", "--format=csv", "t.ADB"}).out);
}

// A source without an end of line or a card start in 64 MiB (a device, a
// disk image) stops the import with a German line, nothing appended; output
// to a standard output that was closed is an error, not a success.
TEST_F(Cli, ReadingWithoutEndStopsAndOutputToNowhereFails) {
    fixtures::writeAddressFile(dir / "t.ADB", sampleRecords());
    const std::string k = quoted(KARTOLIN);
    const struct {
        const char* what;
        std::string line;
        const char* says;
    } cases[] = {
        {"no line end", k + " import /dev/zero X.ADB", "kartolin: /dev/zero: keine Zeile endet in 64 MiB; keine Adressen\n"},
        {"no card after the first",
         "sh -c " + quoted("(printf 'BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nN:A;B;;;\\r\\nEND:VCARD\\r\\n'; yes Müll | "
                           "head -c 70000000) | " + k + " import --format=vcard - X.ADB"),
         "kartolin: X.ADB: Import abgebrochen (-: keine Karte in 64 MiB); die Datei wurde nicht angelegt\n"},
        {"an export to a closed output", "sh -c " + quoted(k + " export t.ADB - >&-"),
         "kartolin: Standardausgabe: kann nicht geschrieben werden (ungültiger Dateideskriptor)\n"},
        {"a search to a closed output", "sh -c " + quoted(k + " search --name=m t.ADB >&-"),
         "kartolin: Standardausgabe: kann nicht geschrieben werden (ungültiger Dateideskriptor)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = shell(c.line);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.says);
        EXPECT_FALSE(fs::exists(dir / "X.ADB"));
    }
}

// Standard output in its forms: "-", a pipe behind /dev/stdout, a file
// behind the shell's redirection; and the descriptors 0 to 2 closed, where
// the first file opened would take their place.  /dev/stdout is the link
// to /proc/self/fd/1 it is on the system, but one of the test's own: an
// export that replaced the link instead of the file behind it would
// replace the system's for every program (the suite runs as root).
TEST_F(Cli, OutputGoesWhereStandardOutputGoesAndClosedDescriptorsReceiveNothing) {
    fixtures::writeAddressFile(dir / "t.ADB", sampleRecords());
    const std::string expected = run({"export", "t.ADB"}).out;
    ASSERT_NE(expected, "");
    const std::string k = quoted(KARTOLIN);
    fs::create_symlink("/proc/self/fd/1", dir / "stdout");
    const struct {
        const char* how;
        std::string line;
    } outputs[] = {
        {"-", k + " export t.ADB -"},
        {"the link into a pipe", k + " export t.ADB stdout | cat"},
        {"the link into a file", k + " export t.ADB stdout"},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.how);
        const Result r = shell(o.line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_FALSE(fs::exists(dir / "-"));
        EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
    }

    writeText(dir / "k.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:Neu;Anna;;;\nEND:VCARD\n");
    for (const char* closed : {"2>&-", "1>&- 2>&-", "0<&- 1>&- 2>&-"}) {
        SCOPED_TRACE(closed);
        fixtures::writeAddressFile(dir / "b.ADB", sampleRecords());
        const Result r = shell("sh -c " + quoted(k + " import k.vcf b.ADB " + closed + "; echo status $?"));
        EXPECT_EQ(r.out, "status 0\n");
        std::vector<AddressRecord> want = sampleRecords();
        want.push_back(fixtures::makeRecord({"", "Neu", "Anna", "", "", "", "", "", ""}));
        EXPECT_EQ(readText(dir / "b.ADB"), std::string(reinterpret_cast<const char*>(fixtures::bytesOf(want).data()),
                                                       want.size() * sizeof(AddressRecord)));
    }
}

// An export whose new file is in place but whose directory cannot be
// synced (nor the old file put back): it says so and ends with 1, since the
// target was replaced.  In this process, so that the file operations can
// be failed.
TEST_F(Cli, AnExportInPlaceButNotConfirmedSaysSoAndEndsWithOne) {
    fixtures::writeAddressFile(dir / "t.ADB", sampleRecords());
    writeText(dir / "alt.vcf", "die alte Ausgabe\n");
    static int syncs, renames;
    syncs = renames = 0;
    // The second sync is the directory's, the second rename the way back.
    faults::setHook([](fileops::Op op) {
        if (op == fileops::Op::Sync && ++syncs == 2) return EIO;
        if (op == fileops::Op::Rename && ++renames == 2) return EIO;
        return 0;
    });
    std::string t = (dir / "t.ADB").string(), target = (dir / "alt.vcf").string();
    char* argv[] = {t.data(), target.data(), nullptr};
    testing::internal::CaptureStderr();
    const int status = cli::runExport(2, argv);
    const std::string err = testing::internal::GetCapturedStderr();
    faults::setHook(nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "kartolin: " + target +
                       ": geschrieben, aber das Verzeichnis ließ sich nicht sichern; nach einem Absturz kann dort "
                       "noch die alte Datei stehen\n");
    EXPECT_EQ(readText(dir / "alt.vcf"), run({"export", "t.ADB"}).out);
}

// An import whose appended records cannot be taken back (their sync fails,
// then the cut back too) does not claim that nothing was written: it says
// what is left and ends with 1.
TEST_F(Cli, AnImportThatCannotBeCutBackSaysWhatIsLeft) {
    std::string vcf;
    for (int i = 1; i <= 3; ++i) vcf += "BEGIN:VCARD\nVERSION:3.0\nN:Karte " + std::to_string(i) + ";;;;\nEND:VCARD\n";
    writeText(dir / "k.vcf", vcf);
    std::string source = (dir / "k.vcf").string(), target = (dir / "a.ADB").string();
    char* argv[] = {source.data(), target.data(), nullptr};
    // First as it runs: the last write but one is the records' into the
    // address file (the last zeroes the journal).
    static int writes, lastWrite;
    writes = 0;
    faults::setHook([](fileops::Op op) { return op == fileops::Op::Write ? (++writes, 0) : 0; });
    fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
    testing::internal::CaptureStderr();
    ASSERT_EQ(cli::runImport(2, argv), 0) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
    lastWrite = writes - 1;
    ASSERT_GT(lastWrite, 1);

    fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
    writes = 0;
    // Now the sync behind the records' write fails, and so does the cut back.
    faults::setHook([](fileops::Op op) {
        if (op == fileops::Op::Write) ++writes;
        if (op == fileops::Op::Sync && writes >= lastWrite) return EIO;
        return op == fileops::Op::Truncate ? EIO : 0;
    });
    testing::internal::CaptureStderr();
    const int status = cli::runImport(2, argv);
    const std::string err = testing::internal::GetCapturedStderr();
    faults::setHook(nullptr);
    EXPECT_EQ(status, 1);
    const std::uintmax_t longer = fs::file_size(dir / "a.ADB") - 3 * sizeof(AddressRecord);
    EXPECT_GT(longer, 0u);
    EXPECT_EQ(err, "kartolin: " + target + ": Import fehlgeschlagen (Ein-/Ausgabefehler); das "
                   "Angehängte ließ sich nicht wieder entfernen, die Datei ist um " + std::to_string(longer) +
                   " Bytes länger\n");
}

TEST_F(Cli, ImportAppendsAllOrIsCutBack) {
    const std::vector<AddressRecord> old = sampleRecords();
    fixtures::writeAddressFile(dir / "a.ADB", old);
    std::string vcf;
    for (int i = 1; i <= 5; ++i)
        vcf += "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:K" + std::to_string(i) + "\r\nN:Karte " + std::to_string(i) +
               ";Nr.;;;\r\nEMAIL:k" + std::to_string(i) + "@example.de\r\nEND:VCARD\r\n";
    writeText(dir / "k.vcf", vcf);
    const std::string before = readText(dir / "a.ADB");

    // Room for three more records under the size limit: the fourth append
    // fails and the three before it are taken back.
    const Result failed = run({"import", "k.vcf", "a.ADB"}, "ulimit -f 4;");
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "kartolin: a.ADB: Import fehlgeschlagen (die Datei wird zu groß); nichts angehängt\n");
    EXPECT_EQ(readText(dir / "a.ADB"), before);
    // A file the failed import would have made is not left behind empty.
    const Result none = run({"import", "k.vcf", "leer.ADB"}, "ulimit -f 1;");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "kartolin: leer.ADB: Import fehlgeschlagen (die Datei wird zu groß); die Datei wurde nicht angelegt\n");
    EXPECT_FALSE(fs::exists(dir / "leer.ADB"));

    const Result dry = run({"import", "--dry-run", "k.vcf", "a.ADB"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(readText(dir / "a.ADB"), before);

    const Result done = run({"import", "k.vcf", "a.ADB"});
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.err, "kartolin: a.ADB: 5 Adressen angehängt\n");
    const std::vector<AddressRecord> now = fixtures::readAddressFile(dir / "a.ADB");
    ASSERT_EQ(now.size(), 8u);
    EXPECT_EQ(readText(dir / "a.ADB").substr(0, before.size()), before);
    EXPECT_EQ(describe(now[7]), "|Karte 5|Nr.||||||E-Mail: k5@example.de|0");

    // A file that does not exist is created; a report means status 1, and
    // --dry-run prints it and writes nothing.
    writeText(dir / "cz.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Jiří\nN:Novák;Jiří;;;\nEND:VCARD\n");
    const Result report = run({"import", "--dry-run", "cz.vcf", "neu.ADB"});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.err, "Karte 1 \"Jiří\": Vorname: \"ř\" als \"r\" geschrieben\n");
    EXPECT_FALSE(fs::exists(dir / "neu.ADB"));
    const Result created = run({"import", "cz.vcf", "neu.ADB"});
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(fixtures::readAddressFile(dir / "neu.ADB").size(), 1u);
}

// The import reads a card at a time: a file far larger than the memory the
// program may use lands whole, a line beyond the limit is refused as its
// card, and where even one card is too much for the memory the import says
// so in German and leaves the file as it was.
TEST_F(Cli, ImportSkipsWhatItCannotReadAndStaysInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    {
        std::ofstream out(dir / "gross.vcf", std::ios::binary);
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Erst;;;;\r\nEND:VCARD\r\n";
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" << std::string(20'000'000, ';') << "\r\nEND:VCARD\r\n";
        const std::string note(500'000, 'n');
        for (int i = 0; i < 150; ++i)
            out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Karte " << i << ";;;;\r\nNOTE:" << note << "\r\nEND:VCARD\r\n";
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Letzt;;;;\r\nEND:VCARD\r\n";
    }
    ASSERT_GT(fs::file_size(dir / "gross.vcf"), 90'000'000u);
    const Result done = run({"import", "gross.vcf", "g.ADB"}, "ulimit -v 60000;");
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err.substr(0, done.err.find('\n') + 1),
              "Karte 2: nicht übernommen, Zeile 7: Zeile länger als 1 MiB\n");
    EXPECT_NE(done.err.find("\nkartolin: g.ADB: 152 Adressen angehängt\n"), std::string::npos);
    // Each report line is short, however long the value it names.
    std::istringstream report(done.err);
    for (std::string line; std::getline(report, line);) EXPECT_LT(line.size(), 300u);
    const std::vector<AddressRecord> records = fixtures::readAddressFile(dir / "g.ADB");
    ASSERT_EQ(records.size(), 152u);
    EXPECT_EQ(fieldText(records.back().name), "Letzt");

    // A card within the limits that the memory cannot hold.
    std::string huge = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Riese;;;;\r\n";
    for (int i = 0; i < 15; ++i) huge += "NOTE:" + std::string(1'000'000, 'r') + "\r\n";
    writeText(dir / "riese.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zwerg;;;;\r\nEND:VCARD\r\n" + huge + "END:VCARD\r\n");
    const std::string before = readText(dir / "g.ADB");
    const Result tooMuch = run({"import", "riese.vcf", "g.ADB"}, "ulimit -v 40000;");
    EXPECT_EQ(tooMuch.status, 2);
    EXPECT_EQ(tooMuch.err, "kartolin: g.ADB: Import abgebrochen (nicht genug Speicher); nichts angehängt\n");
    EXPECT_TRUE(readText(dir / "g.ADB") == before);
#endif
}

// The UID lines of an export, in order.
std::vector<std::string> uidsOf(const std::string& vcf) {
    std::vector<std::string> out;
    std::istringstream in(vcf);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("UID:", 0) == 0) out.push_back(line.substr(4, line.find('\r') - 4));
    return out;
}

// The peak memory (KiB) of `kartolin ARGS` run in `dir`, its output dropped
// (unused where a sanitizer's own memory would hide the program's).
[[maybe_unused]] long peakKib(const fs::path& dir, const std::vector<std::string>& args, int& status) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(KARTOLIN.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KARTOLIN.c_str(), argv.data());
        ::_exit(127);
    }
    int raw = 0;
    struct rusage used {};
    if (pid < 0 || ::wait4(pid, &raw, 0, &used) != pid) return status = -1, -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return used.ru_maxrss;
}

// The new records' UIDs are not held in memory until the store takes
// them: a tenfold import grows by little more than the store's own entries
// (about 45 bytes a record), and every card keeps its UID, in order.
TEST_F(Cli, AnImportsMemoryGrowsByTheStoresEntriesOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own memory hides the import's";
#else
    const auto uidOf = [](int i) {
        char u[40];
        std::snprintf(u, sizeof u, "%08x-1111-4222-8333-%012x", unsigned(i) * 2654435761u, unsigned(i));
        return std::string(u);
    };
    long peak[2] = {0, 0};
    const int sizes[2] = {20'000, 200'000};
    for (int k = 0; k < 2; ++k) {
        std::string cards;
        for (int i = 0; i < sizes[k]; ++i)
            cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uidOf(i) + "\r\nN:Name " + std::to_string(i) +
                     ";Vor;;;\r\nEND:VCARD\r\n";
        const std::string name = "n" + std::to_string(k);
        writeText(dir / (name + ".vcf"), cards);
        int status = -1;
        peak[k] = peakKib(dir, {"import", name + ".vcf", name + ".ADB"}, status);
        ASSERT_EQ(status, 0);
    }
    const double perCard = double(peak[1] - peak[0]) * 1024 / (sizes[1] - sizes[0]);
    EXPECT_LT(perCard, 120) << peak[0] << " KiB, " << peak[1] << " KiB";
    const Result exported = run({"export", "n1.ADB"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::vector<std::string> uids = uidsOf(exported.out);
    ASSERT_EQ(uids.size(), std::size_t(sizes[1]));
    for (int i = 0; i < sizes[1]; ++i)
        if (uids[std::size_t(i)] != "urn:uuid:" + uidOf(i)) FAIL() << "card " << i << ": " << uids[std::size_t(i)];
#endif
}

// The REV lines of an export, in order.
std::vector<std::string> revsOf(const std::string& vcf) {
    std::vector<std::string> out;
    std::istringstream in(vcf);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("REV:", 0) == 0) out.push_back(line.substr(4, line.find('\r') - 4));
    return out;
}

// A file's own export read back appends nothing, however it comes: a
// table (its UID column), a table whose UIDs a spreadsheet dropped, cards
// into a copy of the file without its side files; a row edited under its
// UID updates its record; --append appends copies as before.
TEST_F(Cli, AnExportReadBackAppendsNothing) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 5; ++i)
        records.push_back(fixtures::makeRecord({"", "Name" + std::to_string(i), "Eva", "Weg " + std::to_string(i), "D",
                                                "10115", "Berlin", "030 " + std::to_string(i), i == 2 ? "Kollegin" : ""}));
    const auto withoutLastColumn = [](const std::string& csv) {
        std::string out;
        for (std::size_t at = 0; at < csv.size();) {
            const std::size_t end = csv.find("\r\n", at);
            const std::string line = csv.substr(at, end - at);
            out += line.substr(0, line.rfind(',')) + "\r\n";
            at = end + 2;
        }
        return out;
    };
    const struct {
        const char* what;
        const char* format;
        std::function<std::string(const std::string&)> change;  // of the export
        bool sideFiles;                                         // the file keeps its identity store
        std::vector<std::string> options;
        std::size_t records;  // in the file afterwards
        const char* says;
    } cases[] = {
        {"a table", "--format=csv", [](const std::string& t) { return t; }, true, {}, 5, "0 Adressen angehängt, 5 unverändert"},
        {"a table without its UIDs", "--format=csv", withoutLastColumn, true, {}, 5, "0 Adressen angehängt, 5 unverändert"},
        {"cards into a copy without side files", "--format=vcard3", [](const std::string& t) { return t; }, false, {}, 5,
         "0 Adressen angehängt, 5 unverändert"},
        {"a table with a town edited", "--format=csv",
         [](const std::string& t) {
             std::string e = t;
             e.replace(e.find("Weg 3,Deutschland,10115,Berlin"), 30, "Weg 3,Deutschland,10115,Bonn");
             return e;
         },
         true, {}, 5, "0 Adressen angehängt, 1 aktualisiert, 4 unverändert"},
        {"a table with --append", "--format=csv", [](const std::string& t) { return t; }, true, {"--append"}, 10,
         "5 Adressen angehängt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "a.ADB.uid");
        fixtures::writeAddressFile(dir / "a.ADB", records);
        const Result exported = run({"export", c.format, "a.ADB"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        if (std::string(c.format) == "--format=csv") {
            ASSERT_NE(exported.out.find(",UID\r\n"), std::string::npos) << exported.out;
        }
        writeText(dir / "back.txt", c.change(exported.out));
        if (!c.sideFiles) fs::remove(dir / "a.ADB.uid");
        std::vector<std::string> args{"import"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"back.txt", "a.ADB"});
        const Result r = run(args);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(fixtures::readAddressFile(dir / "a.ADB").size(), c.records);
    }
}

// An import that updates records it knows and appends others is one
// change: a write that fails at its end (the last update) takes back the
// earlier updates and the appended records too, and the message's "nichts
// angehängt" is true of the whole file and of the UIDs.
TEST_F(Cli, AnImportWithUpdatesIsAllOrNothing) {
    fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
    const std::vector<std::string> uids = uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out);
    ASSERT_EQ(uids.size(), 3u);
    const std::string before = readText(dir / "a.ADB");
    writeText(dir / "k.vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:" + uids[0] + "\nN:Neu;Eins;;;\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:3.0\nN:Dazu;Zwei;;;\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:3.0\nUID:" + uids[2] + "\nN:Neu;Drei;;;\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:3.0\nN:Dazu;Vier;;;\nEND:VCARD\n");
    std::string source = (dir / "k.vcf").string(), target = (dir / "a.ADB").string();
    char* argv[] = {source.data(), target.data(), nullptr};
    static int writes, failAt;
    // As it runs: the last write zeroes the journal, the one before it is
    // the last update's.
    writes = 0;
    faults::setHook([](fileops::Op op) { return op == fileops::Op::Write ? (++writes, 0) : 0; });
    testing::internal::CaptureStderr();
    ASSERT_EQ(cli::runImport(2, argv), 1) << testing::internal::GetCapturedStderr();  // 1: records updated
    testing::internal::GetCapturedStderr();
    faults::setHook(nullptr);
    ASSERT_NE(readText(dir / "a.ADB"), before);
    failAt = writes - 1;

    writeText(dir / "a.ADB", before);
    ASSERT_EQ(run({"export", "a.ADB", "/dev/null"}).status, 0);  // the store in step with the file again
    writes = 0;
    faults::setHook([](fileops::Op op) { return op == fileops::Op::Write && ++writes == failAt ? EIO : 0; });
    testing::internal::CaptureStderr();
    const int status = cli::runImport(2, argv);
    const std::string err = testing::internal::GetCapturedStderr();
    faults::setHook(nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(err.ends_with("\nkartolin: " + target + ": Import fehlgeschlagen (Ein-/Ausgabefehler); nichts angehängt\n"))
        << err;
    EXPECT_EQ(readText(dir / "a.ADB"), before);
    EXPECT_FALSE(fs::exists(dir / "a.ADB-journal"));
    EXPECT_EQ(uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out), uids);
}

// Every record has an identity that stays with it: the UID its card
// brought, or one given at its first export; a second import of the export
// updates instead of appending, and a change by a program that knows
// nothing of the identities (records moved, edited, copied) keeps each UID
// with its record and never gives one to two.
TEST_F(Cli, EveryRecordKeepsItsIdentityThroughExportsAndImports) {
    writeText(dir / "in.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:apple-5E1F0C3A\r\nREV:2020-01-02T03:04:05Z\r\nN:Meier;Hans;;;\r\n"
              "END:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:0b5e2a4c-1f0e-4c1b-9d35-6f3c1e2a9b70\r\n"
              "REV:20200102T050405+0200\r\nN:Berg;Eva;;;\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ohne;Uwe;;;\r\nEND:VCARD\r\n");
    const std::time_t start = std::time(nullptr);
    ASSERT_EQ(run({"import", "in.vcf", "a.ADB"}).status, 0);
    const std::string v3 = run({"export", "--format=vcard3", "a.ADB"}).out;
    const std::vector<std::string> uids = uidsOf(v3);
    ASSERT_EQ(uids.size(), 3u);
    EXPECT_EQ(uids[0], "apple-5E1F0C3A");
    EXPECT_EQ(uids[1], "0b5e2a4c-1f0e-4c1b-9d35-6f3c1e2a9b70");
    EXPECT_EQ(uids[2].size(), 36u);
    EXPECT_EQ(uids[2][14], '4');  // a random UID of version 4
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out), uids);
    EXPECT_EQ(uidsOf(run({"export", "a.ADB"}).out),
              (std::vector<std::string>{"apple-5E1F0C3A", "urn:uuid:" + uids[1], "urn:uuid:" + uids[2]}));
    // Each card's REV: the one it brought, else when the store first saw
    // the record; in the two forms.
    const std::vector<std::string> revs = revsOf(v3);
    ASSERT_EQ(revs.size(), 3u);
    EXPECT_EQ(revs[0], "2020-01-02T03:04:05Z");
    EXPECT_EQ(revs[1], "2020-01-02T03:04:05Z");
    EXPECT_EQ(exchange::revTime(revs[2]) >= start && exchange::revTime(revs[2]) <= std::time(nullptr), true)
        << revs[2];
    EXPECT_EQ(revsOf(run({"export", "a.ADB"}).out)[0], "20200102T030405Z");

    // The export imported again changes nothing; with one card changed it
    // updates exactly that record.
    writeText(dir / "e.vcf", v3);
    const std::string before = readText(dir / "a.ADB");
    const Result same = run({"import", "e.vcf", "a.ADB"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err,
              "Karte 1 \"Hans Meier\": unverändert (Satz 1)\nKarte 2 \"Eva Berg\": unverändert (Satz 2)\n"
              "Karte 3 \"Uwe Ohne\": unverändert (Satz 3)\nkartolin: a.ADB: 0 Adressen angehängt, 3 unverändert\n");
    EXPECT_TRUE(readText(dir / "a.ADB") == before);
    std::string edited = v3;
    edited.replace(edited.find("N:Berg;Eva"), 10, "N:Bergen;Eva");
    writeText(dir / "e.vcf", edited);
    const Result updated = run({"import", "e.vcf", "a.ADB"});
    EXPECT_EQ(updated.status, 1);
    EXPECT_NE(updated.err.find("Karte 2 \"Eva Berg\": aktualisiert (Satz 2), vorher: Name \"Berg\"\n"),
              std::string::npos) << updated.err;
    std::vector<AddressRecord> records = fixtures::readAddressFile(dir / "a.ADB");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(fieldText(records[1].name), "Bergen");
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out), uids);
    EXPECT_EQ(revsOf(run({"export", "--format=vcard3", "a.ADB"}).out), revs);

    // --append appends copies; a copy is another record with a UID of its own.
    ASSERT_EQ(run({"import", "--append", "e.vcf", "a.ADB"}).status, 0);
    std::vector<std::string> all = uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), uids);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());

    // A program that knows nothing of the store: the records reversed, one
    // gone, one edited, and the same record twice.
    records = fixtures::readAddressFile(dir / "a.ADB");
    std::vector<AddressRecord> changed = {records[2], records[1], records[0], records[0]};
    std::memcpy(changed[1].ort, "Graz", 5);
    fixtures::writeAddressFile(dir / "a.ADB", changed);
    const std::string changedExport = run({"export", "--format=vcard3", "a.ADB"}).out;
    const std::vector<std::string> after = uidsOf(changedExport);
    ASSERT_EQ(after.size(), 4u);
    // The record edited behind the store's back is new to it now.
    EXPECT_EQ(revsOf(changedExport)[2], revs[0]);
    EXPECT_GE(exchange::revTime(revsOf(changedExport)[1]), start);
    EXPECT_EQ(after[0], uids[2]);
    EXPECT_EQ(after[1], uids[1]);
    EXPECT_EQ(after[2], uids[0]);
    EXPECT_NE(after[3], after[2]);

    // The store goes with the file when it is renamed.
    {
        store::AddressFile file;
        ASSERT_EQ(file.open((dir / "a.ADB").string()), 0);
        ASSERT_EQ(file.rename((dir / "b.ADB").string()), 0);
    }
    EXPECT_FALSE(fs::exists(dir / "a.ADB.uid"));
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "b.ADB"}).out), after);

    // Only the commands that use the store load SQLite.
    EXPECT_EQ(shell("LD_DEBUG=files " + quoted(KARTOLIN) + " search --name=x b.ADB").err.find("libsqlite3"),
              std::string::npos);
    EXPECT_NE(shell("LD_DEBUG=files " + quoted(KARTOLIN) + " export b.ADB").err.find("libsqlite3"), std::string::npos);
}

// A purge takes every record's identity to its new number, also of the
// records edited since the store was last used (as the window saves them:
// in place), which a store matched by content alone would not know moved.
// A purge that does not come through leaves a store that still knows
// every record of the file as it stayed.
TEST_F(Cli, APurgeKeepsTheIdentitiesOfRecordsEditedBeforeIt) {
    const std::vector<Fields> fields = {{"", "Alt", "", "", "", "", "", "", "", 1},
                                        {"", "Berg", "Eva", "", "", "", "", "", "", 0},
                                        {"", "Cord", "", "", "", "", "", "", "", 1},
                                        {"", "Dahl", "Ute", "", "", "", "", "", "", 0},
                                        {"", "Eck", "Max", "", "", "", "", "", "", 0}};
    std::vector<AddressRecord> records;
    for (const Fields& f : fields) records.push_back(fixtures::makeRecord(f));
    fixtures::writeAddressFile(dir / "a.ADB", records);
    const std::vector<std::string> uids = uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out);
    ASSERT_EQ(uids.size(), 5u);
    const std::string path = (dir / "a.ADB").string();
    auto edit = [&](store::AddressFile& file, std::int32_t n, const char* town) {
        AddressRecord r = records[std::size_t(n) - 1];
        std::memcpy(r.ort, town, std::strlen(town) + 1);
        ASSERT_EQ(file.overwrite(n, r), 0);
        records[std::size_t(n) - 1] = r;
    };
    {
        // A purge that fails as its new file is to take the name: the file
        // stays, and so does every identity, the edited records' too.
        store::AddressFile file;
        ASSERT_EQ(file.open(path), 0);
        edit(file, 2, "Graz");
        store::AddressFile::PurgeResult purged;
        {
            Fault fault(fileops::Op::Rename, 1, EIO);
            ASSERT_EQ(file.purge(nullptr, purged), EIO);
        }
        EXPECT_EQ(fixtures::readAddressFile(dir / "a.ADB").size(), 5u);
    }
    EXPECT_EQ(uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out), uids);
    {
        store::AddressFile file;
        ASSERT_EQ(file.open(path), 0);
        edit(file, 4, "Wels");
        edit(file, 5, "Linz");
        store::AddressFile::PurgeResult purged;
        ASSERT_EQ(file.purge(nullptr, purged), 0);
        ASSERT_EQ(purged.kept, 3);
    }
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out),
              (std::vector<std::string>{uids[1], uids[3], uids[4]}));
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out),
              (std::vector<std::string>{uids[1], uids[3], uids[4]}));
}

// Each card of an export: its UID and its text without UID and REV.
std::vector<std::pair<std::string, std::string>> cardsOf(const std::string& vcf) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(vcf);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("BEGIN:VCARD", 0) == 0) out.emplace_back();
        if (out.empty()) continue;
        if (line.rfind("UID:", 0) == 0) out.back().first = line.substr(4, line.find('\r') - 4);
        else if (line.rfind("REV:", 0) != 0) out.back().second += line + "\n";
    }
    return out;
}

// Another program that knows nothing of the store appends records and
// saves others in place, as fast as it can, while exports and imports run
// beside it and it is killed at a random moment.  In every export no UID
// is on two cards, a card whose contents did not change keeps its UID from
// one export to the next, and nothing says SQLite's words.  A file of many
// blocks too: its export writes cards while the store is still being read.
TEST_F(Cli, TheIdentitiesHoldWhileAnotherProgramChangesTheFile) {
    const std::string path = (dir / "a.ADB").string();
    std::srand(unsigned(std::time(nullptr)));
    for (int trial = 0; trial < 24; ++trial) {
        const int size = trial < 20 ? 200 : 3 * 4096 + 50;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(size) + " records");
        std::vector<AddressRecord> records;
        for (int i = 0; i < size; ++i)
            records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "Eva", "", "", "", "Ort", "", "", 0}));
        fixtures::writeAddressFile(dir / "a.ADB", records);
        for (const char* suffix : {".uid", ".uid-wal", ".uid-shm"}) fs::remove(path + suffix);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            store::AddressFile file;
            if (file.open(path) != 0) ::_exit(3);
            for (int k = 0;; ++k) {
                if (k % 3 == 0) {
                    (void)file.append(fixtures::makeRecord({"", "Neu " + std::to_string(k), "", "", "", "", "", "", "", 0}));
                } else {
                    const std::int32_t n = 1 + std::int32_t(std::rand() % std::max(1, file.recordCount()));
                    AddressRecord r{}, before{};
                    if (file.read(n, before) != RECORD_SIZE) continue;
                    r = before;
                    const std::string town = "Zug " + std::to_string(k);
                    std::memset(r.ort, 0, sizeof r.ort);
                    std::memcpy(r.ort, town.data(), town.size());
                    (void)file.overwrite(n, r, &before);
                }
                ::usleep(500);
            }
        }
        std::vector<std::vector<std::pair<std::string, std::string>>> exports;
        const auto look = [&](const Result& r) {
            EXPECT_EQ(r.err.find("SQLite"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("database"), std::string::npos) << r.err;
        };
        const int killAt = std::rand() % 4;
        for (int round = 0; round < 4; ++round) {
            if (round == killAt) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            const Result e = run({"export", "--format=vcard3", "a.ADB"});
            look(e);
            EXPECT_LE(e.status, 1) << e.err;
            exports.push_back(cardsOf(e.out));
            writeText(dir / "e.vcf", e.out);
            // The export imported again beside the other program: each
            // card is its record, unchanged or updated, never a copy; or,
            // where the other program saved a record the import would
            // update, nothing at all, and it says so.
            const Result i = run({"import", "e.vcf", "a.ADB"});
            look(i);
            if (i.status == 2)
                EXPECT_NE(i.err.find("(ein Satz wurde von einem anderen Programm geändert); nichts geändert"),
                          std::string::npos) << i.err;
            else
                EXPECT_NE(i.err.find("kartolin: a.ADB: 0 Adressen angehängt"), std::string::npos) << i.err;
        }
        const Result last = run({"export", "--format=vcard3", "a.ADB"});
        look(last);
        EXPECT_LE(last.status, 1) << last.err;
        exports.push_back(cardsOf(last.out));
        for (std::size_t k = 0; k < exports.size(); ++k) {
            std::vector<std::string> uids;
            for (const auto& [uid, text] : exports[k]) {
                EXPECT_FALSE(uid.empty()) << text;
                uids.push_back(uid);
            }
            std::sort(uids.begin(), uids.end());
            EXPECT_EQ(std::adjacent_find(uids.begin(), uids.end()), uids.end()) << "export " << k;
            if (k == 0) continue;
            const auto& before = exports[k - 1];
            for (std::size_t n = 0; n < std::min(before.size(), exports[k].size()); ++n) {
                if (before[n].second != exports[k][n].second) continue;
                EXPECT_EQ(before[n].first, exports[k][n].first) << "export " << k << ", card " << n + 1;
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// A store of an earlier format is read by its own hashes and written anew
// in the present one: a row per record hashed byte by byte, then a row per
// group of records with their UIDs as text.  The records another program
// reversed keep their UIDs, UUIDs in either case and other texts alike.
// The identity store and its log are the address file's owner's or not
// used: a link under the store's name would have SQLite create a database
// where it points, or add its tables to the owner's other database; another
// user's log would be played into the store.  Neither export nor import
// follows or writes them, and both say why the cards have no UIDs.
TEST_F(Cli, AStoreNotTheOwnersIsNeverFollowedNorWritten) {
    fixtures::writeAddressFile(dir / "b.ADB", sampleRecords());
    ASSERT_EQ(run({"export", "b.ADB", "/dev/null"}).status, 0);  // b.ADB.uid: a database of the owner's
    ASSERT_TRUE(fs::exists(dir / "b.ADB.uid"));
    fs::create_directory(dir / "heim");
    writeText(dir / "k.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:neu-1\r\nN:Neu;Nina;;;\r\nEND:VCARD\r\n");
    struct Case {
        const char* what;
        const char* part;  // what is planted, and where
        const char* to;    // a link's target, or nullptr for another user's file
    } cases[] = {
        {"a link to where no file is", "a.ADB.uid", "heim/neu.db"},
        {"a link to the owner's other database", "a.ADB.uid", "b.ADB.uid"},
        {"another user's log", "a.ADB.uid-wal", nullptr},
        {"another user's store", "a.ADB.uid", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.to == nullptr && ::geteuid() != 0) continue;  // only root makes another user's file
        for (const char* name : {"a.ADB.uid", "a.ADB.uid-wal", "a.ADB.uid-shm"}) fs::remove(dir / name);
        fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
        if (c.to != nullptr) {
            fs::create_symlink(c.to, dir / c.part);
        } else {
            writeText(dir / c.part, "fremd");
            ASSERT_EQ(::chown((dir / c.part).c_str(), 65534, 65534), 0);
        }
        const std::string before = snapshot(), otherDb = readText(dir / "b.ADB.uid");
        const std::string said = "\"" + std::string(c.part) + "\" gehört nicht dem Besitzer der Adressdatei; nicht verwendet";

        const Result exported = run({"export", "--format=vcard3", "a.ADB"});
        EXPECT_EQ(exported.status, 1);
        EXPECT_TRUE(uidsOf(exported.out).empty());
        EXPECT_NE(exported.err.find(said), std::string::npos) << exported.err;
        EXPECT_TRUE(snapshot() == before) << "the folder changed";

        const Result imported = run({"import", "k.vcf", "a.ADB"});
        EXPECT_NE(imported.err.find(said), std::string::npos) << imported.err;
        EXPECT_EQ(fixtures::readAddressFile(dir / "a.ADB").size(), sampleRecords().size() + 1);
        EXPECT_FALSE(fs::exists(dir / "heim/neu.db"));
        EXPECT_EQ(readText(dir / "b.ADB.uid"), otherDb);
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / c.part)));
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir / c.part)), c.to != nullptr);
    }
}

// Each UID stays on one record, whatever another program did to the file
// behind the store: records moved with their twins, a new record where a
// moved one stood, two cards of one UID imported.
TEST_F(Cli, AUidIsNeverOnTwoRecords) {
    const auto rec = [](const char* name) {
        return fixtures::makeRecord({"", name, "Vorname", "", "", "", "Ort", "", "", 0});
    };
    const auto exportUids = [&] { return uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out); };
    struct Case {
        const char* what;
        std::vector<const char*> before, after;
        // For each record after: the records before whose UID it may keep
        // (twins are told apart by nothing), none for a new one.
        std::vector<std::vector<int>> keeps;
    } cases[] = {
        {"twins that both moved", {"A", "D", "D"}, {"X", "A", "D", "D"}, {{}, {0}, {1, 2}, {1, 2}}},
        {"a new record where a moved one stood", {"A", "B"}, {"X", "A", "B"}, {{}, {0}, {1}}},
        {"twins, one of them gone", {"D", "B", "D"}, {"B", "D"}, {{1}, {0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"a.ADB", "a.ADB.uid"}) fs::remove(dir / name);
        std::vector<AddressRecord> before, after;
        for (const char* n : c.before) before.push_back(rec(n));
        for (const char* n : c.after) after.push_back(rec(n));
        fixtures::writeAddressFile(dir / "a.ADB", before);
        const std::vector<std::string> was = exportUids();
        ASSERT_EQ(was.size(), before.size());
        fixtures::writeAddressFile(dir / "a.ADB", after);
        const std::vector<std::string> now = exportUids();
        ASSERT_EQ(now.size(), after.size());
        EXPECT_EQ(std::set<std::string>(now.begin(), now.end()).size(), now.size()) << "a UID on two records";
        for (std::size_t i = 0; i < now.size(); ++i) {
            const auto from = std::find(was.begin(), was.end(), now[i]);
            const int k = from == was.end() ? -1 : int(from - was.begin());
            if (c.keeps[i].empty()) EXPECT_EQ(k, -1) << "record " << i + 1 << " is new";
            else EXPECT_NE(std::find(c.keeps[i].begin(), c.keeps[i].end(), k), c.keeps[i].end()) << "record " << i + 1;
        }
        EXPECT_EQ(exportUids(), now);
    }

    // Two cards of one UID: the second takes it, the first keeps none of it.
    for (const char* name : {"a.ADB", "a.ADB.uid"}) fs::remove(dir / name);
    writeText(dir / "k.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:doppelt\r\nN:Erste;;;;\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:doppelt\r\nN:Zweite;;;;\r\nEND:VCARD\r\n");
    ASSERT_LE(run({"import", "k.vcf", "a.ADB"}).status, 1);
    const std::vector<std::string> uids = exportUids();
    ASSERT_EQ(uids.size(), 2u);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "doppelt"), 1) << uids[0] << " " << uids[1];
    EXPECT_NE(uids[0], uids[1]);
}

// The store keeps no entries for records that are gone: a file cut short
// by another program leaves the store with the groups it still has.
TEST_F(Cli, TheStoreDropsTheGroupsOfRecordsThatAreGone) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 5000; ++i)  // two groups of entries
        records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "", "", "", "", "Ort", "", "", 0}));
    fixtures::writeAddressFile(dir / "a.ADB", records);
    const std::vector<std::string> uids = uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out);
    const std::string groups = "python3 -c \"import sqlite3; db = sqlite3.connect('a.ADB.uid'); "
                               "print(db.execute('SELECT count(*), max(first) FROM grp').fetchone())\"";
    EXPECT_EQ(shell(groups).out, "(2, 4097)\n");
    records.resize(100);
    fixtures::writeAddressFile(dir / "a.ADB", records);
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out),
              std::vector<std::string>(uids.begin(), uids.begin() + 100));
    EXPECT_EQ(shell(groups).out, "(1, 1)\n");
}

// After a purge the records keep their UIDs at their new numbers, also a
// record edited before it and on the export's fast way (the store read
// while the cards go out), and a moved record edited after the purge
// keeps its UID too: the renumbering is written back, not only applied
// once.
TEST_F(Cli, APurgeKeepsTheIdentitiesOfRecordsEditedAfterIt) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 12000; ++i)  // many blocks: the export's fast way
        records.push_back(fixtures::makeRecord(
            {"", "Name " + std::to_string(i), "", "", "", "", "Ort", "", "", std::uint16_t(i % 10 == 0 ? 1 : 0)}));
    fixtures::writeAddressFile(dir / "a.ADB", records);
    const std::vector<std::string> before = uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out);
    ASSERT_EQ(before.size(), records.size());
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (i % 10 != 0) kept.push_back(before[i]);
    // Another program edits a record before the purge: only the purge's
    // note can tell where it went.
    std::strcpy(records[6001].ort, "Vorher");
    fixtures::writeAddressFile(dir / "a.ADB", records);
    {
        store::AddressFile file;
        ASSERT_EQ(file.open((dir / "a.ADB").string()), 0);
        store::AddressFile::PurgeResult result;
        ASSERT_EQ(file.purge(nullptr, result), 0);
    }
    EXPECT_EQ(uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out), kept);
    // Another program edits a moved record.
    std::vector<AddressRecord> now = fixtures::readAddressFile(dir / "a.ADB");
    std::strcpy(now[5000].ort, "Anderswo");
    fixtures::writeAddressFile(dir / "a.ADB", now);
    EXPECT_EQ(uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out), kept);
}

// A small file system of its own (tmpfs, as root): filled up, or made
// read-only, under the test's folder.  Not mounted where the system does
// not allow it.
struct SmallDisk {
    fs::path path;
    bool mounted = false;
    explicit SmallDisk(const fs::path& p) : path(p) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    // Fills what is left, to the last byte.
    void fill() const {
        std::FILE* f = std::fopen((path / "fuellung").c_str(), "wb");
        std::vector<char> block(4096, 'x');
        while (f != nullptr && std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        for (; f != nullptr && std::fputc('x', f) != EOF && std::fflush(f) == 0;) {
        }
        if (f != nullptr) std::fclose(f);
    }
    bool makeReadOnly() const {
        return ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=2m") == 0;
    }
};

// Where the store cannot be written, a reader still gets the UIDs it held,
// without a log made beside it, and is told in German why a UID that was
// new could not be kept; never SQLite's words.
TEST_F(Cli, AStoreThatCannotBeWrittenStillGivesItsUids) {
    std::vector<AddressRecord> records = sampleRecords();
    struct Case {
        const char* what;
        bool full;  // else read-only
        const char* reason;
    } cases[] = {
        {"a full disk", true, "kein Platz auf dem Datenträger"},
        {"a read-only medium", false, "der Datenträger ist schreibgeschützt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk(dir / "klein");
        if (!disk.mounted) GTEST_SKIP() << "no tmpfs to be mounted here";
        fixtures::writeAddressFile(disk.path / "a.ADB", records);
        const std::vector<std::string> uids = uidsOf(run({"export", "--deleted", "--format=vcard3", "klein/a.ADB"}).out);
        ASSERT_EQ(uids.size(), records.size());
        ASSERT_FALSE(fs::exists(disk.path / "a.ADB.uid-wal"));
        const std::string store = readText(disk.path / "a.ADB.uid");
        // One card more, which the store does not know yet.
        std::vector<AddressRecord> more = records;
        more.push_back(fixtures::makeRecord({"", "Neu", "Nina", "", "", "", "", "", "", 0}));
        fixtures::writeAddressFile(disk.path / "a.ADB", more);
        if (c.full) disk.fill();
        else ASSERT_TRUE(disk.makeReadOnly());

        const Result exported = run({"export", "--deleted", "--format=vcard3", "klein/a.ADB"});
        const std::vector<std::string> now = uidsOf(exported.out);
        ASSERT_EQ(now.size(), more.size()) << exported.err;
        EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + std::ptrdiff_t(uids.size())), uids);
        EXPECT_FALSE(now.back().empty());
        EXPECT_EQ(exported.status, 1);
        EXPECT_EQ(exported.err, "kartolin: klein/a.ADB.uid: kann nicht geschrieben werden (" + std::string(c.reason) +
                                    "); die UIDs sind nicht gespeichert\n");
        EXPECT_FALSE(fs::exists(disk.path / "a.ADB.uid-wal"));
        EXPECT_FALSE(fs::exists(disk.path / "a.ADB.uid-shm"));
        EXPECT_EQ(readText(disk.path / "a.ADB.uid"), store);
    }
}

// A store that is no database, or an empty one, is kept aside under a
// name of its own and reported, and a new one takes its place; a store of
// a newer format is not read and never relabelled.
TEST_F(Cli, AStoreThatIsDamagedOrNewerIsReportedNeverUsedSilently) {
    fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
    ASSERT_EQ(run({"export", "a.ADB", "/dev/null"}).status, 0);
    struct Case {
        const char* what;
        std::string store;
        const char* said;  // behind "kartolin: a.ADB.uid: "
        const char* keptAs;
    } cases[] = {
        {"no database", std::string(5000, 'G'), "beschädigt; als \"a.ADB.uid.defekt\" aufbewahrt", "a.ADB.uid.defekt"},
        {"no database, again", "Datenmüll", "beschädigt; als \"a.ADB.uid.defekt.1\" aufbewahrt", "a.ADB.uid.defekt.1"},
        {"empty", "", "leer; als \"a.ADB.uid.defekt.2\" aufbewahrt", "a.ADB.uid.defekt.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(dir / "a.ADB.uid", c.store);
        const Result r = run({"export", "--deleted", "--format=vcard3", "a.ADB"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kartolin: a.ADB.uid: " + std::string(c.said) + ", die UIDs werden neu zugeordnet\n");
        EXPECT_EQ(readText(dir / c.keptAs), c.store);
        const std::vector<std::string> given = uidsOf(r.out);
        EXPECT_EQ(given.size(), sampleRecords().size());
        // The new store keeps what it gave.
        const Result next = run({"export", "--deleted", "--format=vcard3", "a.ADB"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(uidsOf(next.out), given);
    }

    ASSERT_EQ(shell("python3 -c \"import sqlite3; db = sqlite3.connect('a.ADB.uid'); "
                    "db.execute('PRAGMA user_version=99'); db.commit()\"")
                  .status,
              0);
    const std::string newer = readText(dir / "a.ADB.uid");
    const Result r = run({"export", "--deleted", "--format=vcard3", "a.ADB"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kartolin: a.ADB.uid: hat ein neueres Format (Version 99) als dieses Programm; nicht verwendet; "
                     "die Karten gehen ohne UID hinaus\n");
    EXPECT_TRUE(uidsOf(r.out).empty());
    EXPECT_EQ(readText(dir / "a.ADB.uid"), newer);
}

// An import takes the identity store's lock only around its writes, after
// the file's lock: while it reads its cards (here from a pipe that stays
// open) another program may write the store; a store transaction held from
// the first card on would make that one wait and fail.
TEST_F(Cli, AnImportHoldsNoStoreTransactionWhileItReadsItsSource) {
    fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
    ASSERT_EQ(run({"export", "a.ADB", "/dev/null"}).status, 0);
    ASSERT_EQ(::mkfifo((dir / "quelle").c_str(), 0600), 0);
    fixtures::Process import({"/bin/sh", "-c", quoted(KARTOLIN) + " import - a.ADB < quelle"}, {.cwd = dir});
    ASSERT_TRUE(import.started());
    const int fd = ::open((dir / "quelle").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string cards;
    for (int i = 0; i < 5000; ++i)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Karte " + std::to_string(i) + ";Anna;;;\r\nEND:VCARD\r\n";
    // Written whole only once the import has read all but a pipe's worth:
    // it is past its look at the store and reading cards.
    for (std::size_t done = 0; done < cards.size();) {
        const ssize_t n = ::write(fd, cards.data() + done, cards.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += std::size_t(n);
    }
    const Result other = shell("python3 -c \"import sqlite3; db = sqlite3.connect('a.ADB.uid', timeout=0); "
                               "db.execute('BEGIN IMMEDIATE'); print('frei')\"");
    EXPECT_EQ(other.out, "frei\n") << other.err;
    ::close(fd);
    ASSERT_TRUE(import.waitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(import.status()) && WEXITSTATUS(import.status()) == 0) << import.status();
    EXPECT_EQ(fixtures::readAddressFile(dir / "a.ADB").size(), sampleRecords().size() + 5000);
}

// An export holds no lock of the store while it writes its cards: with
// its output a pipe nobody reads on, another program may write the store.
TEST_F(Cli, AnExportWaitingOnItsOutputHoldsNoOneUp) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 20000; ++i)  // many blocks: the store is read while the cards go out
        records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "", "", "", "", "Ort", "", "", 0}));
    fixtures::writeAddressFile(dir / "a.ADB", records);
    const std::vector<std::string> uids = uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out);
    ASSERT_EQ(uids.size(), records.size());
    fixtures::Process exporter({KARTOLIN, "export", "--format=vcard3", "a.ADB"}, {.pipeStdout = true, .cwd = dir});
    ASSERT_TRUE(exporter.started());
    // Its first card is out: it is writing, and the pipe soon full.
    ASSERT_NE(exporter.readOutput(std::chrono::seconds(20), "END:VCARD").find("END:VCARD"), std::string::npos);
    const Result other = shell("python3 -c \"import sqlite3; db = sqlite3.connect('a.ADB.uid', timeout=0); "
                               "db.execute('BEGIN IMMEDIATE'); print('frei')\"");
    EXPECT_EQ(other.out, "frei\n") << other.err;
    exporter.readOutput(std::chrono::seconds(60));
    ASSERT_TRUE(exporter.waitFor(std::chrono::seconds(20)));
    EXPECT_EQ(exporter.status(), 0);
    EXPECT_EQ(uidsOf(exporter.output()), uids);
}

TEST_F(Cli, AStoreOfAnEarlierFormatKeepsEveryUid) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 5000; ++i)  // more than one group of records
        records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "", "", "", "", "Ort", "", "", 0}));
    fixtures::writeAddressFile(dir / "a.ADB", records);
    // The store of rows, for the records in reverse.
    const char* rows =
        "import sqlite3, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "db = sqlite3.connect(sys.argv[1] + '.uid')\n"
        "db.execute('CREATE TABLE record(n INTEGER PRIMARY KEY, uid TEXT NOT NULL, hash INTEGER NOT NULL)')\n"
        "n = len(d) // 304\n"
        "def uid(k): return 'uid-%d' % k if k % 3 == 0 else ('0000%04d-0000-4000-8000-00000000' + ('abcd' if k % 3 == 1 else 'ABCD')) % k\n"
        "for i in range(n):\n"
        "    h = 0xcbf29ce484222325\n"
        "    for b in d[(n - 1 - i) * 304:(n - i) * 304]: h = ((h ^ b) * 0x100000001b3) % (1 << 64)\n"
        "    db.execute('INSERT INTO record VALUES(?, ?, ?)', (i + 1, uid(n - 1 - i), h - (1 << 64) if h >= 1 << 63 else h))\n"
        "db.commit()\n";
    // The present store rewritten as the groups of texts were written.
    const char* groups =
        "import sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1] + '.uid')\n"
        "def leb(n):\n"
        "    out = b''\n"
        "    while n >= 0x80: out += bytes([(n & 0x7F) | 0x80]); n >>= 7\n"
        "    return out + bytes([n])\n"
        "for first, uids in db.execute('SELECT first, uids FROM grp').fetchall():\n"
        "    p, out = 0, b''\n"
        "    while p < len(uids):\n"
        "        kind = uids[p]; p += 1\n"
        "        if kind in (1, 2):\n"
        "            h = uids[p:p + 16].hex(); p += 16\n"
        "            t = '-'.join([h[:8], h[8:12], h[12:16], h[16:20], h[20:]])\n"
        "            t = t.upper() if kind == 2 else t\n"
        "        elif kind == 3:\n"
        "            n = s = 0\n"
        "            while True:\n"
        "                b = uids[p]; p += 1; n |= (b & 0x7F) << s; s += 7\n"
        "                if b < 0x80: break\n"
        "            t = uids[p:p + n].decode(); p += n\n"
        "        else: t = ''\n"
        "        out += leb(len(t)) + t.encode()\n"
        "    db.execute('UPDATE grp SET uids = ? WHERE first = ?', (out, first))\n"
        "db.execute('ALTER TABLE grp DROP COLUMN seen')\n"
        "db.execute('DROP TABLE purge')\n"
        "db.execute('PRAGMA user_version=2')\n"
        "db.commit()\n";
    writeText(dir / "rows.py", rows);
    writeText(dir / "groups.py", groups);
    ASSERT_EQ(shell("python3 rows.py a.ADB").status, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, i % 3 == 1 ? "0000%04d-0000-4000-8000-00000000abcd" : "0000%04d-0000-4000-8000-00000000ABCD", i);
        expected.push_back(i % 3 == 0 ? "uid-" + std::to_string(i) : std::string(uuid));
    }
    const std::string format = "python3 -c \"import sqlite3; db = sqlite3.connect('a.ADB.uid'); "
                               "print(db.execute('PRAGMA user_version').fetchone()[0], "
                               "sorted(r[0] for r in db.execute('SELECT name FROM sqlite_master')))\"";
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out), expected);
    EXPECT_EQ(shell(format).out, "3 ['grp', 'purge']\n");
    // The groups of texts, for the records in reverse.
    ASSERT_EQ(shell("python3 groups.py a.ADB").status, 0);
    EXPECT_EQ(shell(format).out, "2 ['grp']\n");
    std::reverse(records.begin(), records.end());
    std::reverse(expected.begin(), expected.end());
    fixtures::writeAddressFile(dir / "a.ADB", records);
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out), expected);
    EXPECT_EQ(shell(format).out, "3 ['grp', 'purge']\n");
    EXPECT_EQ(uidsOf(run({"export", "--format=vcard3", "a.ADB"}).out), expected);
}

// A store damaged outside the program: a group whose UIDs break off, one
// with an unknown kind, one at a place no group starts.  Those groups are
// left out (their records get new UIDs, once), every other record keeps its
// UID (also one kept as text), no UID is on two records, and the store
// reads whole again.
TEST_F(Cli, ADamagedGroupOfTheStoreCostsOnlyItsOwnUids) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 4 * 4096 + 100; ++i)
        records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "", "", "", "", "Ort", "", "", 0}));
    fixtures::writeAddressFile(dir / "a.ADB", records);
    std::vector<std::string> before = uidsOf(run({"export", "a.ADB"}).out);
    ASSERT_EQ(before.size(), records.size());
    writeText(dir / "damage.py",
              "import sqlite3\n"
              "db = sqlite3.connect('a.ADB.uid')\n"
              "u = db.execute('SELECT uids FROM grp WHERE first = 4097').fetchone()[0]\n"
              "db.execute('UPDATE grp SET uids = ? WHERE first = 4097', (u[:len(u) // 2],))\n"
              "u = db.execute('SELECT uids FROM grp WHERE first = 12289').fetchone()[0]\n"
              "db.execute('UPDATE grp SET uids = ? WHERE first = 12289', (u[:17 * 100] + bytes([9]) + u[17 * 100 + 1:],))\n"
              "db.execute('UPDATE grp SET first = 16390 WHERE first = 16385')\n"
              "u = db.execute('SELECT uids FROM grp WHERE first = 1').fetchone()[0]\n"
              "t = b''.join(bytes([3, len(b'text-%d' % k)]) + b'text-%d' % k for k in range(10))\n"
              "db.execute('UPDATE grp SET uids = ? WHERE first = 1', (t + u[17 * 10:],))\n"
              "db.commit()\n");
    ASSERT_EQ(shell("python3 damage.py").status, 0);
    // UIDs that are no UUIDs, kept as text.
    for (int k = 0; k < 10; ++k) before[std::size_t(k)] = "text-" + std::to_string(k);
    const Result again = run({"export", "a.ADB"});
    EXPECT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> after = uidsOf(again.out);
    ASSERT_EQ(after.size(), records.size());
    const auto lost = [](std::size_t i) {
        return (i >= 4096 && i < 2 * 4096) || (i >= 3 * 4096);
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (lost(i)) EXPECT_NE(after[i], before[i]) << "record " << i + 1;
        else EXPECT_EQ(after[i], before[i]) << "record " << i + 1;
    }
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), after.size());
    EXPECT_EQ(uidsOf(run({"export", "a.ADB"}).out), after);
}

// A file of many blocks: its export writes the cards of the records the
// store knows where they stand while the store is still being read, and
// the rest once it is in step.  Whatever changed behind the store's back,
// and wherever in the file, each record keeps its UID as the store in
// step gives it, the next export repeats them, and no UID is on two cards.
TEST_F(Cli, AnExportWhileTheStoreIsReadGivesTheUidsOfTheStoreInStep) {
    constexpr int RECORDS = 3 * 4096 + 100;
    const auto name = [](int i) { return "Name " + std::to_string(i); };
    std::vector<AddressRecord> records;
    for (int i = 0; i < RECORDS; ++i) records.push_back(fixtures::makeRecord({"", name(i), "", "", "", "", "Ort", "", "", 0}));
    const fs::path file = dir / "a.ADB";
    using Uids = std::vector<std::string>;
    const struct {
        const char* what;
        // Changes the records behind the store's back; gives the UIDs
        // expected from those before (an empty one: a new UID).
        std::function<Uids(std::vector<AddressRecord>&, const Uids&)> change;
    } cases[] = {
        {"unchanged", [](std::vector<AddressRecord>&, const Uids& u) { return u; }},
        {"edited in place in the last block",
         [](std::vector<AddressRecord>& r, const Uids& u) {
             r[RECORDS - 7].ort[0] = 'X';
             return u;
         }},
        {"two records swapped across blocks",
         [](std::vector<AddressRecord>& r, const Uids& u) {
             std::swap(r[5], r[9000]);
             Uids e = u;
             std::swap(e[5], e[9000]);
             return e;
         }},
        {"a hundred records cut out near the start (another program's purge)",
         [](std::vector<AddressRecord>& r, const Uids& u) {
             r.erase(r.begin() + 100, r.begin() + 200);
             Uids e = u;
             e.erase(e.begin() + 100, e.begin() + 200);
             return e;
         }},
        {"records appended, copies of others",
         [](std::vector<AddressRecord>& r, const Uids& u) {
             Uids e = u;
             for (int i = 0; i < 30; ++i) {
                 r.push_back(r[std::size_t(i)]);
                 e.push_back("");
             }
             return e;
         }},
        {"the file cut short in its second block",
         [](std::vector<AddressRecord>& r, const Uids& u) {
             r.resize(5000);
             return Uids(u.begin(), u.begin() + 5000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", ".uid", ".uid-wal", ".uid-shm"}) fs::remove(file.string() + suffix);
        std::vector<AddressRecord> now = records;
        fixtures::writeAddressFile(file, now);
        const Uids before = uidsOf(run({"export", "a.ADB"}).out);
        ASSERT_EQ(before.size(), records.size());
        const Uids expected = c.change(now, before);
        fixtures::writeAddressFile(file, now);
        const Result r = run({"export", "a.ADB"});
        EXPECT_EQ(r.status, 0) << r.err;
        const Uids after = uidsOf(r.out);
        ASSERT_EQ(after.size(), expected.size());
        const std::set<std::string> old(before.begin(), before.end());
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (expected[i].empty()) EXPECT_EQ(old.count(after[i]), 0u) << "card " << i + 1;
            else EXPECT_EQ(after[i], expected[i]) << "card " << i + 1;
        }
        EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), after.size());
        EXPECT_EQ(uidsOf(run({"export", "a.ADB"}).out), after);
    }
}

// khard (Debian's package) lists every card of a 3.0 export, one card per
// file in its address book's folder: it refuses a card without a UID.
TEST_F(Cli, KhardListsEveryCardOfTheExport) {
    if (std::system("command -v khard >/dev/null") != 0) GTEST_SKIP() << "no khard";
    std::vector<AddressRecord> records = sampleRecords();
    records.push_back(fixtures::makeRecord({"", "", "", "Werkstr. 9", "D", "70173", "Stuttgart", "", "Firma: ACME"}));
    fixtures::writeAddressFile(dir / "t.ADB", records);
    const std::string v3 = run({"export", "--format=vcard3", "t.ADB"}).out;
    fs::create_directories(dir / "buch");
    int n = 0;
    for (std::size_t start = 0, end; (end = v3.find("END:VCARD\r\n", start)) != std::string::npos; start = end + 11)
        writeText(dir / "buch" / ("karte" + std::to_string(++n) + ".vcf"), v3.substr(start, end + 11 - start));
    ASSERT_EQ(n, 3);  // the deleted record is not exported
    writeText(dir / "khard.conf", "[addressbooks]\n[[buch]]\npath = " + (dir / "buch").string() +
                                      "\n[general]\ndefault_action = list\n");
    const Result listed = shell("khard -c khard.conf list --parsable");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    for (const char* name : {"Hans Meier", "Eva Obermeier", "ACME"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << "\n" << listed.out;
}

TEST_F(Cli, SearchPrintsEveryHitAsTheHitListsLine) {
    std::vector<AddressRecord> records = {
        fixtures::makeRecord({"", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234", ""}),
        fixtures::makeRecord({"", "Obermeier", "", "", "", "", "Graz", "", ""}),
        fixtures::makeRecord({"", "Schmeidler", "", "", "", "", "", "", "", 1}),
        fixtures::makeRecord({"", "Müller", "", "", "", "", "Wien", "", ""}),
        fixtures::makeRecord({"", "MÜLLER", "", "", "", "", "", "", ""}),
        fixtures::makeRecord({"", "MüLLER", "", "", "", "", "", "", "", 256}),
    };
    for (int i = 0; i < 150; ++i)
        records.push_back(fixtures::makeRecord({"", "Zahl " + std::to_string(i), "", "", "", "", "Berlin", "", ""}));
    fixtures::writeAddressFile(dir / "s.ADB", records);
    std::string berlin;
    for (int i = 0; i < 150; ++i) berlin += std::to_string(7 + i) + "\tZahl " + std::to_string(i) + ", Berlin,\n";

    const struct {
        std::vector<std::string> criteria;
        std::string out;
        int status;
    } cases[] = {
        {{"--name=mei"}, "1\tMeier,Hans,Hauptstr. 5,A-1234 Wien,01 234\n2\tObermeier, Graz,\n", 0},
        {{"--name=mei", "--deleted"},
         "1\tMeier,Hans,Hauptstr. 5,A-1234 Wien,01 234\n2\tObermeier, Graz,\n3\tSchmeidler, \n", 0},
        {{"--name=müller"}, "4\tMüller, Wien,\n6\tMüLLER, \n", 0},
        {{"--name=mei", "--ort=WIEN"}, "1\tMeier,Hans,Hauptstr. 5,A-1234 Wien,01 234\n", 0},
        {{"--name=niemand"}, "", 1},
        {{"--name=niemand", "--count"}, "0\n", 1},
        {{"--ort=Berlin"}, berlin, 0},
        {{"--ort=Berlin", "--count"}, "150\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criteria[0] + (c.criteria.size() > 1 ? " " + c.criteria[1] : ""));
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.criteria.begin(), c.criteria.end());
        args.push_back("s.ADB");
        const Result r = run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }

    // A file of many blocks, read on several threads: the hits still come
    // in the records' order, each once, up to the last record; also when
    // the file is read from the disk (its first blocks on one thread, the
    // rest on several).
    std::vector<AddressRecord> many;
    std::string lines;
    std::int64_t hits = 0;
    constexpr int MANY = 17 * 2048 + 7;
    for (int i = 0; i < MANY; ++i) {
        const bool hit = i % 7 == 0 || i == MANY - 1;
        many.push_back(fixtures::makeRecord(
            {"", "Nr " + std::to_string(i), "", "", "", "", hit ? "Köln" : "Bonn", "", "", std::uint16_t(i % 35 == 0 ? 1 : 0)}));
        if (hit && i % 35 != 0) {
            lines += std::to_string(i + 1) + "\tNr " + std::to_string(i) + ", Köln,\n";
            ++hits;
        }
    }
    fixtures::writeAddressFile(dir / "many.ADB", many);
    EXPECT_EQ(run({"search", "--ort=köln", "many.ADB"}).out, lines);
    EXPECT_EQ(run({"search", "--ort=köln", "--count", "many.ADB"}).out, std::to_string(hits) + "\n");
    // Dropped from the page cache, the file is read from the disk.
    const auto dropFromCache = [&](bool& dropped) {
        const int fd = ::open((dir / "many.ADB").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fsync(fd), 0);
        ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        dropped = !startIsCached(fd, 4096);
        ::close(fd);
    };
    bool dropped = false;
    dropFromCache(dropped);
    // A file system that keeps its files in memory cannot drop them.
    if (!dropped) GTEST_SKIP() << "the page cache keeps the file: its reading from the disk is not tried";
    EXPECT_EQ(run({"search", "--ort=köln", "many.ADB"}).out, lines);
    dropFromCache(dropped);
    EXPECT_EQ(run({"search", "--ort=köln", "--count", "many.ADB"}).out, std::to_string(hits) + "\n");
}

// check reads the identity store too: a store that would cost the records
// their UIDs, or hands one UID to two records, or is another file's, is a
// finding; the store is left as it is, without a log made beside it.
TEST_F(Cli, CheckFindsWhatIsWrongWithTheStore) {
    std::vector<AddressRecord> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(fixtures::makeRecord({"", "Andere " + std::to_string(i), "", "", "", "", "", "", "", 0}));
    fixtures::writeAddressFile(dir / "b.ADB", others);
    ASSERT_EQ(run({"export", "b.ADB", "/dev/null"}).status, 0);
    const auto python = [&](const std::string& code) {
        ASSERT_EQ(shell("python3 -c \"import sqlite3; db = sqlite3.connect('a.ADB.uid'); " + code + "; db.commit()\"")
                      .status,
                  0);
    };
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* finding;  // behind "a.ADB.uid: ", or nullptr: none
        bool firstOnAll = false;  // the first record's UID on every record
    } cases[] = {
        {"sound (control)", [] {}, nullptr},
        {"no database", [&] { writeText(dir / "a.ADB.uid", std::string(3000, 'G')); },
         "kann nicht gelesen werden (beschädigt oder keine UID-Datei)"},
        {"a damaged group", [&] { python("db.execute('UPDATE grp SET uids = x\\'09\\'')"); },
         "1 Gruppe von Einträgen beschädigt: ihre Sätze bekommen neue UIDs"},
        {"one UID on three records",
         [&] {
             python("u = db.execute('SELECT uids FROM grp').fetchone()[0]; "
                    "db.execute('UPDATE grp SET uids = ?', (u[:17] * 3,))");
         },
         nullptr, true},
        {"another file's",
         [&] { fs::copy_file(dir / "b.ADB.uid", dir / "a.ADB.uid", fs::copy_options::overwrite_existing); },
         "gehört offenbar zu einer anderen Datei: keiner ihrer Einträge passt zu einem Satz"},
        {"a newer format", [&] { python("db.execute('PRAGMA user_version=7')"); },
         "hat ein neueres Format (Version 7) als dieses Programm; nicht verwendet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"a.ADB", "a.ADB.uid"}) fs::remove(dir / name);
        fixtures::writeAddressFile(dir / "a.ADB", sampleRecords());
        const std::vector<std::string> uids = uidsOf(run({"export", "--deleted", "--format=vcard3", "a.ADB"}).out);
        ASSERT_EQ(uids.size(), 3u);
        c.spoil();
        const std::string store = readText(dir / "a.ADB.uid");
        const Result r = run({"check", "a.ADB"});
        std::string expected = "a.ADB: 3 Datensätze, davon 1 als gelöscht markiert\n";
        if (c.finding != nullptr) expected += "a.ADB.uid: " + std::string(c.finding) + "\n";
        for (const char* other : {"2", "3"})
            if (c.firstOnAll)
                expected += "a.ADB.uid: die UID \"" + uids[0] + "\" steht bei Satz 1 und bei Satz " + other + "\n";
        const bool sound = c.finding == nullptr && !c.firstOnAll;
        EXPECT_EQ(r.out, expected + (sound ? "Die Datei ist in Ordnung.\n" : ""));
        EXPECT_EQ(r.status, sound ? 0 : 1);
        EXPECT_EQ(readText(dir / "a.ADB.uid"), store);
        EXPECT_FALSE(fs::exists(dir / "a.ADB.uid-wal"));
        EXPECT_FALSE(fs::exists(dir / "a.ADB.uid-shm"));
    }
}

// A card's control characters never reach a terminal: the import leaves
// them out of the record and says so (the remark's line break stays), and a
// record that holds them (written by another program) is listed by search,
// on a real terminal, with each as \xHH.
TEST_F(Cli, ACardsControlCharactersNeverReachTheTerminal) {
    writeText(dir / "k.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Fremd\x1b]0\\;Titel\x07\x1b[2J;Eva;;;\r\n"
                             "ADR:;;Weg 1;Ort\x1b[1A;;12345;D\r\nNOTE:Zeile 1\\nZeile 2\r\nEND:VCARD\r\n");
    const Result imported = run({"import", "k.vcf", "a.ADB"});
    EXPECT_EQ(imported.status, 1) << imported.err;
    EXPECT_NE(imported.err.find(": Name: 3 Steuerzeichen weggelassen\n"), std::string::npos) << imported.err;
    EXPECT_NE(imported.err.find(": Ort: 1 Steuerzeichen weggelassen\n"), std::string::npos) << imported.err;
    const std::vector<AddressRecord> stored = fixtures::readAddressFile(dir / "a.ADB");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(describe(stored[0]), "|Fremd]0;Titel[2J|Eva|Weg 1|D|12345|Ort[1A||Zeile 1\r\nZeile 2|0");

    std::vector<AddressRecord> raw = {
        fixtures::makeRecord({"", "Böse\x1b]0;Titel\x07\x1b[2J", "Eva", "", "", "", "Ort\r\n2\tFalsch", "", "", 0})};
    raw[0].ort[3] = '\x81';  // an unassigned byte: a C1 control once converted
    fixtures::writeAddressFile(dir / "b.ADB", raw);
    const Result listed = shell("/usr/bin/python3 " + quoted(KARTOLIN_SOURCE_DIR "/tests/support/on_terminal.py") +
                                " -- " + quoted(KARTOLIN) + " search --name=böse b.ADB");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(listed.out.find('\x07'), std::string::npos);
    EXPECT_EQ(listed.out.find("\xc2\x81"), std::string::npos);
    EXPECT_NE(listed.out.find("Böse\\x1b]0;Titel\\x07\\x1b[2J"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Ort\\x81\\x0a2\\x09Falsch"), std::string::npos) << listed.out;

    // A file's name in check's finding of its damaged journal, likewise.
    const fs::path named = dir / "c\x1b[2J.ADB";
    fixtures::writeAddressFile(named, {fixtures::makeRecord(fixtures::sampleAddress())});
    {
        store::AddressFile f;
        ASSERT_EQ(f.open(named.string()), 0);
        store::Journal journal(f.fd(), named.string());
        const AddressRecord old = fixtures::makeRecord(fixtures::sampleAddress());
        ASSERT_EQ(journal.begin(RECORD_SIZE, 0, &old, RECORD_SIZE, &old, RECORD_SIZE, RECORD_SIZE), 0);
    }
    fs::resize_file(named.string() + "-journal", 100);
    const Result checked = run({"check", named.filename().string()});
    EXPECT_EQ(checked.out.find('\x1b'), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("\"c\\x1b[2J.ADB-journal\" (es wird nicht angewandt)"), std::string::npos) << checked.out;
}

TEST_F(Cli, CheckReportsAndChangesNothing) {
    fixtures::writeAddressFile(dir / "gut.ADB", sampleRecords());
    const Result sound = run({"check", "gut.ADB"});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out, "gut.ADB: 3 Datensätze, davon 1 als gelöscht markiert\nDie Datei ist in Ordnung.\n");

    std::vector<AddressRecord> records = sampleRecords();
    std::memset(records[1].name, 'x', sizeof records[1].name);
    std::memset(records[1].land, 'D', sizeof records[1].land);
    records[2].geloescht = 256;
    std::vector<unsigned char> bytes = fixtures::bytesOf(records);
    bytes.insert(bytes.end(), 10, 0);
    fixtures::writeBytes(dir / "alt.ADB", bytes);
    const Result damaged = run({"check", "alt.ADB"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out,
              "alt.ADB: 3 Datensätze, davon 1 als gelöscht markiert\n"
              "Satz 2: Feld Name ohne abschließendes NUL\n"
              "Satz 2: Feld Land ohne abschließendes NUL\n"
              "Satz 3: Löschkennzeichen 256 (weder 0 noch 1, gilt als nicht gelöscht)\n"
              "Unvollständiger Rest am Ende: 10 Bytes hinter Satz 3 (kein ganzer Satz)\n");
    EXPECT_EQ(fixtures::readBytes(dir / "alt.ADB"), bytes);

    // What a power loss leaves: records of zero bytes behind the last one
    // written (a zero record inside the file is a card), and a journal of a
    // change it interrupted, which the check shows and leaves in place.
    std::vector<AddressRecord> powerLoss = sampleRecords();
    powerLoss.insert(powerLoss.begin() + 1, AddressRecord{});
    powerLoss.push_back(AddressRecord{});
    powerLoss.push_back(AddressRecord{});
    fixtures::writeAddressFile(dir / "strom.ADB", powerLoss);
    {
        store::AddressFile f;
        ASSERT_EQ(f.open((dir / "strom.ADB").string()), 0);
        store::Journal journal(f.fd(), f.path());
        ASSERT_EQ(journal.begin(f.size(), 0, &powerLoss[0], sizeof powerLoss[0]), 0);
    }
    const std::vector<unsigned char> journal = fixtures::readBytes(dir / "strom.ADB-journal");
    const Result lost = run({"check", "strom.ADB"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out,
              "strom.ADB: 6 Datensätze, davon 1 als gelöscht markiert\n"
              "Sätze 5 bis 6 am Ende bestehen nur aus Nullbytes (verdächtig: ein Rest eines unterbrochenen "
              "Anhängens?)\n"
              "Neben der Datei liegt ein Änderungsprotokoll: eine unterbrochene Änderung liegt vor (das nächste "
              "Öffnen zum Schreiben nimmt sie zurück)\n");
    EXPECT_EQ(fixtures::readBytes(dir / "strom.ADB-journal"), journal);
}

// The check reads a large file in blocks: every field is tested to its last
// byte (a NUL there is sound, none at all is a finding), and a finding is
// named by its record's number wherever in a block it lies.
TEST_F(Cli, CheckFindsEveryFieldWithoutItsNulInALargeFile) {
    std::vector<AddressRecord> records(5000, sampleRecords()[0]);
    auto fill = [](char* field, std::size_t width, bool nulAtEnd) {
        std::memset(field, 'x', width);
        if (nulAtEnd) field[width - 1] = '\0';
    };
    AddressRecord& full = records[2999];  // every field to its last byte, NULs there
#define FULL(f) fill(full.f, sizeof full.f, true)
    FULL(anrede), FULL(name), FULL(vorname), FULL(strasse), FULL(land), FULL(plz), FULL(ort), FULL(telefon),
        FULL(bemerkung);
#undef FULL
    fill(records[2047].telefon, sizeof records[2047].telefon, false);
    fill(records[2048].bemerkung, sizeof records[2048].bemerkung, false);
    fill(records[4096].anrede, sizeof records[4096].anrede, false);
    records[4096].name[0] = '\0';  // the byte behind Anrede is a NUL, but not Anrede's
    fill(records[4096].ort, sizeof records[4096].ort, false);
    records[4096].geloescht = 2;
    fixtures::writeAddressFile(dir / "gross.ADB", records);
    const Result r = run({"check", "gross.ADB"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "gross.ADB: 5000 Datensätze, davon 0 als gelöscht markiert\n"
              "Satz 2048: Feld Telefon ohne abschließendes NUL\n"
              "Satz 2049: Feld Bemerkung ohne abschließendes NUL\n"
              "Satz 4097: Feld Anrede ohne abschließendes NUL\n"
              "Satz 4097: Feld Ort ohne abschließendes NUL\n"
              "Satz 4097: Löschkennzeichen 2 (weder 0 noch 1, gilt als nicht gelöscht)\n");
}

// A large file is read and written in blocks, several at once: the cards
// come out in the records' order, each as the writer of one card makes it,
// wherever a block begins or ends, with the identities the store keeps; a
// file of one record the same.
TEST_F(Cli, ExportWritesEveryBlockInTheRecordsOrder) {
    // Plain and escaped text, umlauts, line breaks (CR LF in a one-line field
    // of an old file too), lines folded, labelled remark lines, records
    // without a name.
    const auto card = [](int i, std::uint16_t mark) {
        const std::string n = std::to_string(i);
        const std::string remarks[] = {"Zeile " + n + "\r\nE-Mail (privat): a" + n + "@b.de", "€ \\ " + n,
                                       "Bemerkung " + n + std::string(70, 'x') + "äöü\r\nzweite\rdritte; mit, Zeichen"};
        return fixtures::makeRecord({i % 3 == 0 ? "Frau" : "Herrn", i % 11 == 0 ? "" : "Müller-" + n,
                                     i % 5 == 0 || i % 11 == 0 ? "" : "Jürgen", i % 2 == 0 ? "Weg\r\n" + n : "Weg; " + n,
                                     i % 4 == 0 ? "CH" : "D", n, i % 2 == 0 ? "Köln" : "Köln, \"Süd\"", "0221 " + n,
                                     remarks[i % 3], mark});
    };
    for (const int count : {1, 2049, 9000}) {
        const std::vector<AddressRecord> records = fixtures::mixedRecords(count, card, nullptr);
        fixtures::writeAddressFile(dir / "t.ADB", records);
        const struct {
            std::vector<std::string> options;
            ops::ExportFormat format;
            bool withDeleted, ansi;
        } cases[] = {
            {{"--format=vcard"}, ops::ExportFormat::VCard4, false, false},
            {{"--format=vcard3", "--deleted"}, ops::ExportFormat::VCard3, true, false},
            {{"--format=csv"}, ops::ExportFormat::Csv, false, false},
            {{"--format=csv", "--deleted", "--encoding=windows-1252"}, ops::ExportFormat::Csv, true, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(count) + " records, " + c.options.back());
            std::vector<std::string> args{"export"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("t.ADB");
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;

            store::AddressFile file;
            ASSERT_EQ(file.openReadOnly((dir / "t.ADB").string()), 0);
            store::IdentityStore ids;
            ASSERT_EQ(ids.open((dir / "t.ADB").string()), 0);
            ASSERT_EQ(ids.reconcile(file, false), 0);
            std::string expected = c.format == ops::ExportFormat::Csv ? exchange::csvHeader(c.withDeleted) : "";
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (isDeleted(records[i]) && !c.withDeleted) continue;
                exchange::Card k = exchange::cardFromRecord(records[i]);
                k.uid = ids.uid(static_cast<std::int32_t>(i + 1));
                ASSERT_EQ(k.uid.size(), 36u);
                if (c.format == ops::ExportFormat::Csv) {
                    expected += exchange::csvLine(k, c.withDeleted);
                } else {
                    // The time the store first saw the record, as REV.
                    k.rev = ids.seen(static_cast<std::int32_t>(i + 1));
                    ASSERT_GT(k.rev, 0);
                    expected += exchange::writeVCard(k, c.format == ops::ExportFormat::VCard4
                                                            ? exchange::VCardVersion::V4
                                                            : exchange::VCardVersion::V3);
                }
            }
            if (ids.isOpen()) ids.rollback();
            if (c.ansi) expected = exchange::windows1252FromUtf8(expected);
            EXPECT_TRUE(r.out == expected) << "the output differs from byte "
                                           << std::mismatch(r.out.begin(), r.out.end(), expected.begin(),
                                                            expected.end()).first - r.out.begin();
        }
    }
}

// Blocks checked at once are reported in the records' order: the first
// twenty findings of each kind, the two kinds interleaved as their records
// lie, the rest counted; zero records at the end that reach back over a
// block's start are one run.
// A process whose address space is limited cannot give every thread the
// stack and heap it reserves: export, check and the identity store's
// hashing then work alone, with the same result (they ended by
// std::terminate when the threads' memory ran out).
TEST_F(Cli, ExportAndCheckUnderAnAddressSpaceLimitGiveTheSameResult) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    const auto card = [](int i, std::uint16_t mark) {
        const std::string n = std::to_string(i);
        return fixtures::makeRecord({"Herrn", "Müller-" + n, "Jürgen", "Weg " + n, "D", n, "Köln", "0221 " + n,
                                     i % 7 == 0 ? "E-Mail: a" + n + "@b.de" : "", mark});
    };
    // Enough blocks for every processor's thread.
    fixtures::writeAddressFile(dir / "t.ADB", fixtures::mixedRecords(30000, card, nullptr));
    const std::vector<std::string> cases[] = {
        {"export", "--format=vcard", "t.ADB"}, {"export", "--format=csv", "t.ADB"}, {"check", "t.ADB"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // The limited run first: the vCard export makes the identity store.
        const Result limited = run(args, "ulimit -v 60000;");
        const Result free = run(args);
        ASSERT_LE(free.status, 1) << free.err;
        EXPECT_EQ(limited.status, free.status) << limited.err;
        EXPECT_EQ(limited.err, free.err);
        EXPECT_TRUE(limited.out == free.out) << "the output differs";
    }
#endif
}

TEST_F(Cli, CheckListsTheFirstFindingsInRecordOrderAcrossBlocks) {
    std::vector<AddressRecord> records(9000, sampleRecords()[0]);
    for (std::size_t i = 8100; i < records.size(); ++i) records[i] = AddressRecord{};
    std::string listed;
    int missing = 0, odd = 0;
    for (std::size_t i = 0; i < 8100; ++i) {
        const std::string at = "Satz " + std::to_string(i + 1);
        if (i % 250 == 47) {
            std::memset(records[i].telefon, '7', sizeof records[i].telefon);
            if (i % 1000 == 47) std::memset(records[i].ort, 'o', sizeof records[i].ort);
            for (const char* f : {"Ort", "Telefon"}) {
                if (std::string(f) == "Ort" && i % 1000 != 47) continue;
                if (++missing <= 20) listed += at + ": Feld " + f + " ohne abschließendes NUL\n";
            }
        }
        if (i % 300 == 150) {
            records[i].geloescht = 7;
            if (++odd <= 20) listed += at + ": Löschkennzeichen 7 (weder 0 noch 1, gilt als nicht gelöscht)\n";
        }
    }
    ASSERT_GT(missing, 20);
    ASSERT_GT(odd, 20);
    fixtures::writeAddressFile(dir / "gross.ADB", records);
    const Result r = run({"check", "gross.ADB"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gross.ADB: 9000 Datensätze, davon 0 als gelöscht markiert\n" + listed + "… und " +
                         std::to_string(missing - 20) + " weitere Felder ohne abschließendes NUL\n… und " +
                         std::to_string(odd - 20) +
                         " weitere Sätze mit Löschkennzeichen weder 0 noch 1\nSätze 8101 bis 9000 am Ende bestehen "
                         "nur aus Nullbytes (verdächtig: ein Rest eines unterbrochenen Anhängens?)\n");
}

// python3-vobject reads what the export writes.
TEST_F(Cli, VobjectReadsTheExport) {
    if (std::system("/usr/bin/python3 -c 'import vobject' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-vobject";
    fixtures::writeAddressFile(dir / "t.ADB", sampleRecords());
    writeText(dir / "read.py",
              "import sys, vobject\n"
              "for c in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
              "    c.validate(raiseException=True)\n"
              "    n = c.n.value; a = c.adr.value\n"
              "    print('|'.join([c.fn.value, n.prefix, n.family, n.given, a.street, a.code, a.city, a.country,\n"
              "                    c.tel.value, c.note.value if hasattr(c, 'note') else '']).replace('\\n', '/'))\n");
    const std::string expected =
        "Hans Meier|Herrn|Meier|Hans|Hauptstr. 5|1234|Wien|Österreich|01 234|Zeile 1/Zeile 2; mit, Komma\n"
        "Eva Obermeier||Obermeier|Eva|Seeweg 2|8001|Zürich|Schweiz|044 1|„Zitat“ \\ €\n";
    for (const std::string format : {"vcard", "vcard3"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(run({"export", "--format=" + format, "t.ADB", "t.vcf"}).status, 0);
        const Result r = shell("/usr/bin/python3 read.py t.vcf");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }

    // What the import kept in the remark comes out as vobject's own
    // properties, the card valid.
    fixtures::writeAddressFile(
        dir / "r.ADB", {fixtures::makeRecord({"", "Dvorák", "Antonín", "Ring 3", "CZ", "120 00", "Praha", "+420 601",
                                              "Musik\r\nFirma: Chor\r\nE-Mail (privat): a@b.cz\r\n"
                                              "Geburtstag: 1841-09-08\r\nWeb: https://example.org\r\nTel. (mobil): 0171"})});
    writeText(dir / "props.py",
              "import sys, vobject\n"
              "for c in vobject.readComponents(open(sys.argv[1], encoding='utf-8', newline='').read()):\n"
              "    c.validate(raiseException=True)\n"
              "    print(c.uid.value != '', c.org.value, c.email.value, c.email.params.get('TYPE'), c.bday.value,\n"
              "          c.url.value, [t.value for t in c.tel_list], c.note.value)\n");
    for (const std::string format : {"vcard", "vcard3"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(run({"export", "--format=" + format, "r.ADB", "r.vcf"}).status, 0);
        const Result r = shell("/usr/bin/python3 props.py r.vcf");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "True ['Chor'] a@b.cz ['home'] 1841-09-08 https://example.org ['+420 601', '0171'] Musik\n");
    }
}

// A spreadsheet's reader (python's csv module) finds what the import kept
// in the remark in columns of their own, the remark's own text in
// "Bemerkung"; the table imported again gives the same file, byte for byte.
TEST_F(Cli, TheTableHasColumnsForTheRemarksLinesAndImportsBackTheSame) {
    std::vector<AddressRecord> records = sampleRecords();
    records.push_back(fixtures::makeRecord({"", "Dvorák", "Antonín", "Ring 3", "CZ", "120 00", "Praha", "+420 601",
                                            "Musik\r\nFirma: Chor\r\nE-Mail (privat): a@b.cz\r\n"
                                            "Web: https://example.org\r\nGeburtstag: 1841-09-08\r\nTel. (mobil): 0171"}));
    fixtures::writeAddressFile(dir / "t.ADB", records);
    ASSERT_EQ(run({"export", "--format=csv", "--deleted", "t.ADB", "t.csv"}).status, 0);
    writeText(dir / "read.py",
              "import csv, sys\n"
              "for row in csv.DictReader(open(sys.argv[1], encoding='utf-8', newline='')):\n"
              "    print('|'.join(row[k] for k in ('Name', 'Bemerkung', 'Firma', 'E-Mail (privat)', 'Webseite',\n"
              "                                    'Geburtstag', 'Mobiltelefon')).replace('\\r\\n', '/'))\n");
    const Result read = shell("/usr/bin/python3 read.py t.csv");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out,
              "Meier|Zeile 1/Zeile 2; mit, Komma|||||\n"
              "Müller||||||\n"
              "Obermeier|„Zitat“ \\ €|||||\n"
              "Dvorák|Musik|Chor|a@b.cz|https://example.org|1841-09-08|0171\n");
    const Result back = run({"import", "t.csv", "back.ADB"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(readText(dir / "back.ADB") == readText(dir / "t.ADB"));
}

// abook takes the vCards into its own address book and writes them out
// again; what comes back is what went out (abook keeps no salutation).
TEST_F(Cli, AbookConvertsTheExportAndBack) {
    if (std::system("command -v abook >/dev/null") != 0) GTEST_SKIP() << "no abook";
    std::vector<AddressRecord> records = sampleRecords();
    records.erase(records.begin() + 1);  // the deleted one is not exported
    fixtures::writeAddressFile(dir / "t.ADB", records);
    ASSERT_EQ(run({"export", "--format=vcard3", "t.ADB", "t.vcf"}).status, 0);
    const std::string abook = "HOME=" + quoted(dir.string()) + " abook --convert ";
    ASSERT_EQ(shell(abook + "--informat vcard --infile t.vcf --outformat abook --outfile t.abook").status, 0);
    EXPECT_NE(readText(dir / "t.abook").find("city=Zürich"), std::string::npos) << readText(dir / "t.abook");
    ASSERT_EQ(shell(abook + "--informat abook --infile t.abook --outformat vcard --outfile back.vcf").status, 0);

    // Every number of a 4.0 export, each as the kind it is.
    fixtures::writeAddressFile(dir / "tel.ADB", {fixtures::makeRecord({"", "Ruf", "Rita", "", "", "", "", "089 1",
                                                                       "Tel. (mobil): 0171 2\r\nTel. (dienstlich): 089 3"})});
    ASSERT_EQ(run({"export", "tel.ADB", "tel.vcf"}).status, 0);
    ASSERT_EQ(shell(abook + "--informat vcard --infile tel.vcf --outformat abook --outfile tel.abook").status, 0);
    const std::string phones = readText(dir / "tel.abook");
    for (const char* line : {"\nphone=089 1\n", "\nmobile=0171 2\n", "\nworkphone=089 3\n"})
        EXPECT_NE(phones.find(line), std::string::npos) << line << phones;

    const Result imported = run({"import", "back.vcf", "back.ADB"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    const std::vector<AddressRecord> back = fixtures::readAddressFile(dir / "back.ADB");
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        AddressRecord want = records[i];
        std::memset(want.anrede, 0, sizeof want.anrede);
        EXPECT_EQ(describe(back[i]), describe(want));
    }
}

}  // namespace
