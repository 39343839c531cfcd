// "Z&w.-Ablage" as another program sees it: the program runs on an X server
// of the test's own (Xvfb), copies an address with umlauts, and xclip reads
// the desktop clipboard from it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixtures::makeRecord;

namespace {

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        fs::path candidate = fs::path(d.empty() ? "." : d) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A started program, ended and reaped when the object goes: first by closing
// its stdin, then SIGTERM, then SIGKILL.
class Process {
public:
    struct Options {
        std::vector<std::string> env;  // NAME=value, replacing the inherited ones
        bool pipeStdin = false;
        bool pipeStdout = false;
        fs::path stderrFile = "/dev/null";
    };

    Process(const std::vector<std::string>& args, const Options& options) {
        std::vector<std::string> env = options.env;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string name = var.substr(0, var.find('='));
            bool replaced = false;
            for (const std::string& mine : options.env) replaced |= mine.rfind(name + "=", 0) == 0;
            if (!replaced) env.push_back(var);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (options.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return;
        if (options.pipeStdout && ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.pipeStdin)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (options.pipeStdout)
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, options.stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (options.pipeStdin) {
            ::close(in[0]);
            stdin_ = in[1];
        }
        if (options.pipeStdout) {
            ::close(out[1]);
            stdout_ = out[0];
        }
    }

    ~Process() {
        closeStdin();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ <= 0 || exited_) return;
        if (waitFor(std::chrono::milliseconds(2000))) return;
        ::kill(pid_, SIGTERM);
        if (waitFor(std::chrono::milliseconds(1000))) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    void closeStdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // True when the program has ended (then status() is waitpid's).
    bool waitFor(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!exited_) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_)
                exited_ = true;
            else if (Clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exited_;
    }
    int status() const { return status_; }

    // Reads stdout until `until` is in it, it closes, or the time is up.
    std::string readOutput(std::chrono::milliseconds limit, const std::string& until = {}) {
        const auto end = Clock::now() + limit;
        while (stdout_ >= 0 && (until.empty() || output_.find(until) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) {
                ::close(stdout_);
                stdout_ = -1;
                break;
            }
            output_.append(buf, static_cast<std::size_t>(n));
        }
        return output_;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string output_;
};

// An X server of our own on the first free display from :90.
class XServer {
public:
    // Empty when it is running; otherwise why not.
    std::string start(const fs::path& program, const fs::path& logDir) {
        std::string why = "no free display number";
        for (int n = 90; n < 130; ++n) {
            const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            const fs::path log = logDir / ("Xvfb" + std::to_string(n) + ".log");
            auto server = std::make_unique<Process>(
                std::vector<std::string>{program.string(), ":" + std::to_string(n), "-nolisten", "tcp",
                                         "-screen", "0", "640x480x24"},
                Process::Options{.env = {}, .stderrFile = log});
            if (!server->started()) return "Xvfb could not be started";
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (!fs::exists(socket) && Clock::now() < end && !server->waitFor(std::chrono::milliseconds(20))) {
            }
            if (fs::exists(socket) && !server->waitFor(std::chrono::milliseconds(0))) {
                server_ = std::move(server);
                display = ":" + std::to_string(n);
                return {};
            }
            // Another server took the number first, or this one failed: try the next.
            why = "Xvfb did not start on :" + std::to_string(n) + ": " + readText(log);
        }
        return why;
    }

    void stop() { server_.reset(); }

    std::string display;

private:
    std::unique_ptr<Process> server_;
};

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
