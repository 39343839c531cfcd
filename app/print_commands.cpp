// SPDX-License-Identifier: GPL-3.0-or-later
// Printing from the main window: the whole file, or the record in the
// buffer, on the default printer.
#include <string>

#include "app/extras_dialogs.h"
#include "app/main_window.h"
#include "base/ansi.h"
#include "app/print_job.h"
#include "print/render.h"

bool TMyWindow::printerChosen(TWindowsObject* owner) {
    // With no printer chosen at all, the user is offered to choose one.
    char chosen[8];
    if (GetProfileString("windows", "device", "", chosen, sizeof chosen) != 0) return true;
    if (MessageBox(owner->HWindow, "Es ist kein Drucker eingerichtet.\n\nJetzt einen Drucker einrichten?", "Drucken",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    return GetApplicationObject()->ExecDialog(new TPrinterSetupDialog(owner)) == IDOK;
}

void TMyWindow::printAllRecords() {
    // A file without records has nothing to print: no page, no message.
    if (recordCount <= 0) return;
    if (!printerChosen(this)) return;
    if (printerDC != nullptr) DeleteDC(printerDC);
    printerDC = readDefaultPrinter();
    printRecords(HWindow, 0, recordCount);
}

void TMyWindow::CMPrintPreview() {
    if (recordCount <= 0) return;
    // Another paper chosen in the preview ends it: the pages are laid out
    // again on that paper and shown anew.
    for (;;) {
        const std::string paper = PrinterPaper();
        const DEVMODE mode = PrinterPaperMode();
        if (printerDC != nullptr) DeleteDC(printerDC);
        printerDC = CreatePreviewDC(nullptr, &mode, HWindow);
        if (printerDC == nullptr) return;
        printRecords(HWindow, 0, recordCount);
        if (PrinterPaper() == paper) return;
    }
}

void TMyWindow::printRecords(HWND owner, std::int32_t first, std::int32_t last) {
    // The job is named after the open address file.
    const std::string name = ansiFromFileName(filePath);
    HDC dc = printerDC;
    print::printJob(owner, dc, name, [&] { return printPages(dc, first, last); });
    printerDC = nullptr;
}

bool TMyWindow::printPages(HDC dc, std::int32_t first, std::int32_t last) {
    auto read = [this](std::int32_t index, AddressRecord& into) {
        // A short or failed read leaves the buffer as it was.
        if (dbFile.isOpen()) (void)dbFile.read(index + 1, into);
    };
    return print::printPages(this, dc, layout, printContext, buffer, read, first, last);
}

void TMyWindow::renderRecord(HDC dc) { print::renderRecord(dc, buffer, layout, printContext); }
