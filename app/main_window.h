// The main window: owner of the open address file, the record buffer, the
// settings and the print job's state.  Its operations are what the user
// sees of the components below (store/, settings/, print/): they ask, call
// the component, show the message and update counts, title and menu.
#pragma once

#include <cstdint>
#include <string>

#include "platform/owl.h"
#include "print/print_context.h"
#include "resources/commands.h"
#include "settings/settings.h"
#include "store/address_file.h"
#include "store/address_record.h"


// Room for any path the file system takes.
constexpr std::size_t FILE_PATH_SIZE = 4096;

class TMyWindow : public TWindow {
public:
    TMyWindow(TWindowsObject* parent, LPCSTR title);
    ~TMyWindow() override;

    LPCSTR GetClassName() override;
    void GetWindowClass(WNDCLASS& wndClass) override;

    // ---- the record store (app/record_commands.cpp)
    void openAddressFile();
    // Opens `path` as if it had been chosen in "Datei öffnen": the forced
    // extension, a file differing only in case, a message on failure.
    void openChosenFile(const std::string& path);
    void loadRecord(std::int32_t n);
    int saveCurrentRecord(HWND owner);
    // The write of a save under the file's lock, with the questions another
    // program's work on the file asks (app/record_commands.cpp).
    enum class Stored { Saved, Failed, NotWaited, TookTheirs };
    Stored storeBuffer(HWND owner, bool append);
    // Opens the file now under the path after another program replaced the
    // open one (a purge, a rename); false, with a message, when there is none.
    bool followReplacedFile(HWND owner);
    void startNewRecord();
    void stepNext();
    void stepPrevious();
    // ---- rename and purge (app/record_commands.cpp)
    void renameAddressFile();
    void purgeDeletedRecords();
    // ---- settings (app/settings_commands.cpp)
    bool readConfigFile();
    bool writeConfigFile();
    void CMLayout();
    void CMOptions();
    // ---- the application frame (app/main_window.cpp)
    void CMAbout();
    // ---- record editing (edit/record_dialog.cpp)
    void editCurrentRecord();
    // ---- printing (app/print_commands.cpp)
    void printAllRecords();
    void printRecords(HWND owner, std::int32_t first, std::int32_t last);
    // False when the printer refused a page.
    bool printPages(HDC dc, std::int32_t first, std::int32_t last);
    void renderRecord(HDC dc);

    // Sets the caption "Kartolin" or "Kartolin-[path]".
    void showFileInTitle();

    // Members in the order the window holds them.
    PrintContext printContext;
    AddressRecord buffer;  // the record buffer
    PrintLayout layout;
    ProcessingOptions options;
    char filePath[FILE_PATH_SIZE];
    std::int32_t currentRecord;
    std::int32_t recordCount;
    store::AddressFile dbFile;
    std::uint16_t isNew;
    HDC printerDC;
    // Set when the record in the buffer could not be read: the buffer then
    // holds other bytes, which must not be saved over that record.
    bool bufferUnread = false;
    // The bytes of the current record as they were on disk when it was
    // loaded or last saved: a save overwrites the record only while it
    // still holds them, so another program's change is never lost unasked.
    AddressRecord shown{};
    bool shownKnown = false;
    // Set by a save the user did not let wait for another program: the
    // typed input is still in the buffer, to be saved again.
    bool inputKept = false;
};
