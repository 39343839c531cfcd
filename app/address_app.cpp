// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: makes the main window, loads the accelerators
// and offers every key to them first.
#include "app/address_app.h"

#include "app/main_window.h"
#include "app/manual.h"

TAddressApp::TAddressApp(LPCSTR name, HINSTANCE instance, HINSTANCE prevInstance, LPSTR cmdLine,
                         int cmdShow)
    : TApplication(name, instance, prevInstance, cmdLine, cmdShow) {}

void TAddressApp::InitMainWindow() {
    MainWindow = new TMyWindow(nullptr, Name.c_str());
    HelpFile = manualHtmlFile();
}

void TAddressApp::InitInstance() {
    TApplication::InitInstance();
    // The accelerators come once the main window exists and is visible.
    if (MainWindow != nullptr && MainWindow->HWindow != nullptr)
        HAccTable = LoadAccelerators(hInstance, "KARTOLCOMMANDS");
}

BOOL TAddressApp::ProcessAppMsg(MSG* msg) {
    if (HAccTable != nullptr && MainWindow != nullptr && MainWindow->HWindow != nullptr &&
        TranslateAccelerator(MainWindow->HWindow, HAccTable, msg))
        return TRUE;
    HWND modeless = activeModelessDialog();
    if (modeless != nullptr && IsDialogMessage(modeless, msg)) return TRUE;
    return FALSE;
}
