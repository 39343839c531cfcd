// SPDX-License-Identifier: GPL-3.0-or-later
// The window program kartolin-gui: runs the application "Kartolin" and
// returns its status.  The command line "kartolin" starts it, with the
// address file to open at start or for the command that draws (labels).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/address_app.h"
#include "app/main_window.h"
#include "app/labels_command.h"
#include "base/system_error.h"
#include "store/address_file.h"

namespace {

// The application with an address file to open once its window is shown,
// as if the file had been chosen in "Datei öffnen".
class TStartApp : public TAddressApp {
public:
    TStartApp(const std::string& file)
        : TAddressApp("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL), file_(file) {}
    void InitInstance() override {
        TAddressApp::InitInstance();
        if (MainWindow != nullptr && MainWindow->HWindow != nullptr)
            static_cast<TMyWindow*>(MainWindow)->openChosenFile(file_);
    }

private:
    std::string file_;
};

// The file dialog gives a full path; a name given on the command line is
// taken from the current directory the same way.
std::string fullPath(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(name, ec);
    return ec ? name : p.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a file must never become descriptor 2 and
    // receive the messages.
    if (!syserr::makeStandardDescriptorsSafe()) return 2;
    // Beyond the file-size limit a write fails and is reported; it does not
    // end the program.
    store::ignoreFileSizeSignal();
    if (argc >= 2 && std::string_view(argv[1]) == "labels") return labelsCommand(argc - 1, argv + 1);
    if (argc > 2) {
        std::fputs("kartolin: höchstens eine Adressdatei angeben (Hilfe: kartolin --help)\n", stderr);
        return 2;
    }
    if (argc == 2) {
        TStartApp app(fullPath(argv[1]));
        app.Run();
        return app.Status;
    }
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.Run();
    return app.Status;
}
