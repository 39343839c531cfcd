// The entry function: runs the application "Kartolin" and returns its status.
#include "app/address_app.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.Run();
    return app.Status;
}
