// Programs a desktop test starts: an X server of its own, a window manager,
// a child program, another program reading what ours wrote.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        fs::path candidate = fs::path(d.empty() ? "." : d) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

inline std::string readText(const fs::path& p) {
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

}  // namespace fixtures
