// The window program kartolin-gui: runs the application "Kartolin" and
// returns its status.  The command line "kartolin" starts it, also for the
// command that draws (labels).
#include <string_view>

#include "app/address_app.h"
#include "print/labels_command.h"
#include "store/address_file.h"

int main(int argc, char** argv) {
    // Beyond the file-size limit a write fails and is reported; it does not
    // end the program.
    store::ignoreFileSizeSignal();
    if (argc >= 2 && std::string_view(argv[1]) == "labels") return labelsCommand(argc - 1, argv + 1);
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.Run();
    return app.Status;
}
