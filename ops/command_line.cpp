// SPDX-License-Identifier: GPL-3.0-or-later
// What the two command lines share (see ops/command_line.h).
#include "ops/command_line.h"

#include <cstdio>

#include "base/system_error.h"

namespace ops {

int exitStatus(Outcome outcome) {
    switch (outcome) {
    case Outcome::Clean: return EXIT_DONE;
    case Outcome::Remarks: return EXIT_CHANGED;
    case Outcome::Failed: break;
    }
    return EXIT_ERROR;
}

void printMessage(const std::string& text) {
    const std::string line = "kartolin: " + syserr::shown(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void PrintedReport::put(const Line& line) {
    if (isCardLine(line.kind)) {
        cards_.put(line.text + "\n");
        return;
    }
    // The card lines said so far go first.
    cards_.finish();
    const std::string text = "kartolin: " + line.text + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace ops
