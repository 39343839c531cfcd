// The window program kartolin-gui: runs the application "Kartolin" and
// returns its status.  The command line "kartolin" starts it.
#include <csignal>

#include "app/address_app.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // A file that grows past the size limit fails its write, reported like
    // any other write error, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.Run();
    return app.Status;
}
