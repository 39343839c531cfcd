// SPDX-License-Identifier: GPL-3.0-or-later
// A real print through CUPS: a CUPS server of the test's own (its own
// configuration, socket and spool in a temporary directory, so that the
// user's printers are never touched) with a queue whose backend writes what
// it receives into a file.  The queue is the server's default and the
// profile names no printer, so the program prints on the desktop's default.
#include <dlfcn.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/address_app.h"
#include "app/extras_dialogs.h"
#include "app/main_window.h"
#include "print/labels.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_words.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::Fields;

namespace {

using fixtures::readText;
using pdftext::Output;
using pdftext::run;

// Keeps failure messages short by showing the end of a log, where the latest lines are. With n =
// 1500, a text of 2000 bytes starts at byte 500, and one of 1500 bytes or fewer comes back whole.
std::string tail(const std::string& text, std::size_t n = 1500) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

class CupsPrintTest : public fixtures::TempDirTest {
protected:
    // The window of `app`, with "ADR.ADB" opened from its menu.
    static void openInWindow(TAddressApp& app) {
        app.InitInstance();
        ASSERT_NE(app.MainWindow, nullptr);
        testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
        testseam::chooseMenuItem(*app.MainWindow, CM_OPEN);
    }
    void SetUp() override {
        TempDirTest::SetUp();
        root = dir / "cups";
        for (const char* d : {"conf", "spool/temp", "cache", "state", "log", "client", "bin/backend", "home"})
            fs::create_directories(root / d);
        // The server's programs are the system's, but the backends are ours.
        for (const char* d : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
            if (fs::exists(fs::path("/usr/lib/cups") / d))
                fs::create_directory_symlink(fs::path("/usr/lib/cups") / d, root / "bin" / d);
        output = root / "received.pdf";
        writeConfiguration();

        if (::access("/usr/sbin/cupsd", X_OK) != 0) GTEST_SKIP() << "cupsd is not installed";
        const std::string why = startServer();
        if (!why.empty()) GTEST_SKIP() << why;

        // This process and the commands it starts talk to our server only.
        setenv("CUPS_SERVER", (root / "cups.sock").c_str(), 1);
        setenv("CUPS_SERVERROOT", (root / "client").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "home").c_str(), 1);
        cupsLoadedBefore = forgetEarlierServer();
        addQueue();
    }

    // CUPS's library reads CUPS_SERVER once and keeps that server (and its
    // connection) for the thread: after an earlier test of this process it
    // would still talk to that test's server, long gone, and see no queues.
    // Where the library is loaded already, it is told to read it again
    // (true); where it is not, it reads ours when the program first loads it.
    static bool forgetEarlierServer() {
        void* cups = ::dlopen("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD);
        if (cups == nullptr) return false;
        if (auto setServer = reinterpret_cast<void (*)(const char*)>(::dlsym(cups, "cupsSetServer")))
            setServer(nullptr);
        ::dlclose(cups);
        return true;
    }

    // Empty when the server runs; otherwise why not.
    std::string startServer() {
        // The option -f keeps cupsd in the foreground, so the pid from fork stays that of the
        // server and can be signalled and waited for. The child gets past execl only if that
        // failed, and then leaves by _exit, without running the exit handlers it inherited from
        // the test program.
        server = ::fork();
        if (server == 0) {
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root / "conf/cupsd.conf").c_str(), "-s",
                    (root / "conf/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (server < 0) return "cannot start cupsd: fork failed";
        const fs::path socket = root / "cups.sock";
        // The socket file is the sign that the server is up. 100 rounds of 100 ms give it about 10
        // s.
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
            int status;
            // WNOHANG notices a server that died early without blocking on one that lives. The
            // call also reaps the child, so the pid is dropped at once: it may no longer be
            // signalled or waited for.
            if (::waitpid(server, &status, WNOHANG) == server) {
                server = -1;
                return "cupsd could not start:\n" + tail(readText(root / "log/error_log"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The child may still be running here. Its pid stays in server, so that TearDown ends it
        // even though the test is skipped.
        if (!fs::exists(socket)) return "cupsd did not open its socket within 10 s";
        return {};
    }

    // May be called twice: one test stops the server itself and TearDown calls again. The guard
    // matters because kill with 0 or -1 would signal a whole group of processes instead of one
    // child.
    void stopServer() {
        if (server <= 0) return;
        ::kill(server, SIGTERM);
        // The wait blocks until the server has really gone. A print that follows therefore meets
        // no server, not one that is still shutting down.
        int status;
        ::waitpid(server, &status, 0);
        server = -1;
    }

    // The queue "kartolin", accepting jobs, the server's default.
    void addQueue() {
        // The scheme "kfile" selects the backend script of that name, and the rest of the URI is
        // the file it writes. Called from SetUp, and again by the last test after it has deleted
        // the queue.
        Output added = run("/usr/sbin/lpadmin -p kartolin -E -v kfile:" + output.string());
        // ASSERT only leaves this function, but a fatal failure during SetUp also stops the test
        // body from running.
        ASSERT_TRUE(added.ok) << added.text;
        Output made = run("/usr/sbin/lpadmin -d kartolin");
        ASSERT_TRUE(made.ok) << made.text;
    }

    // The server's spool and logs lie in the base's directory, so the server has to end before the
    // base cleans up.
    void TearDown() override {
        stopServer();
        TempDirTest::TearDown();
    }

    void writeConfiguration() {
        const std::string r = root.string();
        std::ofstream(root / "conf/cupsd.conf") << "LogLevel debug\n"
                                                   "Listen " << r << "/cups.sock\n"
                                                   "Browsing Off\n"
                                                   "WebInterface No\n"
                                                   "DefaultAuthType None\n"
                                                   "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                                   "<Policy default>\n<Limit All>\nOrder deny,allow\n"
                                                   "Allow all\n</Limit>\n</Policy>\n";
        const group* g = ::getgrgid(::getgid());
        std::ofstream(root / "conf/cups-files.conf")
            << "ServerRoot " << r << "/conf\n"
            << "ServerBin " << r << "/bin\n"
            << "DataDir /usr/share/cups\n"
            << "DocumentRoot /usr/share/cups/doc-root\n"
            << "RequestRoot " << r << "/spool\n"
            << "TempDir " << r << "/spool/temp\n"
            << "CacheDir " << r << "/cache\n"
            << "StateDir " << r << "/state\n"
            << "AccessLog " << r << "/log/access_log\n"
            << "ErrorLog " << r << "/log/error_log\n"
            << "PageLog " << r << "/log/page_log\n"
            << "SystemGroup " << (g ? g->gr_name : "root") << "\n";
        const fs::path backend = root / "bin/backend/kfile";
        std::ofstream(backend) << "#!/bin/sh\n"
                                  "# Writes the job as it arrives into the file the device names.\n"
                                  "if [ $# -eq 0 ]; then echo 'direct kfile \"Unknown\" \"Kartolin test\"'; exit 0; fi\n"
                                  "out=\"${DEVICE_URI#kfile:}\"\n"
                                  "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                                  "echo \"$3\" >> \"$out.jobs\"\n"
                                  "mv \"$out.part\" \"$out\"\n";
        // Owned by us and closed to others, the backend runs as we do.
        fs::permissions(backend, fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path root, output;
    pid_t server = -1;
    bool cupsLoadedBefore = false;  // by an earlier test of this process
};

// The cards the tests print.
const Fields MUSTER = {"Herrn", "Muster", "Hans", "Hauptstr. 1", "D", "10115", "Berlin", "030 4711", ""};
const Fields MUELLER = {"Herrn", "Müller", "Jörg", "Gartenstraße 5", "D", "10115", "Köln", "030 4711", ""};
const Fields WEISS = {"Herrn", "Weiß", "Anna", "Ringweg 9", "D", "10115", "Bonn", "030 4711", ""};

// The cards as "ADR.ADB" in the test's directory.
void writeCards(const fs::path& dir, const std::vector<Fields>& cards) {
    std::vector<AddressRecord> records;
    for (const Fields& f : cards) records.push_back(fixtures::makeRecord(f));
    fixtures::writeAddressFile(dir / "ADR.ADB", records);
}

TEST_F(CupsPrintTest, ThreeCardsFromTheMenuComeOutOnOnePage) {
    writeCards(dir, {MUSTER, MUELLER, WEISS});
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_NO_FATAL_FAILURE(openInWindow(app));
    TWindow& window = *app.MainWindow;
    ASSERT_TRUE(testseam::menuItemEnabled(window, CM_PRINT));
    // CUPS's library (and the score it brings) comes only with the first
    // print: the window starts without it (seen in a process of its own, as
    // ctest runs each test).
    const auto cupsLoaded = [] { return readText("/proc/self/maps").find("libcups.so") != std::string::npos; };
    if (!cupsLoadedBefore) {
        EXPECT_FALSE(cupsLoaded());
    }

    testseam::chooseMenuItem(window, CM_PRINT);

    EXPECT_TRUE(testseam::messageBoxes().empty()) << testseam::messageBoxes().front().text;
    EXPECT_TRUE(cupsLoaded());
    for (int i = 0; i < 300 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(output)) << "nothing reached the queue's backend:\n"
                                    << tail(readText(root / "log/error_log"));
    Output text = run("pdftotext -layout " + output.string() + " -");
    ASSERT_TRUE(text.ok) << text.text;
    std::vector<std::string> pages;
    std::stringstream all(text.text);
    for (std::string page; std::getline(all, page, '\f');)
        if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(page);
    ASSERT_EQ(pages.size(), 1u) << text.text;
    for (const char* line : {"Hans Muster", "Hauptstr. 1", "D-10115 Berlin", "Jörg Müller", "Gartenstraße 5",
                             "D-10115 Köln", "Anna Weiß", "Ringweg 9", "D-10115 Bonn"})
        EXPECT_NE(pages[0].find(line), std::string::npos) << line << " missing in\n" << pages[0];
    // The job bears the file's path as its name.
    EXPECT_NE(readText(root / "log/page_log").find((dir / "ADR.ADB").string()), std::string::npos)
        << readText(root / "log/page_log");
    app.MainWindow->ShutDownWindow();
}

// "Drucker einrichten..." lists the server's queues with its default
// marked; the queue chosen there is where "Drucken" sends the cards, and
// the dialog shows it chosen the next time.
TEST_F(CupsPrintTest, TheQueueChosenInThePrinterSetupGetsTheCards) {
    const fs::path second = root / "second.pdf";
    Output added = run("/usr/sbin/lpadmin -p Buero -E -v kfile:" + second.string());
    ASSERT_TRUE(added.ok) << added.text;
    writeCards(dir, {MUSTER, WEISS});
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_NO_FATAL_FAILURE(openInWindow(app));
    TWindow& window = *app.MainWindow;

    testseam::onDialog(DLG_PRINTER_SETUP, [&](TDialog& d) {
        std::vector<std::string> items = testseam::listItems(d, 150);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items.back(), "In PDF-Datei drucken");
        items.pop_back();
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, (std::vector<std::string>{"Buero", "kartolin (Standard)"}));
        // With no choice made yet, the default queue is the one chosen.
        EXPECT_EQ(testseam::listItems(d, 150)[std::size_t(testseam::listSelection(d, 150))], "kartolin (Standard)");
        const std::vector<std::string> shown = testseam::listItems(d, 150);
        testseam::selectListItem(d, 150, int(std::find(shown.begin(), shown.end(), "Buero") - shown.begin()));
        testseam::click(d, IDOK);
    });
    testseam::chooseMenuItem(window, CM_PRINTER_SETUP);
    EXPECT_NE(readText(root / "home/kartolin/win.ini").find("[windows]\ndevice=Buero,CUPS,Buero\n"), std::string::npos)
        << readText(root / "home/kartolin/win.ini");

    testseam::chooseMenuItem(window, CM_PRINT);
    EXPECT_TRUE(testseam::messageBoxes().empty()) << testseam::messageBoxes().front().text;
    for (int i = 0; i < 300 && !fs::exists(second); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(second)) << "nothing reached the chosen queue:\n" << tail(readText(root / "log/error_log"));
    Output text = run("pdftotext -layout " + second.string() + " -");
    ASSERT_TRUE(text.ok) << text.text;
    for (const char* line : {"Hans Muster", "Anna Weiß", "D-10115 Bonn"})
        EXPECT_NE(text.text.find(line), std::string::npos) << line << " missing in\n" << text.text;
    EXPECT_FALSE(fs::exists(output)) << "the default queue got the job as well";

    testseam::onDialog(DLG_PRINTER_SETUP, [&](TDialog& d) {
        EXPECT_EQ(testseam::listItems(d, 150)[std::size_t(testseam::listSelection(d, 150))], "Buero");
    });
    testseam::chooseMenuItem(window, CM_PRINTER_SETUP);

    // "Etiketten drucken..." offers the same queue.
    fs::remove(second);
    testseam::onDialog(DLG_LABELS, [&](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 742), "D&rucker Buero");
        testseam::click(d, 742);
        testseam::expectMessageBox("2 Etiketten auf 1 Bogen an Buero");
        testseam::click(d, IDOK);
    });
    testseam::chooseMenuItem(window, CM_LABELS);
    for (int i = 0; i < 300 && !fs::exists(second); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(second)) << "no labels reached the chosen queue:\n" << tail(readText(root / "log/error_log"));
    const std::vector<pdftext::Page> pages = pdftext::words(second);
    ASSERT_EQ(pages.size(), 1u);
    std::string words;
    for (const pdftext::Word& w : pages[0]) words += w.text + " ";
    EXPECT_EQ(words, "Herrn Hans Muster Hauptstr. 1 10115 Berlin Herrn Anna Weiß Ringweg 9 10115 Bonn ");
    app.MainWindow->ShutDownWindow();
}

// Labels go to a queue the same way: a sheet of "63.5x38.1" labels, the
// addresses where the sheet has its labels, the page A4.
TEST_F(CupsPrintTest, ASheetOfLabelsGoesToTheQueueWithItsGeometry) {
    writeCards(dir, {MUSTER, MUELLER, WEISS});
    // The command line as a user types it, in a process of its own (the
    // CUPS library keeps the first server it talked to for the process).
    Output printed = run(std::string(KARTOLIN_BINARY_DIR) +
                         "/kartolin labels --sheet=63.5x38.1 --start=2 --printer=kartolin ADR.ADB");
    ASSERT_TRUE(printed.ok) << printed.text;
    for (int i = 0; i < 300 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(output)) << "nothing reached the queue's backend:\n"
                                    << tail(readText(root / "log/error_log"));
    EXPECT_NE(pdftext::info(output).find(" pts (A4)"), std::string::npos) << pdftext::info(output);
    std::vector<pdftext::Page> pages = pdftext::words(output);
    ASSERT_EQ(pages.size(), 1u);
    std::string error;
    const labels::Sheet sheet = *labels::parseSheet("63.5x38.1", error);
    int k = 1;
    for (const char* name : {"Muster", "Müller", "Weiß"}) {
        SCOPED_TRACE(name);
        const labels::Box b = labels::labelBox(sheet, k++);
        bool found = false;
        for (const pdftext::Word& w : pages[0])
            found = found || (w.text == name && w.xMin >= pdftext::pointsOf(b.x) && w.xMax <= pdftext::pointsOf(b.x + b.width) &&
                              w.yMin >= pdftext::pointsOf(b.y) && w.yMax <= pdftext::pointsOf(b.y + b.height));
        EXPECT_TRUE(found);
    }
    EXPECT_NE(readText(root / "log/page_log").find("ADR.ADB"), std::string::npos) << readText(root / "log/page_log");
}

// A queue set up for the US: its driver offers A4, Letter and Legal, with
// Letter its default, and passes the PDF on as it comes.
void writeLetterDriver(const fs::path& ppd) {
    std::ofstream(ppd) << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                          "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"KLETTER.PPD\"\n"
                          "*Manufacturer: \"Kartolin\"\n*Product: \"(Test)\"\n*ModelName: \"Kartolin Letter\"\n"
                          "*ShortNickName: \"Kartolin Letter\"\n*NickName: \"Kartolin Letter\"\n"
                          "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
                          "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
                          "*cupsFilter: \"application/pdf 0 -\"\n";
    for (const char* option : {"PageSize", "PageRegion"}) {
        std::ofstream(ppd, std::ios::app)
            << "*OpenUI *" << option << ": PickOne\n*OrderDependency: 10 AnySetup *" << option << "\n*Default"
            << option << ": Letter\n*" << option << " Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*"
            << option << " A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*" << option
            << " Legal/US Legal: \"<</PageSize[612 1008]>>setpagedevice\"\n*CloseUI: *" << option << "\n";
    }
    std::ofstream(ppd, std::ios::app) << "*DefaultImageableArea: Letter\n"
                                         "*ImageableArea Letter: \"18 36 594 756\"\n*ImageableArea A4: \"18 36 577 806\"\n"
                                         "*ImageableArea Legal: \"18 36 594 972\"\n*DefaultPaperDimension: Letter\n"
                                         "*PaperDimension Letter: \"612 792\"\n*PaperDimension A4: \"595 842\"\n"
                                         "*PaperDimension Legal: \"612 1008\"\n";
}

// The print preview offers the queue's papers, A4 first and chosen; on a
// queue whose default is Letter the cards come out on A4, and on a paper
// chosen in the preview (the preview shows it at once) once it is chosen,
// the labels as well.
TEST_F(CupsPrintTest, ThePaperChosenInThePreviewIsThePaperOfTheJob) {
    writeLetterDriver(root / "letter.ppd");
    Output added = run("/usr/sbin/lpadmin -p US -E -v kfile:" + output.string() + " -P " + (root / "letter.ppd").string());
    ASSERT_TRUE(added.ok) << added.text;
    fs::create_directories(root / "home/kartolin");
    std::ofstream(root / "home/kartolin/win.ini") << "[windows]\ndevice=US,CUPS,US\n";
    writeCards(dir, {MUSTER, WEISS});
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_NO_FATAL_FAILURE(openInWindow(app));
    TWindow& window = *app.MainWindow;
    testseam::readPreviews();

    // What the queue received; the next job is waited for afresh.
    const auto received = [&] {
        for (int i = 0; i < 300 && !fs::exists(output); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(fs::exists(output)) << "nothing reached the queue:\n" << tail(readText(root / "log/error_log"));
        const std::string info = pdftext::info(output);
        fs::remove(output);
        return info;
    };
    const struct {
        const char* choose;  // in the preview; none: as it is
        double width, height;
        const char* pdfSays;
    } cases[] = {
        {nullptr, 210, 297, " pts (A4)"},
        {"Legal", 215.9, 355.6, "612 x 1008 pts"},
        {"A4", 210, 297, " pts (A4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choose ? c.choose : "the default");
        const std::size_t before = testseam::previewsShown().size();
        if (c.choose) testseam::choosePreviewPaper(c.choose);
        testseam::chooseMenuItem(window, CM_PRINT_PREVIEW);
        const std::vector<testseam::PreviewShown>& shown = testseam::previewsShown();
        // A paper chosen ends the preview, and it opens again on that paper.
        ASSERT_EQ(shown.size(), before + (c.choose ? 2 : 1));
        EXPECT_EQ(shown[before].papers, (std::vector<std::string>{"A4", "Letter / ANSI A", "Legal"}));
        EXPECT_NEAR(shown.back().widthMm, c.width, 0.5);
        EXPECT_NEAR(shown.back().heightMm, c.height, 0.5);

        testseam::chooseMenuItem(window, CM_PRINT);
        EXPECT_TRUE(testseam::messageBoxes().empty()) << testseam::messageBoxes().front().text;
        const std::string info = received();
        EXPECT_NE(info.find(c.pdfSays), std::string::npos) << info;
    }

    // The labels' sheets go on the paper chosen as well.
    testseam::choosePreviewPaper("Legal");
    testseam::chooseMenuItem(window, CM_PRINT_PREVIEW);
    testseam::onDialog(DLG_LABELS, [&](TDialog& d) {
        testseam::click(d, 742);
        testseam::expectMessageBox("2 Etiketten auf 1 Bogen an US");
        testseam::click(d, IDOK);
    });
    testseam::chooseMenuItem(window, CM_LABELS);
    const std::string info = received();
    EXPECT_NE(info.find("612 x 1008 pts"), std::string::npos) << info;
    app.MainWindow->ShutDownWindow();
}

// "Drucker einrichten..." offers the chosen queue's papers (A4 first and,
// until another is chosen, the one chosen, whatever the queue's default)
// and the orientation; the paper and orientation chosen there are those
// of the job, and the dialog shows them again.  A queue without papers of
// its own (a raw one) offers the usual ones, the chosen paper kept.
TEST_F(CupsPrintTest, ThePaperAndOrientationChosenInThePrinterSetupReachTheJob) {
    writeLetterDriver(root / "letter.ppd");
    Output added = run("/usr/sbin/lpadmin -p US -E -v kfile:" + output.string() + " -P " + (root / "letter.ppd").string());
    ASSERT_TRUE(added.ok) << added.text;
    fs::create_directories(root / "home/kartolin");
    std::ofstream(root / "home/kartolin/win.ini") << "[windows]\ndevice=US,CUPS,US\n";
    writeCards(dir, {MUSTER});
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_NO_FATAL_FAILURE(openInWindow(app));
    TWindow& window = *app.MainWindow;
    const auto chosenPaper = [](TDialog& d) {
        const int row = testseam::listSelection(d, 153);
        return row < 0 ? std::string("none") : testseam::listItems(d, 153)[std::size_t(row)];
    };
    const auto pick = [](TDialog& d, int id, const std::string& item) {
        const std::vector<std::string> items = testseam::listItems(d, id);
        const auto at = std::find(items.begin(), items.end(), item);
        ASSERT_NE(at, items.end()) << item;
        testseam::selectListItem(d, id, int(at - items.begin()));
    };

    const struct {
        const char* paper;  // chosen in the dialog
        bool across;        // Querformat
        const char* pdfSays;
        const char* media;  // the job's, in the server's page log
    } cases[] = {
        {"Legal", true, "1008 x 612 pts", "na_legal_8.5x14in"},
        {"A4", false, "595 x 842 pts (A4)", "iso_a4_210x297mm"},
    };
    std::string shownBefore = "A4";
    bool acrossBefore = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper);
        testseam::onDialog(DLG_PRINTER_SETUP, [&](TDialog& d) {
            EXPECT_EQ(testseam::listItems(d, 153), (std::vector<std::string>{"A4", "Letter / ANSI A", "Legal"}));
            EXPECT_EQ(chosenPaper(d), shownBefore);
            EXPECT_EQ(testseam::isChecked(d, 155), !acrossBefore);
            EXPECT_EQ(testseam::isChecked(d, 156), acrossBefore);
            pick(d, 153, c.paper);
            testseam::click(d, c.across ? 156 : 155);
            testseam::click(d, IDOK);
        });
        testseam::chooseMenuItem(window, CM_PRINTER_SETUP);
        shownBefore = c.paper;
        acrossBefore = c.across;

        testseam::chooseMenuItem(window, CM_PRINT);
        EXPECT_TRUE(testseam::messageBoxes().empty()) << testseam::messageBoxes().front().text;
        for (int i = 0; i < 300 && !fs::exists(output); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(fs::exists(output)) << "nothing reached the queue:\n" << tail(readText(root / "log/error_log"));
        const std::string info = pdftext::info(output);
        EXPECT_NE(info.find(c.pdfSays), std::string::npos) << info;
        fs::remove(output);
        std::string lastJob;
        std::stringstream log(readText(root / "log/page_log"));
        for (std::string line; std::getline(log, line);) lastJob = line;
        EXPECT_NE(lastJob.find(c.media), std::string::npos) << lastJob;
    }

    testseam::onDialog(DLG_PRINTER_SETUP, [&](TDialog& d) {
        pick(d, 150, "kartolin (Standard)");
        EXPECT_EQ(testseam::listItems(d, 153),
                  (std::vector<std::string>{"A4", "A5", "A3", "Letter / ANSI A", "Legal"}));
        pick(d, 153, "Legal");
        pick(d, 150, "In PDF-Datei drucken");
        EXPECT_EQ(chosenPaper(d), "Legal");
        pick(d, 150, "US");
        EXPECT_EQ(chosenPaper(d), "Legal");
    });
    testseam::chooseMenuItem(window, CM_PRINTER_SETUP);
    app.MainWindow->ShutDownWindow();
}

// A job the server does not take: a queue that refuses jobs, a queue that
// is gone, a server that no longer runs.  The window (whose profile names
// the queue) says "Druck nicht möglich!", the labels command says so and
// ends with 2, and nothing reaches the printer.
TEST_F(CupsPrintTest, AJobTheServerDoesNotTakeIsReportedAndNothingIsPrinted) {
    writeCards(dir, {MUSTER});
    fs::create_directories(root / "home/kartolin");
    std::ofstream(root / "home/kartolin/win.ini") << "[windows]\ndevice=kartolin,CUPS,kartolin\n";
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_NO_FATAL_FAILURE(openInWindow(app));
    TWindow& window = *app.MainWindow;
    ASSERT_TRUE(testseam::menuItemEnabled(window, CM_PRINT));

    const struct {
        const char* fault;
        std::function<void()> make, mend;
        const char* labelsSay;
    } cases[] = {
        {"a queue that refuses jobs", [&] { ASSERT_TRUE(run("/usr/sbin/cupsreject kartolin").ok); },
         [&] { ASSERT_TRUE(run("/usr/sbin/cupsaccept kartolin").ok); }, "hat den Auftrag nicht angenommen"},
        {"a queue that is gone", [&] { ASSERT_TRUE(run("/usr/sbin/lpadmin -x kartolin").ok); }, [&] { addQueue(); },
         "gibt es nicht, oder kein CUPS-Server antwortet"},
        {"the server stopped", [&] { stopServer(); }, [] {}, "gibt es nicht, oder kein CUPS-Server antwortet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        c.make();
        testseam::expectMessageBox("Druck nicht möglich!");
        testseam::chooseMenuItem(window, CM_PRINT);
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text, "Druck nicht möglich!");
        EXPECT_EQ(testseam::messageBoxes()[0].caption, "Drucken");
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
        testseam::reset();

        const Output printed =
            run("cd " + dir.string() + " && " KARTOLIN_BINARY_DIR "/kartolin labels --printer=kartolin ADR.ADB 2>&1; echo status $?");
        EXPECT_NE(printed.text.find(std::string("kartolin: labels: Druck nicht möglich: ")), std::string::npos)
            << printed.text;
        EXPECT_NE(printed.text.find(c.labelsSay), std::string::npos) << printed.text;
        EXPECT_NE(printed.text.find("status 2\n"), std::string::npos) << printed.text;
        c.mend();
    }
    // What was refused does not come out later either: a queue prints its
    // jobs in turn, so once a last job of our own has come out, nothing
    // refused before it is still on its way.
    if (server <= 0) {
        ASSERT_EQ(startServer(), "");
    }
    addQueue();
    const Output probe = run("/usr/bin/lp -d kartolin -t Probe " + (dir / "ADR.ADB").string());
    ASSERT_TRUE(probe.ok) << probe.text;
    for (int i = 0; i < 300 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(output)) << "the last job did not come out:\n" << tail(readText(root / "log/error_log"));
    EXPECT_EQ(readText(output.string() + ".jobs"), "Probe\n");
    app.MainWindow->ShutDownWindow();
}

}  // namespace
