// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main window on an address file, as a process of its own on
// the test's X server, worked by the test through its standard input: one
// command a line, and behind what it says (the message boxes it answered,
// what a dialog listed, a control's text) the line "done N" for the Nth
// command.  Between commands the window takes no events, so it does only
// what a command lets it do.
//
//   child_window FILE
//
// Commands anywhere:
//   answer N          the next message box is answered N (IDOK, IDYES …);
//                     without one, OK where offered, else No or Cancel
//   changed WHAT      the next question about a record another program
//                     changed is answered WHAT: 901 902 903 (its buttons),
//                     2 (Abbrechen), escape or close (the close box); what
//                     it lists is said as "listed: LINE"; with a PNG path
//                     behind, how it looks on the display is saved there
//                     first
//   status            says "status: TEXT" (the status line's last part)
//   wait-status TEXT  takes events until the status line's last part is
//                     TEXT (at most 30 s); "timeout" otherwise
//   events MS         takes events for MS milliseconds
//   shot PATH         saves how the main window looks on the display (PNG)
//   wait-box          takes events until a message box comes (at most 30 s)
//   serve             says "serving" and takes events until the next command
//                     comes (for what asks the window over D-Bus meanwhile)
// In the main window:
//   edit N            "Datenerfassung" on record N (F2); the commands below
//                     then work the dialog until it ends
//   saveas PATH       "Speichern unter..." to PATH
//   export PATH       "Exportieren..." as vCard 4.0 to PATH
//   labels PATH       "Etiketten drucken..." into the PDF file PATH
//   quit              ends the program (its main window closed)
// In "Datenerfassung":
//   type ID TEXT      replaces the text of edit ID by TEXT
//   text ID           says "text: TEXT" (a remark's line breaks as "|")
//   click ID          clicks button ID (126 Speichern, 122 Nächster, …)
//   ok / cancel       ends the dialog with OK (the save) or Abbruch
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>

#include "app/address_app.h"
#include "app/extras_dialogs.h"
#include "app/main_window.h"
#include "app/changed_record_dialog.h"
#include "platform/testseam.h"

namespace {

TMyWindow* window = nullptr;
int commands = 0;
std::deque<int> boxAnswers;
std::deque<std::string> changedAnswers;
int boxesSeen = 0;

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '|';
    return text;
}

void say(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

int answerBox(const testseam::MessageBoxCall& box) {
    ++boxesSeen;
    say("box: " + oneLine(box.text));
    if (!boxAnswers.empty()) {
        const int a = boxAnswers.front();
        boxAnswers.pop_front();
        return a;
    }
    switch (box.style & 0x0F) {
        case MB_OK: return IDOK;
        case MB_YESNO: return IDNO;
        default: return IDCANCEL;
    }
}

void answerChanged(TDialog& d) {
    for (const std::string& line : testseam::listItems(d, 150)) say("listed: " + line);
    std::string how = "2";
    if (!changedAnswers.empty()) {
        how = changedAnswers.front();
        changedAnswers.pop_front();
    }
    if (const std::size_t space = how.find(' '); space != std::string::npos) {
        testseam::processEventsFor(500);  // mapped and drawn
        testseam::onScreen(d.HWindow, how.substr(space + 1));
        how.resize(space);
    }
    if (how == "escape")
        testseam::pressKey(d, 0, testseam::Key::Escape);
    else if (how == "close")
        testseam::closeDialog(d);
    else
        testseam::click(d, std::stoi(how));
}

std::string lastStatusPart() {
    const std::vector<std::string> parts = testseam::statusLine(*window);
    return parts.empty() ? std::string() : parts.back();
}

// The commands every place takes; false when `line` is none of them.
bool anywhere(const std::string& verb, const std::string& rest) {
    if (verb == "answer") {
        boxAnswers.push_back(std::stoi(rest));
    } else if (verb == "changed") {
        changedAnswers.push_back(rest);
        testseam::onDialog(DLG_CHANGED_RECORD, answerChanged);
    } else if (verb == "status") {
        say("status: " + lastStatusPart());
    } else if (verb == "wait-status") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lastStatusPart() != rest && std::chrono::steady_clock::now() < end) testseam::processEventsFor(20);
        if (lastStatusPart() != rest) say("timeout: " + lastStatusPart());
    } else if (verb == "wait-box") {
        const int before = boxesSeen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (boxesSeen == before && std::chrono::steady_clock::now() < end) testseam::processEventsFor(20);
        if (boxesSeen == before) say("timeout");
    } else if (verb == "shot") {
        testseam::onScreen(window->HWindow, rest);
    } else if (verb == "events") {
        testseam::processEventsFor(std::stoi(rest));
    } else if (verb == "serve") {
        say("serving");
        for (;;) {
            pollfd input{0, POLLIN, 0};
            if (std::cin.rdbuf()->in_avail() > 0 || ::poll(&input, 1, 0) != 0) break;
            testseam::processEventsFor(10);
        }
    } else {
        return false;
    }
    return true;
}

// Reads the next command; false at the end of the input.
bool next(std::string& verb, std::string& rest) {
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    ++commands;
    const std::size_t space = line.find(' ');
    verb = line.substr(0, space);
    rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    return true;
}

void done() { say("done " + std::to_string(commands)); }

void workRecordDialog(TDialog& d) {
    // Should the dialog come back (a save that kept the input), it is
    // worked the same way.
    testseam::onDialog(300, workRecordDialog);
    done();  // the "edit" command, or the one that brought the dialog back
    std::string verb, rest;
    while (next(verb, rest)) {
        if (anywhere(verb, rest)) {
        } else if (verb == "type") {
            const std::size_t space = rest.find(' ');
            const int id = std::stoi(rest.substr(0, space));
            testseam::selectAll(d, id);
            testseam::typeInto(d, id, space == std::string::npos ? std::string() : rest.substr(space + 1));
        } else if (verb == "text") {
            say("text: " + oneLine(testseam::controlText(d, std::stoi(rest))));
        } else if (verb == "click") {
            testseam::click(d, std::stoi(rest));
        } else if (verb == "ok" || verb == "cancel") {
            testseam::click(d, verb == "ok" ? IDOK : IDCANCEL);
            if (!testseam::dialogOpen(d)) return;  // "done" follows once the window is back
        } else {
            say("unknown: " + verb);
        }
        done();
    }
}

void exportTo(TDialog& d, const std::string& path) {
    testseam::selectAll(d, 530);
    testseam::typeInto(d, 530, path);
    testseam::click(d, IDOK);
}

void labelsTo(TDialog& d, const std::string& path) {
    testseam::selectAll(d, 750);
    testseam::typeInto(d, 750, path);
    testseam::click(d, IDOK);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    testseam::init(argc, argv);
    testseam::onFailure([](const std::string& what) { say("failure: " + oneLine(what)); });
    testseam::answerMessageBoxesWith(answerBox);
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.InitInstance();
    window = static_cast<TMyWindow*>(app.MainWindow);
    if (window == nullptr) return 3;
    window->options.saveConfig = 0;
    window->openChosenFile(argv[1]);
    if (!window->dbFile.isOpen()) return 3;
    testseam::processEventsFor(100);
    say("ready");

    std::string verb, rest;
    while (next(verb, rest)) {
        if (anywhere(verb, rest)) {
        } else if (verb == "edit") {
            window->currentRecord = std::stoi(rest);
            window->loadRecord(window->currentRecord);
            testseam::onDialog(300, workRecordDialog);
            testseam::pressWindowKey(*window, testseam::Key::F2);
        } else if (verb == "saveas") {
            testseam::answerFileDialog(SD_FILESAVE, rest);
            testseam::chooseMenuItem(*window, CM_SAVEAS);
        } else if (verb == "export") {
            testseam::onDialog(DLG_EXPORT, [&](TDialog& d) { exportTo(d, rest); });
            testseam::chooseMenuItem(*window, CM_EXPORT);
        } else if (verb == "labels") {
            testseam::onDialog(DLG_LABELS, [&](TDialog& d) { labelsTo(d, rest); });
            testseam::chooseMenuItem(*window, CM_LABELS);
        } else if (verb == "quit") {
            done();
            break;
        } else {
            say("unknown: " + verb);
        }
        done();
    }
    app.MainWindow->ShutDownWindow();
    return 0;
}
