// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands share: their messages, their output and the checks on
// the files they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"
#include "store/address_file.h"

namespace cli {

// Exit statuses of the commands.
constexpr int EXIT_DONE = 0;     // done; nothing changed on the way
constexpr int EXIT_CHANGED = 1;  // done with changes, no hits, an unsound file
constexpr int EXIT_ERROR = 2;    // bad input or a failure; nothing written

// The German text of an error of the address file or the system.
std::string errorText(int err);

// "kartolin: " + text + "\n" on standard error; returns EXIT_ERROR.  The
// line is shown safely (syserr::shown): a name in it with a line break or
// bytes that are not UTF-8 cannot break it or steer the terminal.
int fail(const std::string& text);
// Prints a line on standard error, as fail() does.
void note(const std::string& text);
// Tells, once, what opening `file` found of a change a crash interrupted.
void noteInterrupted(store::AddressFile& file);

// While one of these lives, the lines fail() and note() would print are
// kept in `lines` instead (UTF-8, without "kartolin: "): the window runs
// the commands' work and shows what they say in its own messages.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    std::vector<std::string> lines;
    // The lines as one text, one a line.
    std::string text() const;

private:
    MessageCapture* outer_;
};
// "kartolin: PATH: OPERATION (REASON)" for a failed system call; returns
// EXIT_ERROR.
int fail(const syserr::Error& error);

// Output in large pieces to a descriptor; a failed write is remembered and
// the rest is dropped.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    void put(std::string_view s);
    // Writes what is buffered; 0 or the errno of the first failed write.
    int finish();
    // 0, or the errno of the first failed write so far.
    int error() const { return error_; }
    int fd() const { return fd_; }

private:
    int fd_;
    int error_ = 0;
    std::string buffer_;
    void flush();
    void writeAll(std::string_view s);
};

// Walks a command's arguments in order: the operands (file names, "-" alone,
// and everything after "--") go into `files`; each option is handed to
// `option`, which returns nothing to go on or the exit status to end with.
template <typename Option>
std::optional<int> takeArguments(int argc, char** argv, std::vector<std::string>& files, Option&& option) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-')
            files.emplace_back(arg);
        else if (arg == "--")
            optionsEnd = true;
        else if (std::optional<int> status = option(arg))
            return status;
    }
    return std::nullopt;
}

// Opens an existing address file for reading, refusing what is not one;
// on failure prints the message and returns false.
// With `lookOnly` it changes nothing (a journal left by a crash is not
// played back: interrupted() says whether there is one).
bool openAddressFileForReading(store::AddressFile& file, const std::string& path, bool lookOnly = false);

// Whether the file's first record looks like one: a text file or another
// program's data has neither a deleted mark of 0 or 1 nor its NULs there.
// A file shorter than a record is one when empty or when it holds a NUL.
bool looksLikeAddressRecords(const store::AddressFile& file);

// Text from the command line as the program shows it: UTF-8 output of a
// record's Windows-1252.
std::string shown(std::string_view ansi);

}  // namespace cli
