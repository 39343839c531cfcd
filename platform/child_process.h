// SPDX-License-Identifier: GPL-3.0-or-later
// Another of Kartolin's programs run as a child of the window, its output
// read line by line as it comes while the window goes on working.  What the
// child must know and nobody else (a password) goes to its standard input,
// never into its arguments or environment, which every user can read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();  // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Each line of the child's output (standard output and error in the
    // order they came, UTF-8, without the line end), then its end: the exit
    // status, or -1 when it did not start, was killed or crashed.  Called
    // from the window's message loop.
    std::function<void(const std::string& line)> onLine;
    std::function<void(int status)> onFinished;

    // Starts `program` with `args`; `input` is written to its standard
    // input, which is then closed.  False when it could not be started
    // (onFinished is not called then).
    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& input);
    bool running() const;
    // Waits up to `ms` for the child's end, its lines and end told
    // meanwhile; false when it still runs.
    bool waitForEnd(int ms);
    // Ends the child at once (SIGKILL); onFinished follows.
    void kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
