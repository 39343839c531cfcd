// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an address file, shows its current address in "Datenerfassung",
// presses "Z&w.-Ablage" and then OK, and prints "copied" on stdout.  Then it
// stays on the desktop and serves the clipboard to other programs until its
// stdin is closed or 20 seconds have passed.
//
//   child_clipboard FILE
//
// Exit status 0 when the dialog ran as scripted and nothing was asked or
// reported on the way.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "platform/testseam.h"

namespace {

constexpr int ID_CLIPBOARD = 127;

// Lets the desktop fetch the clipboard from this program until the parent
// closes our stdin.
void serveClipboard(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        testseam::processEvents();
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 10) > 0) {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    testseam::init(argc, argv);

    TMyWindow window(nullptr, "Kartolin");
    testseam::answerFileDialog(SD_FILEOPEN, file);
    window.openAddressFile();
    if (!window.dbFile.isOpen()) return 3;

    bool ran = false;
    testseam::onDialog(300, [&](TDialog& d) {
        testseam::click(d, ID_CLIPBOARD);
        testseam::click(d, IDOK);
        ran = true;
    });
    window.editCurrentRecord();
    if (!ran || !testseam::messageBoxes().empty() || !testseam::unscriptedDialogs().empty()) return 4;

    std::printf("copied\n");
    std::fflush(stdout);
    serveClipboard(std::chrono::seconds(20));
    return 0;
}
