// The window program kartolin-gui: runs the application "Kartolin" and
// returns its status.  The command line "kartolin" starts it.
#include "app/address_app.h"
#include "store/address_file.h"

int main(int argc, char** argv) {
    // Beyond the file-size limit a write fails and is reported; it does not
    // end the program.
    store::ignoreFileSizeSignal();
    (void)argc;
    (void)argv;
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.Run();
    return app.Status;
}
