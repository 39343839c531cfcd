// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the settings file again and again, as a second program beside
// another that writes it too: left margin "N" for each write N (mod 10).
//
//   child_settings_loop DIR TIMES
//
// Exit status 0 when every write succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR TIMES\n", argv[0]);
        return 2;
    }
    PrintLayout layout;
    ProcessingOptions options;
    setDefaultLayout(layout);
    setDefaultOptions(options);
    int failed = 0;
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
        layout.leftMargin[0] = static_cast<char>('0' + i % 10);
        if (!writeConfigFile(argv[1], layout, options)) ++failed;
    }
    if (failed != 0) std::fprintf(stderr, "%d writes failed\n", failed);
    return failed == 0 ? 0 : 4;
}
