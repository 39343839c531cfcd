// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace fixtures {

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

Process::Process(const std::vector<std::string>& args, const Options& options) {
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
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (options.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, options.fd3, 3);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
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

Process::~Process() {
    closeStdin();
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ <= 0 || exited_) return;
    if (waitFor(std::chrono::milliseconds(2000))) return;
    ::kill(pid_, SIGTERM);
    if (waitFor(std::chrono::milliseconds(1000))) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
}

void Process::closeStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

bool Process::write(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(stdin_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += std::size_t(n);
    }
    return true;
}

bool Process::waitFor(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!exited_ && pid_ > 0) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        else if (Clock::now() >= end)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exited_;
}

std::string Process::readOutput(std::chrono::milliseconds limit, const std::string& until) {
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

int runProgram(const std::vector<std::string>& args, const Process::Options& options,
               std::chrono::milliseconds limit) {
    Process p(args, options);
    if (!p.started()) return -1;
    if (!p.waitFor(limit)) {
        ::kill(p.pid(), SIGKILL);
        p.waitFor(std::chrono::seconds(5));
        return -1;
    }
    return WIFEXITED(p.status()) ? WEXITSTATUS(p.status()) : -1;
}

int runQuietly(const std::vector<std::string>& args, rlim_t sizeLimit) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = sizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::setrlimit(RLIMIT_FSIZE, &old);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string XServer::start(const fs::path& program, const fs::path& logDir) {
    // The display is named, not searched for with -displayfd alone: a server
    // searching for a free number creates its socket before it takes the
    // number's lock, and so removes the socket of a server that starts at
    // the same moment on that number (whose clients then find no display).
    // A named display's lock comes first; a taken number makes the server
    // end at once, and the next one is tried.  The numbers start high and
    // apart for each process, away from the searchers', which start at 0.
    const fs::path log = logDir / "Xvfb.log";
    const unsigned first = 100 + static_cast<unsigned>(::getpid()) * 37 % 800;
    for (unsigned attempt = 0; attempt < 60; ++attempt) {
        const std::string wanted = std::to_string(100 + (first - 100 + attempt * 13) % 800);
        int numbers[2];
        if (::pipe2(numbers, O_CLOEXEC) != 0) return "no pipe for the display number";
        auto server = std::make_unique<Process>(
            std::vector<std::string>{program.string(), ":" + wanted, "-displayfd", "3", "-nolisten", "tcp",
                                     "-screen", "0", "800x600x24"},
            Process::Options{.stderrFile = log, .fd3 = numbers[1]});
        ::close(numbers[1]);
        if (!server->started()) {
            ::close(numbers[0]);
            return "Xvfb could not be started";
        }
        // The number comes when the server accepts clients; the pipe closes
        // without it when the server ended (the number taken).
        std::string number;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd p{numbers[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            const ssize_t n = ::read(numbers[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(numbers[0]);
        if (number.find('\n') == std::string::npos) {
            if (server->waitFor(std::chrono::seconds(5))) continue;  // the display was taken
            return "Xvfb did not start: " + readText(log);
        }
        number.resize(number.find('\n'));
        server_ = std::move(server);
        display = ":" + number;
        return {};
    }
    return "Xvfb found no free display: " + readText(log);
}

void XServer::stop() { server_.reset(); }

}  // namespace fixtures
