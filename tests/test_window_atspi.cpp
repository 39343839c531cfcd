// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader gets over AT-SPI: the window program as a process of
// its own on an X server of the test's own, with a session bus of the
// test's own and on it the desktop's accessibility bus launcher (which
// starts the accessibility bus and, when the program asks, the registry),
// read with gdbus as any AT-SPI client reads it.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::findProgram;
using fixtures::Process;
using fixtures::readText;
using std::chrono::seconds;

namespace {

// A bus of the test's own; its address once it listens.
struct Bus {
    Bus(const fs::path& dbusDaemon, const fs::path& dir, const std::string& name) {
        const fs::path config = dir / (name + ".conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (dir / (name + ".socket")).string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        daemon = std::make_unique<Process>(
            std::vector<std::string>{dbusDaemon.string(), "--config-file=" + config.string(), "--nofork", "--print-address"},
            Process::Options{.pipeStdout = true, .stderrFile = dir / (name + ".err")});
        std::string said = daemon->readOutput(seconds(20), "\n");
        if (const std::size_t end = said.find('\n'); end != std::string::npos) address = said.substr(0, end);
    }
    std::unique_ptr<Process> daemon;
    std::string address;
};

class WindowOverAtSpi : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        const auto xvfb = findProgram("Xvfb");
        const auto dbus = findProgram("dbus-daemon");
        gdbus = findProgram("gdbus").value_or(fs::path());
        if (!xvfb || !dbus || gdbus.empty() || !fs::exists(LAUNCHER))
            GTEST_SKIP() << "needs Xvfb, dbus-daemon, gdbus and at-spi2-core's " << LAUNCHER;
        const std::string why = server.start(*xvfb, dir);
        if (!why.empty()) GTEST_SKIP() << why;
        session = std::make_unique<Bus>(*dbus, dir, "session");
        ASSERT_FALSE(session->address.empty()) << readText(dir / "session.err");
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        environment = {"DISPLAY=" + server.display, "DBUS_SESSION_BUS_ADDRESS=" + session->address,
                       "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "HOME=" + dir.string()};
        launcher = std::make_unique<Process>(std::vector<std::string>{LAUNCHER, "--launch-immediately"},
                                             Process::Options{.env = environment, .stderrFile = dir / "launcher.err"});
        // The launcher names the accessibility bus once it runs.
        const auto end = std::chrono::steady_clock::now() + seconds(30);
        while (a11y.empty() && std::chrono::steady_clock::now() < end && !launcher->waitFor(std::chrono::milliseconds(0)))
            a11y = first(strings(run({gdbus.string(), "call", "--address", session->address, "--dest", "org.a11y.Bus",
                                      "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"})));
        ASSERT_FALSE(a11y.empty()) << readText(dir / "launcher.err");
    }
    void TearDown() override {
        window.reset();
        // The launcher takes the accessibility bus with it, the session
        // bus the registry.
        launcher.reset();
        session.reset();
        server.stop();
        TempDirTest::TearDown();
    }

    static constexpr const char* LAUNCHER = "/usr/libexec/at-spi-bus-launcher";

    // What `argv` says on its standard output.
    std::string run(const std::vector<std::string>& argv) {
        Process p(argv, {.env = environment, .pipeStdout = true});
        std::string said = p.readOutput(seconds(30));
        p.waitFor(seconds(5));
        while (!said.empty() && said.back() == '\n') said.pop_back();
        return said;
    }

    // gdbus's answer to METHOD on PATH of the program `dest` on the
    // accessibility bus; empty when it gives none.
    std::string call(const std::string& dest, const std::string& path, const std::string& method,
                     const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {gdbus.string(), "call", "--address", a11y, "--dest", dest,
                                         "--object-path", path, "--method", method, "--timeout", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    // The strings of an answer: "('label',)" gives label.
    static std::vector<std::string> strings(const std::string& answer) {
        std::vector<std::string> out;
        static const std::regex quoted("'((?:[^'\\\\]|\\\\.)*)'");
        for (std::sregex_iterator i(answer.begin(), answer.end(), quoted), end; i != end; ++i) out.push_back((*i)[1]);
        return out;
    }
    static std::string first(const std::vector<std::string>& s) { return s.empty() ? std::string() : s[0]; }

    // "ROLE NAME [keys KEYS]" for the object at `path` and those below it
    // (a table's cells left out), one a line.
    void describe(const std::string& dest, const std::string& path, std::vector<std::string>& out, int depth = 0) {
        const std::string role = first(strings(call(dest, path, "org.a11y.atspi.Accessible.GetRoleName")));
        const std::string name = first(strings(
            call(dest, path, "org.freedesktop.DBus.Properties.Get", {"org.a11y.atspi.Accessible", "Name"})));
        std::string line = role + " " + name;
        const std::string keys = first(strings(call(dest, path, "org.a11y.atspi.Action.GetKeyBinding", {"0"})));
        if (!keys.empty()) line += " keys " + keys;
        out.push_back(line);
        if (role == "table" || depth > 8) return;
        for (const std::string& child : strings(call(dest, path, "org.a11y.atspi.Accessible.GetChildren")))
            if (child.starts_with("/org/a11y/atspi/accessible/")) describe(dest, child, out, depth + 1);
    }

    // The window program's name on the accessibility bus: of the names
    // there, the one whose root is an application.
    std::string programOnBus() {
        const auto end = std::chrono::steady_clock::now() + seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string& name : strings(call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus.ListNames")))
                if (name.starts_with(":") &&
                    first(strings(call(name, "/org/a11y/atspi/accessible/root",
                                       "org.a11y.atspi.Accessible.GetRoleName"))) == "application")
                    return name;
        }
        return {};
    }

    fixtures::XServer server;
    std::unique_ptr<Bus> session;
    std::unique_ptr<Process> launcher, window;
    std::vector<std::string> environment;
    std::string a11y;  // the accessibility bus's address
    fs::path gdbus;
};

// The record dialog on card 17 as a screen reader reads it: the record
// number as a number, each control with its access key; the menu items
// with their access key, their way from the menu bar and their shortcut.
TEST_F(WindowOverAtSpi, AScreenReaderGetsTheNumberAndEveryKey) {
    std::vector<AddressRecord> cards;
    for (int i = 1; i <= 20; ++i) cards.push_back(fixtures::oldCard(i));
    fixtures::writeAddressFile(dir / "ADR.ADB", cards);
    window = std::make_unique<Process>(
        std::vector<std::string>{KARTOLIN_TEST_BINARY_DIR "/child_window", (dir / "ADR.ADB").string()},
        Process::Options{.env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.display, "HOME=" + dir.string(),
                                 "XDG_CONFIG_HOME=" + (dir / "cfg").string(),
                                 "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + session->address,
                                 "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
                         .pipeStdin = true,
                         .pipeStdout = true,
                         .stderrFile = dir / "window.err",
                         .cwd = dir});
    ASSERT_NE(window->readOutput(seconds(60), "ready\n").find("ready\n"), std::string::npos) << readText(dir / "window.err");
    ASSERT_TRUE(window->write("edit 17\nserve\n"));
    ASSERT_NE(window->readOutput(seconds(60), "serving\n").find("serving\n"), std::string::npos) << window->output();

    const std::string program = programOnBus();
    ASSERT_FALSE(program.empty()) << readText(dir / "window.err");
    std::vector<std::string> read;
    describe(program, "/org/a11y/atspi/accessible/root", read);
    const auto has = [&](const std::string& line) { return std::find(read.begin(), read.end(), line) != read.end(); };
    std::string all;
    for (const std::string& l : read) all += l + "\n";
    for (const char* line : {"dialog Datenerfassung", "label 17", "text Name keys Alt+N", "check box Gelöscht keys Alt+G",
                             "push button Neu keys Alt+E", "menu item Öffnen... keys Alt+Ö;Alt+D, Ö;F3",
                             "menu item Bearbeiten... keys Alt+B;Alt+S, B;F2"})
        EXPECT_TRUE(has(line)) << line << " not in\n" << all;
    EXPECT_FALSE(has("label 0000017")) << all;

    ASSERT_TRUE(window->write("cancel\nquit\n"));
    window->closeStdin();
    EXPECT_TRUE(window->waitFor(seconds(60)));
}

}  // namespace
