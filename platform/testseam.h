// SPDX-License-Identifier: GPL-3.0-or-later
// What tests use to stand in for the user: message boxes and dialogs are
// answered by script, beeps are counted, and the real widgets of a dialog or
// the main window are driven by key and mouse clicks (offscreen).
//
// The scripted user is strict: a message box or dialog that no script
// expected, and an answer its message box does not offer, fail the running
// test with its text; the test main fails a test that left a script unused.
//
// Texts given to and returned by these functions are UTF-8, as a user types
// and reads them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owl.h"

namespace testseam {

// Creates the Qt application for a test binary (offscreen) and puts the
// layer into scripted mode.  Called by the test main.
void init(int& argc, char** argv);
// Clears every queue and record below.
void reset();
// The answers and scripts given that nothing used, each described.
std::vector<std::string> unusedScripts();
// Where the seam's surprises go instead of failing the running test (for a
// program that runs without the test framework, such as a fuzz target).
void onFailure(std::function<void(const std::string& what)> sink);
// Fails the running test with `what`, or tells the sink above.
void reportFailure(const std::string& what);

struct MessageBoxCall {
    HWND owner;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT style;
};
// Answers for the next message boxes, in order.  A box with no answer
// waiting fails the test (and is answered by Cancel where it offers it).
void answerMessageBoxes(std::initializer_list<int> answers);
// The next message box must show `text` (UTF-8); the user answers `answer`.
// Queued behind the answers given before.
void expectMessageBox(std::string text, int answer = IDOK);
// Answers every message box that no answer above waits for (a program that
// runs long, such as a test's child, whose boxes come unforeseen).
void answerMessageBoxesWith(std::function<int(const MessageBoxCall&)> responder);
const std::vector<MessageBoxCall>& messageBoxes();
int beeps();

// A script for the next modal dialog made on `templateId`.  It runs while
// the dialog is on screen (inside its modal loop); a dialog still open after
// its script has run ends with IDCANCEL.  A dialog with no script waiting
// fails the test, is cancelled at once and counted in unscriptedDialogs().
using DialogScript = std::function<void(TDialog& dialog)>;
void onDialog(int templateId, DialogScript script);
std::vector<int> unscriptedDialogs();
// The next file dialog on `templateId` (SD_FILEOPEN or SD_FILESAVE): the
// user replaces the name in its edit by `typed` and presses OK.
void answerFileDialog(int templateId, std::string typed);
// Template ids of the dialogs made so far, in order.
const std::vector<int>& dialogsShown();

// Driving a dialog's widgets.
enum class Key {
    Enter, CtrlEnter, Escape, Tab, Backspace, Home, End, Down, Up, AltF4, F2, F3,
    PageUp, PageDown, CtrlHome, CtrlEnd, F1, F10, Left, Right,
    AltDown, AltUp,  // Alt pressed, Alt let go (another key may come between)
    CtrlF, CtrlA, CtrlC, CtrlZ, Delete, Insert, ShiftDown, ShiftTab
};
// Types at the cursor; into a one-line edit without the focus, behind its
// text (an edit shows the start of what the program put there).
void typeInto(TDialog& dialog, int controlId, std::string_view utf8);
void pressKey(TDialog& dialog, int controlId, Key key);  // controlId 0: the dialog
void selectAll(TDialog& dialog, int controlId);          // then typing replaces
void pressMnemonic(TDialog& dialog, char letter);        // Alt+letter
void click(TDialog& dialog, int controlId);              // button, check box, radio
void selectListItem(TDialog& dialog, int controlId, int index);       // by mouse
void doubleClickListItem(TDialog& dialog, int controlId, int index);  // by mouse
std::string controlText(TDialog& dialog, int controlId);  // UTF-8, multi-line with \n
bool isChecked(TDialog& dialog, int controlId);
bool isEnabled(TDialog& dialog, int controlId);
bool hasFocus(TDialog& dialog, int controlId);
std::vector<std::string> listItems(TDialog& dialog, int controlId);
int listSelection(TDialog& dialog, int controlId);
bool dialogOpen(TDialog& dialog);
void closeDialog(TDialog& dialog);  // by its close box
// What a static shows (shortened with "…" where the text does not fit)
// and its tooltip.
std::string shownText(TDialog& dialog, int controlId);
std::string toolTip(TDialog& dialog, int controlId);
// The dark (not near-white) pixels of a static's picture inside the part of it given in
// fractions of its width and height (0 to 1); -1 when it shows none.
int darkPixelsIn(TDialog& dialog, int controlId, double left, double top, double right, double bottom);
// The items of an edit's own context menu as the user reads them (without
// the "&" and the key hint).
std::vector<std::string> contextMenuItems(TDialog& dialog, int controlId);
bool isDefaultButton(TDialog& dialog, int controlId);
// A multi-line edit: whether its whole text lies inside what it shows, and
// whether it has a vertical scroll bar.
bool wholeTextVisible(TDialog& dialog, int controlId);
// The texts of the dialog's buttons, check boxes, radio buttons and the
// labels that name a control, each that its control is too narrow to show
// whole, with the width it needs and has ("Text: 80 > 72 px").
std::vector<std::string> cutTexts(TDialog& dialog);
bool hasVerticalScrollBar(TDialog& dialog, int controlId);
// The pixel rectangle of a control inside its dialog.
struct Rect {
    int x, y, width, height;
};
Rect controlRect(TDialog& dialog, int controlId);

// The next context menu: the user reads its items (as menuItems gives
// them; a checked item ends in " [x]", a grayed one in " grayed") and picks the one whose text
// without "&" and key hint is `item` (empty: none, Escape).
void answerPopupMenu(std::string item);
// The items of the context menu shown last.
const std::vector<std::string>& lastPopupMenu();

// The main window.
std::string windowTitle(TWindow& window);
bool menuItemEnabled(TWindow& window, int commandId);
std::string menuItemText(TWindow& window, int commandId);
std::vector<std::string> menuBarTitles(TWindow& window);
// Chooses a menu item, grayed or not, as the user does: a click on its
// drop-down menu's title in the menu bar, then on the item.  A grayed item
// takes no click; its menu is then closed.
void chooseMenuItem(TWindow& window, int commandId);
// The items of the menu bar's drop-down menu `menuIndex` (from 0) in order,
// as their texts ("&" and key hint included); a separator reads "-".
std::vector<std::string> menuItems(TWindow& window, int menuIndex);
// Opens the drop-down menu that holds `commandId` with a click on its title
// and moves onto the item with the arrow keys; the menu stays open until
// closeMenu.
void hoverMenuItem(TWindow& window, int commandId);
void closeMenu(TWindow& window);
// The title of the menu the menu bar highlights for the keyboard or has
// open ("&Datei"), empty when the bar is not in use; whether one is open.
std::string activeMenuTitle(TWindow& window, bool* open = nullptr);
// Presses a key on the main window where its focus is (the list of cards
// once a file is open; the accelerators see it first).
void pressWindowKey(TWindow& window, Key key);
// Types letters where the main window's focus is.
void typeIntoWindow(TWindow& window, std::string_view utf8);

// The part of the primary screen that windows may take (desktop pixels).
Rect availableScreenArea();

// The main window's list of cards, as the user sees and works it.
struct ListView {
    bool visible = false;
    bool focused = false;
    int rows = 0;
    int selected = -1;
    int firstInView = 0, lastInView = -1;  // rows wholly in view
    std::vector<std::string> headings;
    int sortColumn = -1;  // the heading with the sort arrow, or -1
    bool descending = false;
    std::vector<int> widths;  // of the columns, in pixels
    // What it says while it has no rows; the hint the client area shows
    // in its place (no file open).
    std::string emptyText, clientHint;
};
ListView listView(TWindow& window);
// The texts of `row` as the list draws them (UTF-8), and whether it is drawn
// grayed.
std::vector<std::string> listRow(TWindow& window, int row, bool* grayed = nullptr);
// Drops files (full paths) on the main window as a file manager does (the
// drag's enter, then the drop), and lets the window take them.
void dropFiles(TWindow& window, const std::vector<std::string>& paths);
// Drags the selected rows out of the list with the mouse (pressed on the
// current row, moved); what the drag offers the desktop: its files' paths
// and its text/vcard bytes (nothing when no drag started).
struct DragOffer {
    std::vector<std::string> files;
    std::string vcard;
};
DragOffer dragSelectedRows(TWindow& window);
// Asks for the list's context menu from the keyboard (the menu key).
void openListContextMenu(TWindow& window);
// Clicks a column's heading; double-clicks a row in view.
void clickListHeading(TWindow& window, int column);
void doubleClickListRow(TWindow& window, int row);
// The status line's parts (UTF-8), empty when it is hidden.
std::vector<std::string> statusLine(TWindow& window);

// What assistive technology is told of a widget of the main window or a
// dialog: each accessible object's role, name and, for a table, its column
// names and selected row (one line each).
std::vector<std::string> accessibleObjects(HWND window);
// The object of the main window that has the keyboard's focus, told as
// accessibleObjects tells it (role, name, label).
std::string focusedObject(TWindow& window);
// Closes the window by its close box (as the window manager would).
void closeWindow(TWindow& window);

// Lets queued events run; with `ms`, for that long (timers included).
void processEvents();
void processEventsFor(int ms);

// The window shown for dialog template `templateId`, or null.
HWND dialogWindow(int templateId);
// How a window looks on the display right now, read back from the display
// (a real X server): the share of its pixels that are as the window draws
// them, and how many of them are dark (text).  The picture is saved as PNG
// when `path` is given.
struct OnScreen {
    double sameAsDrawn = 0;
    int darkPixels = 0;
};
OnScreen onScreen(HWND window, const std::string& path = {});

// The run as the entry function makes it: app.Run(), with the real message
// loop.  Once the loop is running, `user` acts on the program.  A loop that
// is still running `seconds` later is ended from outside, and the result is
// false.
bool runApplication(TApplication& app, std::function<void()> user, int seconds = 10);

// The preview windows shown so far (their pages and page size in mm);
// from now on a preview window is read and not shown.
struct PreviewShown {
    int pages = 0;
    double widthMm = 0, heightMm = 0;
    std::vector<std::string> papers;  // the paper choices, as listed
};
void readPreviews();
const std::vector<PreviewShown>& previewsShown();
// The next preview window read has this paper (as listed) chosen in it.
void choosePreviewPaper(const std::string& paper);

// The help window (WinHelp) as the user sees it: whether it is shown and
// active, its list of headings, the paragraph of the place it shows (what
// was looked for, the heading picked; UTF-8) and whether that is in view.
struct HelpView {
    bool visible = false;
    std::vector<std::string> contents;
    std::string place;
    bool placeInView = false;
    bool placeAtTop = false;  // its line the page's first
    std::string selected;     // the text marked on the page (a search's hit)
    int width = 0, height = 0;
    // The page's paragraphs (and table cells) as read, in order.
    std::vector<std::string> paragraphs;
};
HelpView helpView();
// Types into the help window's search field (replacing what it held) and
// presses Enter; Escape
// in the help window.
void searchInHelp(std::string_view utf8);
void pressEscapeInHelp();

// The desktop clipboard as another program sees it: UTF-8 text.
std::string desktopClipboardText();
// The bytes the desktop's clipboard offers as `mimeType`.
std::string desktopClipboardData(const std::string& mimeType);
void setDesktopClipboardText(std::string_view utf8);

// Renders the window behind `window` into a PNG file.
bool grabToPng(HWND window, const std::string& path);

}  // namespace testseam
