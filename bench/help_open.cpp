// SPDX-License-Identifier: GPL-3.0-or-later
// How long F1 takes until the manual is on the screen: the main window
// up, then F1 pressed, timed to the help window shown with its page laid
// out (inside the process).  With --plain, a bare Qt text browser showing
// the same HTML file, as the reference.
//
//   help_open HTML_FILE [--plain]   prints the milliseconds
#include <QApplication>
#include <QFile>
#include <QTextBrowser>
#include <cstdio>
#include <cstring>

#include "app/address_app.h"
#include "app/main_window.h"
#include "bench/clock.h"
#include "platform/testseam.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: help_open HTML_FILE [--plain]\n");
        return 2;
    }
    testseam::init(argc, argv);
    if (argc > 2 && std::strcmp(argv[2], "--plain") == 0) {
        const double start = nowMs();
        QTextBrowser browser;
        QFile f(QString::fromLocal8Bit(argv[1]));
        if (!f.open(QIODevice::ReadOnly)) return 1;
        browser.setHtml(QString::fromUtf8(f.readAll()));
        browser.resize(760, 560);
        browser.show();
        QCoreApplication::processEvents();
        std::printf("%.4f\n", nowMs() - start);
        return 0;
    }
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.InitInstance();
    app.HelpFile = argv[1];
    auto* window = static_cast<TMyWindow*>(app.MainWindow);
    testseam::processEvents();
    const double start = nowMs();
    if (!WinHelp(window->HWindow, argv[1], HELP_CONTENTS, nullptr)) return 1;
    const testseam::HelpView shown = testseam::helpView();
    const double end = nowMs();
    if (!shown.visible) return 1;
    std::printf("%.4f\n", end - start);
    return 0;
}
