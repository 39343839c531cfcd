// SPDX-License-Identifier: GPL-3.0-or-later
// The application object "Kartolin".
#pragma once

#include "platform/owl.h"

// Passes messages first to the accelerators, loaded once the main window has a handle, then to an
// active modeless dialog.
class TAddressApp : public TApplication {
public:
    TAddressApp(LPCSTR name, HINSTANCE instance, HINSTANCE prevInstance, LPSTR cmdLine,
                int cmdShow);
    void InitMainWindow() override;
    void InitInstance() override;
    BOOL ProcessAppMsg(MSG* msg) override;
};
