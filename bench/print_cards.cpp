// SPDX-License-Identifier: GPL-3.0-or-later
// Prints every card of an address file into a PDF file from the main
// window's menu, as a user does: open the file, "&Drucken".
//
//   print_cards ADDRESS_FILE PDF_FILE     prints the milliseconds of the print
//
// Runs on the desktop the environment names (QT_QPA_PLATFORM, DISPLAY), with
// the status window on screen.  The printer is the PDF file, through a
// win.ini of its own; time runs from the menu command to its end, when the
// PDF file is complete.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/clock.h"
#include "app/address_app.h"
#include "app/main_window.h"
#include "platform/testseam.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: print_cards ADDRESS_FILE PDF_FILE\n");
        return 2;
    }
    const fs::path file = fs::absolute(argv[1]), pdf = fs::absolute(argv[2]);
    const fs::path config = fs::temp_directory_path() / ("kartolin-print-" + std::to_string(::getpid()));
    fs::create_directories(config / "kartolin");
    std::ofstream(config / "kartolin" / "win.ini") << "[windows]\ndevice=PDF,PDF," << pdf.string() << "\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    fs::current_path(config);

    testseam::init(argc, argv);
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.InitInstance();
    if (app.MainWindow == nullptr) return 1;
    testseam::processEvents();
    testseam::answerFileDialog(SD_FILEOPEN, file.string());
    testseam::chooseMenuItem(*app.MainWindow, CM_OPEN);
    testseam::processEvents();

    const double start = nowMs();
    testseam::chooseMenuItem(*app.MainWindow, CM_PRINT);
    const double end = nowMs();

    const bool ok = testseam::messageBoxes().empty() && fs::exists(pdf);
    app.MainWindow->ShutDownWindow();
    fs::remove_all(config);
    if (!ok) {
        std::fprintf(stderr, "print_cards: nothing printed\n");
        return 1;
    }
    std::printf("%.3f\n", end - start);
    return 0;
}
