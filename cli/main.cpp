// The command line "kartolin": the commands on address files run here
// without the toolkit; the window (no arguments, a file to open, the labels)
// is the program kartolin-gui, started in this process's place.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "cli/commands.h"
#include "cli/launcher.h"
#include "store/address_file.h"

int main(int argc, char** argv) {
    store::ignoreFileSizeSignal();
    if (argc < 2) return cli::runWindowProgram(argv);
    const std::string_view first = argv[1];
    if (first == "labels") return cli::runWindowProgram(argv);
    const cli::Command* command = cli::findCommand(first);
    const bool commandHelp = command != nullptr && argc > 2 && std::string_view(argv[2]) == "--help";
    if (command != nullptr && !commandHelp) {
        // Every command stays within a fixed memory bound; where the system
        // grants less, it ends with a German line, never with the runtime's
        // English abort.  (The import cuts back what it appended itself.)
        try {
            return command->run(argc - 2, argv + 2);
        } catch (const std::bad_alloc&) {
            std::fputs("kartolin: nicht genug Speicher\n", stderr);
            return 2;
        }
    }
    if (commandHelp || first == "--help" || first == "-h") {
        std::fputs(cli::helpText(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (first == "--version") {
        std::printf("kartolin %s\n", KARTOLIN_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr, "kartolin: unbekannte Option \"%s\" (Hilfe: kartolin --help)\n", argv[1]);
        return 2;
    }
    if (argc > 2) {
        std::fprintf(stderr, "kartolin: \"%s\" ist kein Befehl (Hilfe: kartolin --help)\n", argv[1]);
        return 2;
    }
    return cli::runWindowProgram(argv);
}
