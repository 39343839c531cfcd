// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: construction, shut-down, window class, title, about box.
#include "app/main_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ansi.h"
#include "base/file_ops.h"

TMyWindow::TMyWindow(TWindowsObject* parent, LPCSTR title) : TWindow(parent, title) {
    AssignMenu("MENU_1");
    // Without a configuration file the settings are kept at the end of the
    // run and deleted addresses stay out of searches.
    setDefaultOptions(options);
    bool found = readConfigFile();
    currentRecord = 0;
    recordCount = 0;
    std::memset(&buffer, 0, sizeof buffer);
    filePath[0] = '\0';
    isNew = 0;
    if (!found) setDefaultLayout(layout);
    printerDC = nullptr;
    recordList = new TListView(this, ID_RECORD_LIST);
    cardPane = new TCardPane(this, ID_CARD_PANE);
    statusLine = new TStatusBar(this, ID_STATUS_LINE);
    filterLine = new TFilterLine(this, ID_FILTER_LINE);
    startHint = new TStatic(this, ID_START_HINT, 0);

    respondTo(CM_OPEN, &TMyWindow::openAddressFile);
    respondTo(CM_SAVEAS, &TMyWindow::renameAddressFile);
    respondTo(CM_PRINT, &TMyWindow::printAllRecords);
    respondTo(CM_PRINT_PREVIEW, &TMyWindow::CMPrintPreview);
    respondTo(CM_EDIT, &TMyWindow::editCurrentRecord);
    respondTo(CM_ABOUT, &TMyWindow::CMAbout);
    respondTo(CM_MANUAL, &TMyWindow::CMManual);
    respondTo(CM_LAYOUT, &TMyWindow::CMLayout);
    respondTo(CM_PURGE, &TMyWindow::purgeDeletedRecords);
    respondTo(CM_OPTIONS, &TMyWindow::CMOptions);
    respondTo(CM_EXPORT, &TMyWindow::CMExport);
    respondTo(CM_IMPORT, &TMyWindow::CMImport);
    respondTo(CM_LABELS, &TMyWindow::CMLabels);
    respondTo(CM_SYNC, &TMyWindow::CMSync);
    respondTo(CM_DUPLICATES, &TMyWindow::CMDuplicates);
    respondTo(CM_CARD_DETAILS, &TMyWindow::CMCardDetails);
    respondTo(CM_PRINTER_SETUP, &TMyWindow::CMPrinterSetup);
    respondTo(ID_RECORD_LIST, &TMyWindow::recordListNotify);
    respondTo(ID_FILTER_LINE, &TMyWindow::filterLineNotify);
}

TMyWindow::~TMyWindow() {
    // The address file is given up first; only then are the settings and
    // the window's place kept.
    listFilter.cancel();
    dbFile.close();
    if (!dragFolder.empty()) {
        // The drag's file goes with the window that made it.
        fileops::unlinkat(AT_FDCWD, (dragFolder + "/Karten.vcf").c_str());
        ::rmdir(dragFolder.c_str());
    }
    writeConfigFile();
    keepWindowPlace();
}

void TMyWindow::DefCommandProc(int id, WORD notifyCode) {
    if (id >= CM_RECENT_FILE1 && id <= CM_RECENT_FILE4) {
        openRecentFile(static_cast<std::size_t>(id - CM_RECENT_FILE1));
        return;
    }
    TWindow::DefCommandProc(id, notifyCode);
}

LPCSTR TMyWindow::GetClassName() { return "TMyWindow"; }

void TMyWindow::GetWindowClass(WNDCLASS& wndClass) {
    TWindow::GetWindowClass(wndClass);
    TApplication* app = GetApplicationObject();
    wndClass.hIcon = LoadIcon(app != nullptr ? app->hInstance : nullptr, "ICON_1");
}

void TMyWindow::showFileInTitle() {
    std::string title;
    if (filePath[0] == '\0') {
        title = "Kartolin";
    } else {
        // The path is the file system's (UTF-8); the title is shown in the
        // program's character set.
        title = "Kartolin-[" + ansiFromFileName(filePath) + "]";
    }
    Title = title;
    if (HWindow != nullptr) SetWindowText(HWindow, Title.c_str());
}

void TMyWindow::CMAbout() {
    MessageBox(HWindow,
               "Kartolin Version 1.0\n"
               "Kartolin für Linux\n"
               "Entwickelt vom Kartolin-Projekt"_ansi,
               "Info über Kartolin"_ansi, MB_OK | MB_ICONINFORMATION);
}
