// SPDX-License-Identifier: GPL-3.0-or-later
// "Z&w.-Ablage" as another program sees it: the program runs on an X server
// of the test's own (Xvfb), copies an address with umlauts, and xclip reads
// the desktop clipboard from it.
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::makeRecord;
using fixtures::Process;
using fixtures::XServer;
using fixtures::findProgram;
using fixtures::readText;

namespace {

class DesktopClipboardTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const auto xvfb = findProgram("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        const auto found = findProgram("xclip");
        if (!found) GTEST_SKIP() << "xclip is not installed";
        xclip = *found;
        const std::string why = server.start(*xvfb, dir);
        if (!why.empty()) GTEST_SKIP() << why;
    }

    void TearDown() override {
        server.stop();  // before its log goes with the directory
        TempDirTest::TearDown();
    }

    // What xclip reads from the clipboard as `target`; nullopt when it fails
    // or does not finish within 5 seconds.
    std::optional<std::string> readClipboard(const std::string& target) {
        std::vector<std::string> args{xclip.string(), "-o", "-selection", "clipboard"};
        if (!target.empty()) args.insert(args.end(), {"-t", target});
        Process reader(args, {.env = {"DISPLAY=" + server.display}, .pipeStdout = true,
                              .stderrFile = dir / "xclip.err"});
        if (!reader.started()) return std::nullopt;
        const std::string text = reader.readOutput(std::chrono::seconds(5));
        if (!reader.waitFor(std::chrono::seconds(1)) || !WIFEXITED(reader.status()) ||
            WEXITSTATUS(reader.status()) != 0)
            return std::nullopt;
        return text;
    }

    XServer server;
    fs::path xclip;
};

TEST_F(DesktopClipboardTest, AnotherProgramPastesTheAddressAsUtf8WithLineFeeds) {
    const fs::path file = dir / "ADR.ADB";
    fixtures::writeAddressFile(
        file, {makeRecord({"Herrn", "Müller", "Jörg", "Hauptstraße 5", "D", "50667", "Köln", "0221 1", "Notiz", 0})});

    Process child({KARTOLIN_TEST_BINARY_DIR "/child_clipboard", file.string()},
                  {.env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.display}, .pipeStdin = true,
                   .pipeStdout = true, .stderrFile = dir / "child.err"});
    ASSERT_TRUE(child.started());
    const std::string said = child.readOutput(std::chrono::seconds(10), "copied\n");
    ASSERT_EQ(said, "copied\n") << "the program did not copy; status " << child.status() << ", stderr:\n"
                                << readText(dir / "child.err");

    // Exactly these bytes: UTF-8 with LF, not the program's own
    // Windows-1252 with CR LF.
    const std::string utf8 = "Herrn\nJörg Müller\nHauptstraße 5\nD-50667 Köln";

    // What a paste into an editor gets: xclip asks for UTF-8 text.
    EXPECT_EQ(readClipboard(""), utf8) << readText(dir / "xclip.err");

    // Each Unicode text form on offer carries the same text.
    const std::optional<std::string> targets = readClipboard("TARGETS");
    ASSERT_TRUE(targets.has_value()) << readText(dir / "xclip.err");
    ASSERT_NE(targets->find("UTF8_STRING\n"), std::string::npos) << "offered:\n" << *targets;
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
        if (targets->find(std::string(target) + "\n") == std::string::npos) continue;
        SCOPED_TRACE(target);
        EXPECT_EQ(readClipboard(target), utf8) << readText(dir / "xclip.err");
    }

    child.closeStdin();
    ASSERT_TRUE(child.waitFor(std::chrono::seconds(5)));
    EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0)
        << "status " << child.status() << ", stderr:\n" << readText(dir / "child.err");
}

}  // namespace
