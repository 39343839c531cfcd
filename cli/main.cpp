// SPDX-License-Identifier: GPL-3.0-or-later
// The command line "kartolin": the commands on address files run here
// without the toolkit; the window (no arguments, a file to open, the labels)
// is the program kartolin-gui, started in this process's place.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/launcher.h"
#include "base/system_error.h"
#include "store/address_file.h"

namespace {

bool endsInAdb(std::string_view name) {
    return name.size() > 4 && (name.substr(name.size() - 4) == ".ADB" || name.substr(name.size() - 4) == ".adb");
}

// An argument the window may open: an existing file (of any name: the
// window forces the extension) or a name of an address file to create.
bool isFileToOpen(const char* arg) {
    struct stat st;
    return endsInAdb(arg) || ::stat(arg, &st) == 0;
}

// "--help" and "--version" take nothing behind them.
int printAlone(int argc, char** argv, const std::string& text) {
    if (argc > 2) return cli::fail(std::string(argv[1]) + ": überzähliges Argument »" + argv[2] + "« (kartolin --help)");
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? cli::EXIT_DONE : cli::fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", errno});
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a file must never become descriptor 2 and
    // receive the messages.
    if (!syserr::makeStandardDescriptorsSafe()) return cli::EXIT_ERROR;
    store::ignoreFileSizeSignal();
    if (argc < 2) return cli::runWindowProgram(argv);
    const std::string_view first = argv[1];
    if (first == "labels") return cli::runWindowProgram(argv);
    if (first == "sync") return cli::runSyncProgram(argv);
    if (const cli::Command* command = cli::findCommand(first)) {
        if (argc > 2 && std::string_view(argv[2]) == "--help") return printAlone(argc - 1, argv + 1, cli::helpText());
        // Every command stays within a fixed memory bound; where the system
        // grants less, it ends with a German line, never with the runtime's
        // English abort.  (The import cuts back what it appended itself.)
        try {
            return command->run(argc - 2, argv + 2);
        } catch (const std::bad_alloc&) {
            return cli::fail("nicht genug Speicher");
        }
    }
    if (first == "--help" || first == "-h") return printAlone(argc, argv, cli::helpText());
    if (first == "--version") return printAlone(argc, argv, std::string("kartolin ") + KARTOLIN_VERSION + "\n");
    if (first.size() > 1 && first[0] == '-')
        return cli::fail("unbekannte Option \"" + std::string(first) + "\" (Hilfe: kartolin --help)");
    if (argc > 2 || !isFileToOpen(argv[1]))
        return cli::fail("unbekannter Befehl »" + std::string(first) + "« (kartolin --help)");
    return cli::runWindowProgram(argv);
}
