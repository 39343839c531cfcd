// SPDX-License-Identifier: GPL-3.0-or-later
// The print job: from the printer in the profile to the last page.
#include "app/print_job.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ansi.h"
#include "platform/winapi.h"
#include "print/render.h"

char printerName[32];
char printerPort[12];
// The port as the profile names it, for the status window, which shows it
// whole (shortened to fit by the window itself).
static std::string wholePrinterPort;
std::uint16_t continuePrinting = 0;
TPrintStatusDialog* statusDialog = nullptr;

namespace {

constexpr int STATUS_DIALOG = 307;
constexpr auto STATUS_DRAWING_INTERVAL = std::chrono::milliseconds(50);
constexpr int ID_CANCEL_PRINT = 700;
constexpr int ID_RECORD = 800;
constexpr int ID_PAGE = 801;
constexpr int ID_PRINTER = 802;
constexpr int ID_PORT = 803;

// Copies as much of `text` as fits, always ending with a NUL.
template <std::size_t N>
void copyForDisplay(char (&dest)[N], const char* text) {
    std::size_t n = std::strlen(text);
    if (n > N - 1) n = N - 1;
    std::memcpy(dest, text, n);
    dest[n] = '\0';
}

// A margin field read the way atoi reads it, never beyond its 4 bytes.
int marginValue(const char (&field)[4]) {
    char text[sizeof field + 1];
    std::memcpy(text, field, sizeof field);
    text[sizeof field] = '\0';
    return std::atoi(text);
}

std::int16_t word(int value) { return static_cast<std::int16_t>(value); }

}  // namespace

// ---- The status dialog ------------------------------------------------------

TPrintStatusDialog::TPrintStatusDialog(TWindowsObject* parent) : TDialog(parent, STATUS_DIALOG) {
    cancelButton = new TButton(this, ID_CANCEL_PRINT);
    recordText = new TStatic(this, ID_RECORD, 20);
    pageText = new TStatic(this, ID_PAGE, 20);
    printerText = new TStatic(this, ID_PRINTER, 32);
    portText = new TStatic(this, ID_PORT, 12);
    respondTo(ID_CANCEL_PRINT, &TPrintStatusDialog::cancelPrinting);
}

void TPrintStatusDialog::Ok() { cancelPrinting(); }

void TPrintStatusDialog::Cancel() { cancelPrinting(); }

void TPrintStatusDialog::showProgress(std::int32_t index, std::int32_t page) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(index) + 1);
    SetWindowText(recordText->HWindow, text);
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(page));
    SetWindowText(pageText->HWindow, text);
    SetWindowText(printerText->HWindow, printerName);
    SetWindowText(portText->HWindow, wholePrinterPort.c_str());
}

void TPrintStatusDialog::cancelPrinting() { continuePrinting = 0; }

void pumpStatusMessages() {
    if (statusDialog == nullptr || statusDialog->HWindow == nullptr) return;
    HWND dialog = statusDialog->HWindow;
    MSG msg;
    while (PeekMessage(&msg, dialog, 0, 0, PM_REMOVE | PM_NOYIELD)) {
        if (!IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
}

// ---- The printer ------------------------------------------------------------

HDC readDefaultPrinter() {
    // "device,driver,port"
    char entry[80];
    int n = GetProfileString("WINDOWS", "DEVICE", "", entry, sizeof entry);
    // An entry too long for the text would be cut, and a cut port may name
    // some other file: such an entry names no printer.
    char probe[sizeof entry + 1];
    if (GetProfileString("WINDOWS", "DEVICE", "", probe, sizeof probe) > n) n = 0;
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof entry) - 1) n = sizeof entry - 1;
    entry[n] = '\0';
    char* device = entry;
    char* driver = entry + n;
    char* port = entry + n;
    int i = 0;
    while (i < n && entry[i] != ',') ++i;
    if (i < n) {
        entry[i] = '\0';
        driver = entry + i + 1;
        ++i;
        while (i < n && entry[i] != ',') ++i;
        if (i < n) {
            entry[i] = '\0';
            port = entry + i + 1;
        }
    }
    copyForDisplay(printerName, device);
    copyForDisplay(printerPort, port);
    wholePrinterPort = port;
    // The paper the user chose, not the queue's default (Letter on many a
    // queue set up in the US).
    const DEVMODE paper = PrinterPaperMode();
    return CreateDC(driver, device, port, &paper);
}

// ---- The job ----------------------------------------------------------------

namespace print {

bool printJob(HWND owner, HDC dc, const std::string& documentName, const std::function<bool()>& pages) {
    bool printed = false;
    bool failed = false;
    if (Escape(dc, STARTDOC, lstrlen(documentName.c_str()), documentName.c_str(), nullptr) <= 0) {
        failed = true;
    } else if (!pages()) {
        failed = true;  // a page the printer refused; the job is aborted
    } else if (continuePrinting == 1) {
        // The last page, then the hand-over to the printer: either can
        // fail, and then nothing has been printed.
        if (Escape(dc, NEWFRAME, 0, nullptr, nullptr) < 0) {
            Escape(dc, ABORTDOC, 0, nullptr, nullptr);
            failed = true;
        } else if (Escape(dc, ENDDOC, 0, nullptr, nullptr) < 0) {
            failed = true;
        } else {
            printed = true;
        }
    }
    if (failed) MessageBox(owner, "Druck nicht möglich!"_ansi, "Drucken", MB_ICONSTOP);
    if (dc != nullptr) DeleteDC(dc);
    return printed;
}

bool printPages(TWindowsObject* parent, HDC dc, const PrintLayout& layout, PrintContext& pc,
                AddressRecord& buffer, const RecordReader& read, std::int32_t first, std::int32_t last) {
    continuePrinting = 1;
    bool pageRefused = false;
    std::int32_t page = 1;

    // Metrics and margins, once per job, in 16-bit device units.
    GetTextMetrics(dc, &pc.textMetrics);
    const TEXTMETRIC& tm = pc.textMetrics;
    std::int16_t left = word(marginValue(layout.leftMargin));
    std::int16_t right = word(marginValue(layout.rightMargin));
    pc.leftX = word((left + 1) * tm.tmAveCharWidth);
    pc.lineHeight = word(tm.tmHeight + tm.tmExternalLeading);
    pc.currentY = pc.lineHeight;
    pc.avgCharWidth = tm.tmAveCharWidth;
    std::int16_t pageHeight = word(GetDeviceCaps(dc, VERTRES));
    pc.rightLimit = word(GetDeviceCaps(dc, HORZRES) - word(right * pc.avgCharWidth));

    // Without a status window the job still prints, only unseen.
    statusDialog = new TPrintStatusDialog(parent);
    if (GetApplicationObject()->MakeWindow(statusDialog) == nullptr) statusDialog = nullptr;

    if (first == last) {
        renderRecord(dc, buffer, layout, pc);
    } else {
        std::int32_t i = first;
        // A page too short for the reserve still takes one record, so that
        // the job moves on instead of ending empty pages without end.
        bool pageHasRecord = false;
        // The status window's texts follow every record, but the window is
        // drawn afresh at most 20 times a second: drawing it for every card
        // would take longer than the card itself.  Its input is taken at
        // every record all the same.
        auto nextDrawing = std::chrono::steady_clock::now();
        for (;;) {
            bool draw = false;
            if (statusDialog != nullptr) {
                statusDialog->showProgress(i, page);
                const auto now = std::chrono::steady_clock::now();
                if (now >= nextDrawing) {
                    draw = true;
                    nextDrawing = now + STATUS_DRAWING_INTERVAL;
                    LockWindowUpdate(nullptr);
                }
            }
            pumpStatusMessages();
            if (draw && statusDialog != nullptr) LockWindowUpdate(statusDialog->HWindow);
            if (continuePrinting == 0) {
                Escape(dc, ABORTDOC, 0, nullptr, nullptr);
                break;
            }
            read(i, buffer);
            std::int16_t needed = word(pc.currentY + 7 * pc.lineHeight);
            if (needed < pageHeight || !pageHasRecord) {
                renderRecord(dc, buffer, layout, pc);
                pageHasRecord = true;
                ++i;
            } else {
                if (Escape(dc, NEWFRAME, 0, nullptr, nullptr) < 0) {
                    continuePrinting = 0;
                    pageRefused = true;
                    Escape(dc, ABORTDOC, 0, nullptr, nullptr);
                    break;
                }
                ++page;
                pc.currentY = pc.lineHeight;
                pageHasRecord = false;
            }
            if (!(i < last)) break;
        }
    }

    LockWindowUpdate(nullptr);
    if (statusDialog != nullptr) {
        statusDialog->ShutDownWindow();
        statusDialog = nullptr;
    }
    return !pageRefused;
}

}  // namespace print
