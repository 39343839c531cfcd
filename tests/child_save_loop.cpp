// SPDX-License-Identifier: GPL-3.0-or-later
// Saves addresses through the real "Datenerfassung" dialog, one after the
// other, until it is killed.  Before each save it says on stdout what it
// saves, and after the program has said "Datensatz wurde gespeichert." it
// says so too:
//
//   saving N NAME ORT      record N (0: a new record) is about to be saved
//   saved N NAME ORT       the program reported record N as saved
//
// Every second save appends a new record, every other one changes the town
// of the record just appended and saves it in place.  Beside other programs
// on the file it tries again when the file is busy and takes note of the
// file replaced by a purge; any other message ends the loop.
//
//   child_save_loop FILE
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "platform/testseam.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) ::_exit(5);
        done += static_cast<std::size_t>(n);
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
    window.options.saveConfig = 0;
    testseam::answerFileDialog(SD_FILEOPEN, file);
    window.openAddressFile();
    if (!window.dbFile.isOpen()) return 3;

    const std::string run = std::to_string(::getpid());
    bool failed = false;
    testseam::answerMessageBoxesWith([&](const testseam::MessageBoxCall& box) {
        if (box.text.rfind("Die Datei wird gerade von einem anderen Programm geändert.", 0) == 0) return IDRETRY;
        if (box.text.rfind("Die Adressdatei wurde von einem anderen Programm ersetzt", 0) == 0) return IDOK;
        if (box.text == "Datensatz wurde gespeichert.") return IDOK;
        // The other window killed in the middle of a save: its change is
        // taken back, and said once.
        if (box.text == "Eine unterbrochene Änderung wurde zurückgenommen.") return IDOK;
        std::fprintf(stderr, "unexpected: %s\n", box.text.c_str());
        failed = true;
        return box.style & MB_OKCANCEL ? IDCANCEL : IDOK;
    });
    testseam::onDialog(300, [&](TDialog& d) {
        say("ready");
        for (long k = 0; !failed; ++k) {
            const bool append = k % 2 == 0;
            const std::string name = "P" + run + "-" + std::to_string(k / 2);
            const std::string ort = append ? "Erst" + std::to_string(k) : "Dann" + std::to_string(k);
            if (append) {
                testseam::click(d, 125);  // "Neu"
                testseam::typeInto(d, 102, name);
            }
            testseam::selectAll(d, 107);
            testseam::typeInto(d, 107, ort);
            say("saving " + std::to_string(append ? 0 : window.currentRecord) + " " + name + " " + ort);
            const std::size_t before = testseam::messageBoxes().size();
            testseam::click(d, 126);  // "Speichern"
            const auto& boxes = testseam::messageBoxes();
            if (boxes.size() == before || boxes.back().text != "Datensatz wurde gespeichert.") {
                failed = true;
                break;
            }
            say("saved " + std::to_string(window.currentRecord) + " " + name + " " + ort);
        }
        testseam::click(d, 2);
    });
    window.editCurrentRecord();
    return 4;  // only a failed save ends the loop
}
