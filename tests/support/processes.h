// SPDX-License-Identifier: GPL-3.0-or-later
// Programs a test starts beside itself: the program under test, an X server
// of the test's own, the desktop's tools.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// The program `name` on PATH, if there is one.
std::optional<std::filesystem::path> findProgram(const std::string& name);
std::string readText(const std::filesystem::path& p);

// A started program, ended and reaped when the object goes: first by closing
// its stdin, then SIGTERM, then SIGKILL.
class Process {
public:
    struct Options {
        std::vector<std::string> env = {};  // NAME=value, replacing the inherited ones
        bool pipeStdin = false;
        bool pipeStdout = false;
        std::filesystem::path stderrFile = "/dev/null";
        std::filesystem::path cwd = {};  // empty: the test's
        int fd3 = -1;                    // given to the program as its descriptor 3
    };

    Process(const std::vector<std::string>& args, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void closeStdin();
    // Writes `text` to the program's stdin (pipeStdin); false when it could not.
    bool write(const std::string& text);
    // True when the program has ended (then status() is waitpid's).
    bool waitFor(std::chrono::milliseconds limit);
    int status() const { return status_; }
    // Reads stdout until `until` is in it, it closes, or the time is up.
    std::string readOutput(std::chrono::milliseconds limit, const std::string& until = {});
    // What stdout has said so far.
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string output_;
};

// Runs a program to its end (at most `limit`); its exit status, or -1 when it
// could not start, was ended by a signal or ran too long.
int runProgram(const std::vector<std::string>& args, const Process::Options& options,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `args` to its end with its output thrown away, under a file-size
// limit where one is given (the program inherits it); waitpid's status, so
// that an end by a signal shows, or -1 when it could not start.
int runQuietly(const std::vector<std::string>& args, rlim_t sizeLimit = RLIM_INFINITY);

// An X server of the test's own, on a display number it chooses itself.
class XServer {
public:
    // Empty when it is running; otherwise why not.
    std::string start(const std::filesystem::path& program, const std::filesystem::path& logDir);
    void stop();
    std::string display;

private:
    std::unique_ptr<Process> server_;
};

}  // namespace fixtures
