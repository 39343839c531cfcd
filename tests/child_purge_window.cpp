// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an address file in the program's main window on the desktop and
// purges it.  While the records are copied (when no message is processed)
// it reads back from the display how the progress window "Gelöschte
// entfernen" looks, twice, 400 ms apart, and prints
//
//   drawn SAME1 SAME2 DARK
//
// SAME: the share of the window's pixels on the display that are as the
// window draws itself; DARK: its dark (text) pixels on the display.
//
//   child_purge_window FILE PNG     (PNG: where the first picture is saved)
//
// Exit status 0 when the purge ran, the window was found during the copy
// and nothing was asked or reported.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "platform/testseam.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"

namespace {

std::string picture;
bool looked = false;
testseam::OnScreen first, second;

int duringCopy(fileops::Op op) {
    if (op != fileops::Op::Write || looked) return 0;
    looked = true;
    HWND progress = testseam::dialogWindow(306);
    if (progress == nullptr) return 0;
    first = testseam::onScreen(progress, picture);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    second = testseam::onScreen(progress);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE PNG\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    picture = argv[2];
    testseam::init(argc, argv);

    TMyWindow window(nullptr, "Kartolin");
    if (!window.Create()) return 3;
    testseam::processEventsFor(300);
    testseam::answerFileDialog(SD_FILEOPEN, file);
    window.openAddressFile();
    if (!window.dbFile.isOpen()) return 3;

    faults::setHook(&duringCopy);
    testseam::answerMessageBoxes({IDYES, IDOK});  // the question, then the count removed
    window.purgeDeletedRecords();
    faults::setHook(nullptr);
    if (!looked) return 4;
    std::printf("drawn %.4f %.4f %d\n", first.sameAsDrawn, second.sameAsDrawn, first.darkPixels);
    std::fflush(stdout);
    return testseam::messageBoxes().size() == 2 && testseam::unscriptedDialogs().empty() ? 0 : 5;
}
