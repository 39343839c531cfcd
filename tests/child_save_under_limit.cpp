// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a new record into an address file the way the program does, started
// as the program starts (the file-size signal ignored first), so that a
// test can run it under a file-size limit.
//
//   child_save_under_limit FILE
//
// Exit status 0 when the save failed aloud with the save error, 5 when it
// was saved, other values when something else went wrong.  A process killed
// by the limit's signal dies with SIGXFSZ.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "platform/testseam.h"
#include "store/address_file.h"

int main(int argc, char** argv) {
    store::ignoreFileSizeSignal();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    testseam::init(argc, argv);
    TMyWindow window(nullptr, "Kartolin");
    window.options.saveConfig = 0;
    window.openChosenFile(argv[1]);
    if (!window.dbFile.isOpen()) return 3;
    window.startNewRecord();
    std::strcpy(window.buffer.name, "Neu");
    if (window.saveCurrentRecord(nullptr) == 0) return 5;
    const auto& boxes = testseam::messageBoxes();
    return boxes.size() == 1 && boxes[0].text == "Fehler beim Speichern!!!" ? 0 : 4;
}
