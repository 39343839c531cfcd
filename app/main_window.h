// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: owner of the open address file, the record buffer, the
// settings and the print job's state.  Its operations are what the user
// sees of the components below (store/, settings/, print/): they ask, call
// the component, show the message and update counts, title and menu.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/record_rows.h"
#include "platform/owl.h"
#include "print/print_context.h"
#include "search/record_filter.h"
#include "resources/commands.h"
#include "settings/settings.h"
#include "store/address_file.h"
#include "store/address_record.h"


// Room for any path the file system takes.
constexpr std::size_t FILE_PATH_SIZE = 4096;

// The controls of the client area.
constexpr int ID_RECORD_LIST = 900;
constexpr int ID_STATUS_LINE = 901;
constexpr int ID_FILTER_LINE = 902;
constexpr int ID_START_HINT = 903;
constexpr int ID_CARD_PANE = 904;
// The window's timer that looks whether the filter's scan is done.
constexpr UINT LIST_FILTER_TIMER = 3;
// The window's timer that fills the card pane once an open has drawn the list.
constexpr UINT CARD_PANE_TIMER = 4;

// A count as German texts write it: 11910 as "11.910".
std::string germanNumber(std::int64_t n);

class TRecordDialog;
namespace ops {
struct ImportUndo;
}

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
    // InputKept: nothing written, the input still in the buffer (the user
    // did not let the save wait, or went back to the input).
    // Failed: saveRefusal says why where the file refused the change
    // (empty where the error box alone says it).
    enum class Stored { Saved, Failed, InputKept, TookTheirs };
    Stored storeBuffer(HWND owner, bool append);
    std::string saveRefusal;
    // Opens the file now under the path after another program replaced the
    // open one (a purge, a rename); false, with a message, when there is none.
    bool followReplacedFile(HWND owner);
    // Says once, in a message box over `owner`, that opening the file or a
    // change to it took back (or could not yet take back) a change another
    // program left unfinished.
    void tellInterruptedChange(HWND owner);
    // The window object of a message box's owner (the record dialog or this
    // window), for the dialogs a save shows.
    TWindowsObject* ownerObject(HWND owner);
    // What the open file's name stands for now (app/record_list.cpp): still
    // the open file, another file put there (a purge), or no file of ours
    // any more (removed or renamed away by another program).
    enum class FileUnderName { Same, Replaced, Gone };
    FileUnderName fileUnderItsName() const;
    // "Die Adressdatei … wurde von einem anderen Programm entfernt. …"
    std::string fileGoneText() const;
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
    // ---- the "Extras" menu (app/extras_commands.cpp)
    void CMExport();
    // The export and the labels of these records (numbers from 1,
    // ascending), or of all cards when none are named.
    void exportCards(const std::vector<std::int32_t>& only);
    void printLabelsOf(const std::vector<std::int32_t>& only);
    // Where the export and the labels read the cards (app/extras_commands.cpp).
    std::string cardSource() const;
    void CMImport();
    void CMLabels();
    void CMSync();
    void CMPrinterSetup();
    // "Doppelte Karten..." (app/doubles_dialog.cpp)
    void CMDuplicates();
    // ---- the current card's further data (app/card_dialog.cpp)
    // "Weitere Angaben...": the card's e-mail addresses, numbers, addresses,
    // birthday, company, photo … edited and saved with the record.
    void CMCardDetails();
    // The detail pane shows the current record and its card; it reads
    // them again only when the record's bytes or its card changed.
    void showCardPane();
    // ---- the application frame (app/main_window.cpp)
    void CMAbout();
    // F1: the manual in a window (app/manual_command.cpp).
    void CMManual();
    void DefCommandProc(int id, WORD notifyCode) override;
    // ---- the memory between runs (app/window_memory_commands.cpp)
    // The window where it stood at the end of the last run, and the files
    // opened last in "&Datei".
    void restoreWindowMemory();
    // The window's place kept for the next run (at its end).
    void keepWindowPlace();
    // The open file first in the list of files opened last; `renamedFrom`
    // (the name it had) leaves the list.
    void rememberOpenFile(const std::string& renamedFrom = {});
    void openRecentFile(std::size_t index);
    void showRecentFiles();
    void WMMenuSelect(UINT id) override;
    // A vCard or CSV file dropped on the window goes to the import dialog;
    // an address file is opened (app/extras_commands.cpp).
    void WMDropFiles(HDROP drop) override;
    // ---- record editing (app/record_dialog.cpp)
    void editCurrentRecord();
    // ---- printing (app/print_commands.cpp)
    void printAllRecords();
    // "Druckvorschau...": what "Drucken" prints, every page in a window to read.
    void CMPrintPreview();
    // True when the profile names a printer, or the user, asked, has just
    // chosen one in "Drucker einrichten..." (over `owner`).
    bool printerChosen(TWindowsObject* owner);
    void printRecords(HWND owner, std::int32_t first, std::int32_t last);
    // False when the printer refused a page.
    bool printPages(HDC dc, std::int32_t first, std::int32_t last);
    void renderRecord(HDC dc);

    // Sets the caption "Kartolin" or "Kartolin-[path]".
    void showFileInTitle();

    // ---- the list of cards and the status line (app/record_list.cpp)
    void SetupWindow() override;
    // After an open or a purge: every row afresh, the list shown and
    // focused.
    void showRecordList();
    // The current record's row selected and in view, the status line.
    void showCurrentRecord();
    // Record n was saved by this window.
    void showSavedRecord(std::int32_t n);
    // What another program (or this one outside the record commands) did
    // to the file since it was last looked at: new records, changed ones.
    void showFileChanges();
    // Another program changed the record the record dialog shows: the
    // fields the user has not touched take its values, the status line
    // says so (typed input is never replaced).
    void followShownRecord();
    // Another program replaced the file under its name (a purge): the file
    // now there is opened and listed, the user kept on the record shown.
    void followFileUnderItsName();
    void showOptionsInList();
    void updateStatusLine();
    void recordListNotify(WORD code);
    void sortRecordList(int column);
    void WMTimer(UINT timerId) override;
    // ---- the filter line above the list (app/list_filter.cpp)
    void filterLineNotify(WORD code);
    // The keys on the list the list has no use for itself (Ctrl+F ...).
    void listKeyDown();
    // ---- the selected cards (app/list_commands.cpp)
    void listContextMenu();
    // The record numbers of the selected rows, ascending.
    std::vector<std::int32_t> selectedRecords();
    // Marks the selected cards deleted, or, when all of them are, restores
    // them: one change under the file's lock, undoable.
    void toggleSelectedDeleted();
    void toggleListDeleted();
    // Ctrl+C: the selected cards on the clipboard as vCards (text/vcard and text).
    void copySelectedAsVCards();
    std::string selectedAsVCards();
    // The selected cards dragged out of the list: a .vcf file and the cards.
    void dragSelectedOut();
    // Undoes the window's last change of this session (Ctrl+Z).
    void undoLastChange();
    // A save of the current card as a step to undo: an overwrite goes back
    // to `before`; a new card is marked deleted (a card is never removed
    // but by the purge).
    void rememberSave(bool appended, const AddressRecord* before);
    // A change of cards this window made: the records' bytes before and
    // after; or an import done in the window, taken back whole by the
    // import's own undo.
    struct CardChange {
        std::vector<std::int32_t> records;
        std::vector<AddressRecord> before, after;
        std::shared_ptr<const ops::ImportUndo> import;
    };
    // The import dialog's import into the open file is a step to undo; its
    // own "Rückgängig" takes that step away again.
    void rememberImport(const std::string& target, const ops::ImportUndo& done);
    void forgetImport();
    // Writes `to` over the records while each still holds `from`, as one
    // change of the file (all or nothing).  0, RECORD_CHANGED or an errno.
    int writeCards(const std::vector<std::int32_t>& records, const std::vector<AddressRecord>& from,
                   const std::vector<AddressRecord>& to);
    // After this window changed `records` (ascending): their rows, the
    // current card, the status line.
    void showChangedCards(const std::vector<std::int32_t>& records);
    // When the current card has no row (hidden, filtered out), the nearest
    // one that has becomes current: a selection never disappears.
    void keepCurrentListed();

    // The filter's scan afresh over the file as it is now (after a change).
    void refilter();
    // The filter's hits, once its scan is done, become the rows; while it
    // runs, the hits of the file's first blocks.
    void showFilterHits();
    void startFilter();
    void showFirstFilterHits();
    // `hits` as the rows, with the current card where `keepCurrent`.
    void showFilterRows(std::vector<std::int32_t> hits, bool keepCurrent);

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
    // The record dialog while it is open (app/record_dialog.cpp), which
    // the watch of the file keeps up with another program's changes.
    TRecordDialog* recordDialog = nullptr;
    // The current record as the watch of the file last read it, and whether
    // another program changed it since it was shown.
    AddressRecord seenOnDisk{};
    bool shownChangedElsewhere = false;
    // Set while a save runs (and asks).
    bool storing = false;
    // Said once: the open file was removed or renamed away.
    bool fileGoneSaid = false;
    // The list of cards, its rows and the status line below it.
    TListView* recordList;
    TStatusBar* statusLine;
    RecordRows listRows;
    // Whether the list shows the cards marked deleted (the context menu's
    // "Gelöschte Karten anzeigen", kept in the window memory).
    bool listDeleted = true;
    TFilterLine* filterLine;
    // What to do first, while no file is open.
    TStatic* startHint;
    // The current card beside the list, and what it shows: the record's
    // number and bytes (paneRecord 0: nothing); paneStale after the card
    // alone changed.
    TCardPane* cardPane;
    std::int32_t paneRecord = 0;
    AddressRecord paneBytes{};
    bool paneStale = false;
    // Set by an open until its list is drawn: the pane is filled then (on
    // CARD_PANE_TIMER) or by the user's first move.
    bool paneWaits = false;
    // The scan for the words in the filter line; its text while one runs
    // or its hits are shown.
    filter::RecordFilter listFilter;
    std::string filterText;
    // While the scan runs: the hits of the file's first blocks, how many
    // of them the list shows, and when it showed them last.
    // Whether the rows are the hits of the whole scan for filterText.
    bool filterShown = false;
    std::vector<std::int32_t> filterFirstHits;
    std::size_t filterFirstShown = 0;
    std::chrono::steady_clock::time_point filterFirstShownAt;
    // Set when the scan follows a change of the file rather than typing:
    // the current card then keeps its row even if it no longer matches.
    bool filterKeepsCurrent = false;
    // The file's length and time of change when the list last followed it.
    std::int64_t listedSize = -1;
    std::int64_t listedTime = 0;
    // The files opened last as "&Datei" shows them, and whether the menu
    // has the line below them.
    std::vector<std::string> recentFiles;
    bool recentLine = false;
    // The changes this window made in this session, the last one last.
    std::vector<CardChange> undoSteps;
    // Where the cards dragged out are put as a file (made at the first drag).
    std::string dragFolder;
};
