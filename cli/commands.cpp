// The command line's commands on address files.
#include "cli/commands.h"

namespace cli {

namespace {

constexpr Command commands[] = {
    {nullptr, nullptr},
};

}  // namespace

const Command* findCommand(std::string_view name) {
    for (const Command& c : commands)
        if (c.name != nullptr && name == c.name) return &c;
    return nullptr;
}

const char* helpText() {
    return "Aufruf: kartolin [DATEI.ADB]\n"
           "\n"
           "Ohne Argumente öffnet kartolin das Fenster; mit einer Adressdatei\n"
           "öffnet es das Fenster mit dieser Datei.\n"
           "\n"
           "  --help     diese Hilfe\n"
           "  --version  die Version\n";
}

}  // namespace cli
