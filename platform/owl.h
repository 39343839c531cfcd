// SPDX-License-Identifier: GPL-3.0-or-later
// Kartolin's class library: the application, windows, dialogs on resource
// templates with their transfer buffers, and the controls.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HICON__;
using HICON = HICON__*;
struct HACCEL__;
using HACCEL = HACCEL__*;

HICON LoadIcon(HINSTANCE instance, LPCSTR name);
HACCEL LoadAccelerators(HINSTANCE instance, LPCSTR name);
// Delivers `msg` as a command to `window` when it is a key of `table` whose
// menu item is not grayed.  TRUE when the key was taken.
BOOL TranslateAccelerator(HWND window, HACCEL table, MSG* msg);

// Notification codes a control sends its parent with its id.
constexpr WORD BN_CLICKED = 0;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
// A list view's notifications (see TListView).
constexpr WORD LVN_GETDISPINFO = 100;
constexpr WORD LVN_ITEMCHANGED = 101;
constexpr WORD LVN_ITEMACTIVATE = 102;
constexpr WORD LVN_COLUMNCLICK = 103;
constexpr WORD LVN_ODFINDITEM = 104;
constexpr WORD LVN_KEYDOWN = 105;
constexpr WORD LVN_CONTEXTMENU = 106;
constexpr WORD LVN_BEGINDRAG = 107;
// Keys of LVN_KEYDOWN that are no letter.
constexpr int LVK_INSERT = 0x2D;
constexpr int LVK_DELETE = 0x2E;
// A filter line's notifications (see TFilterLine).
constexpr WORD FLN_CHANGE = 110;
constexpr WORD FLN_DONE = 111;

// Transfer directions.
constexpr WORD TF_GETDATA = 0;  // controls -> buffer
constexpr WORD TF_SETDATA = 1;  // buffer -> controls
constexpr WORD TF_SIZEDATA = 2;

// The exit command of the class library (menu "&Beenden", Alt+F4).
constexpr int CM_EXIT = 24340;

constexpr int SW_SHOWNORMAL = 1;

class TApplication;
class TWindowsObject;
class TControl;

using PTWindowsObject = TWindowsObject*;

class TWindowsObject {
public:
    explicit TWindowsObject(TWindowsObject* parent);
    virtual ~TWindowsObject();
    TWindowsObject(const TWindowsObject&) = delete;
    TWindowsObject& operator=(const TWindowsObject&) = delete;

    HWND HWindow = nullptr;  // null until the window exists
    TWindowsObject* Parent;

    // Runs once the window and its controls exist.
    virtual void SetupWindow();
    // Asked before the window closes; TRUE lets it close.
    virtual BOOL CanClose();

    // A menu command or a control's notification arrives here.  The response
    // table is consulted first; ids without an entry get DefCommandProc.
    void command(int id, WORD notifyCode);
    virtual void DefCommandProc(int id, WORD notifyCode);

    // Destroys the window and then this object.
    void ShutDownWindow();

    // A timer set with SetTimer on this object's window has run out.
    virtual void WMTimer(UINT timerId);
    // The user moved onto the menu item `id` of this window's menu (0: onto
    // no item, or the menu closed).
    virtual void WMMenuSelect(UINT id);
    // Files were dropped on this window (see DragAcceptFiles); the handle
    // is good until the call returns.
    virtual void WMDropFiles(HDROP drop);

    // Child controls in construction order.
    const std::vector<TControl*>& children() const { return children_; }
    TControl* childWithId(int id) const;

protected:
    // The response table: command or control id -> member operation.
    template <class T>
    void respondTo(int id, void (T::*handler)()) {
        T* self = static_cast<T*>(this);
        responses_.push_back({id, [self, handler](WORD) { (self->*handler)(); }});
    }
    template <class T>
    void respondTo(int id, void (T::*handler)(WORD notifyCode)) {
        T* self = static_cast<T*>(this);
        responses_.push_back({id, [self, handler](WORD code) { (self->*handler)(code); }});
    }

private:
    friend class TControl;
    friend struct WindowAccess;
    struct Response {
        int id;
        std::function<void(WORD)> handler;
    };
    std::vector<Response> responses_;
    std::vector<TControl*> children_;
};

struct WNDCLASS {
    LPCSTR lpszClassName = nullptr;
    HICON hIcon = nullptr;
};

// A top-level window with a title, a menu and a window class.
class TWindow : public TWindowsObject {
public:
    TWindow(TWindowsObject* parent, LPCSTR title);
    ~TWindow() override;

    std::string Title;  // Windows-1252

    // Attaches the menu resource `name`; it appears when the window is made.
    void AssignMenu(LPCSTR name);

    virtual LPCSTR GetClassName();
    virtual void GetWindowClass(WNDCLASS& wndClass);

    // Creates (and shows) the window.  FALSE when it could not be made.
    BOOL Create();

    void DefCommandProc(int id, WORD notifyCode) override;

private:
    std::string menuName_;
};

// A dialog built from a resource template, optionally bound to a transfer
// buffer that its controls fill in construction order.
class TDialog : public TWindowsObject {
public:
    TDialog(TWindowsObject* parent, int resourceId);
    ~TDialog() override;

    int ResourceId;
    void* TransferBuffer = nullptr;

    // Fills the controls from the transfer buffer.
    void SetupWindow() override;
    // Moves the data between the controls and the transfer buffer.
    void TransferData(WORD direction);
    // OK: controls into the buffer, then end with IDOK.
    virtual void Ok();
    // Cancel and the close box: end with IDCANCEL, nothing copied.
    virtual void Cancel();
    // Ends a modal dialog with `result`; destroys a modeless one.
    void CloseWindow(int result);

    void DefCommandProc(int id, WORD notifyCode) override;

    bool isModal() const { return modal_; }

private:
    friend class TApplication;
    friend struct WindowAccess;
    bool modal_ = false;
};

class TControl : public TWindowsObject {
public:
    TControl(TWindowsObject* parent, int resourceId);
    ~TControl() override;

    int Id;

    // Copies this control's data to or from `buffer`; returns the bytes it
    // covers.  Controls that take no part in the transfer cover none.
    virtual WORD Transfer(void* buffer, WORD direction);
    void EnableTransfer() { transfer_ = true; }
    bool transfers() const { return transfer_; }

    // Called by the layer once the control's widget exists.
    virtual void attached() {}
    // The name assistive technology reads for the control instead of its
    // text (Windows-1252).
    void SetAccessibleName(LPCSTR name);

protected:
    bool transfer_ = false;
};

class TStatic : public TControl {
public:
    // Statics take no part in the transfer unless EnableTransfer() is called.
    TStatic(TWindowsObject* parent, int resourceId, WORD textLen);
    WORD TextLen;
    void SetText(LPCSTR text);
    int GetText(LPSTR buffer, int size);
    WORD Transfer(void* buffer, WORD direction) override;
};

class TEdit : public TStatic {
public:
    // Covers textLen bytes of the buffer; input is limited to textLen - 1
    // characters.
    TEdit(TWindowsObject* parent, int resourceId, WORD textLen);
    void attached() override;
};

class TButton : public TControl {
public:
    TButton(TWindowsObject* parent, int resourceId);
};

class TGroupBox : public TControl {
public:
    TGroupBox(TWindowsObject* parent, int resourceId);
};

// Covers one 16-bit word: ticked exactly when it is 1, stored as 1 or 0.
class TCheckBox : public TControl {
public:
    TCheckBox(TWindowsObject* parent, int resourceId, TGroupBox* group);
    TGroupBox* Group;
    void SetCheck(WORD state);
    WORD GetCheck();
    WORD Transfer(void* buffer, WORD direction) override;
};

class TRadioButton : public TCheckBox {
public:
    TRadioButton(TWindowsObject* parent, int resourceId, TGroupBox* group);
};

class TListBox : public TControl {
public:
    TListBox(TWindowsObject* parent, int resourceId);
    int AddString(LPCSTR text);
    int GetSelIndex();  // -1 when nothing is selected
    int SetSelIndex(int index);
    // Removes every entry.
    void ClearList();
    int GetCount();
    // The text of entry `index` (Windows-1252); empty when there is none.
    std::string GetString(int index);
};

// A report-style list view whose rows the program keeps: the control knows
// only how many there are and asks for the texts of a row when it draws it.
// Its window fills the parent window's client area above a status bar.
//
// It tells its parent (command(id, code)):
//   LVN_GETDISPINFO   fill Disp.text (one text a column, Windows-1252) and
//                     Disp.grayed for row Disp.item
//   LVN_ITEMCHANGED   the user moved the selection (GetSelIndex)
//   LVN_ITEMACTIVATE  Enter or a double click on the selected row
//   LVN_COLUMNCLICK   a click on the heading of column ClickedColumn
//   LVN_ODFINDITEM    the user typed Find.text: set Find.result to the first
//                     row from Find.start on (wrapping) that begins with it,
//                     or -1
//   LVN_KEYDOWN       a key the list has no use for itself: KeyDown.key is
//                     an upper-case letter (with Ctrl) or LVK_INSERT,
//                     LVK_DELETE; set KeyDown.taken when the program uses it
//   LVN_CONTEXTMENU   a right click or the menu key: the context menu is
//                     asked for at MenuPoint (desktop pixels)
//   LVN_BEGINDRAG     the selected rows are dragged out: set DragOut.file
//                     (a file holding them, for file managers) and
//                     DragOut.bytes as DragOut.mimeType; no file, no drag
class TListView : public TControl {
public:
    TListView(TWindowsObject* parent, int resourceId);

    // Columns are given before the window exists or while it is empty;
    // `widthChars` average characters wide.
    int InsertColumn(int index, LPCSTR heading, int widthChars);
    // The number of rows; every row shown is asked for again.
    void SetItemCount(int count);
    int GetItemCount();
    int GetSelIndex();  // -1 when nothing is selected
    // Makes row `index` (-1: none) the current row and scrolls it into
    // view; no notification.  A selection of several rows that holds it
    // stays; otherwise it is the only row selected.
    void SetSelIndex(int index);
    // The rows selected (Shift, Ctrl, Ctrl+A): ranges first..last,
    // ascending; and how many rows they are.
    std::vector<std::pair<int, int>> GetSelRanges();
    int GetSelCount();
    // The rows shown are asked for again.
    void RedrawItems();
    // Shows an arrow on the heading of `column` (-1: none).
    void SetSortIndicator(int column, bool descending);
    // A column's width in pixels (as the user left it); -1 for none.
    int GetColumnWidth(int column);
    void SetColumnWidth(int column, int pixels);
    // A short text the list shows while it has no rows.
    void SetEmptyText(LPCSTR text);

    struct DispInfo {
        int item = 0;
        std::vector<std::string> text;
        bool grayed = false;
    } Disp;
    int ClickedColumn = -1;
    POINT MenuPoint{0, 0};
    struct DragInfo {
        std::string file, mimeType, bytes;
    } DragOut;
    struct FindInfo {
        std::string text;
        int start = 0;
        int result = -1;
    } Find;
    struct KeyInfo {
        int key = 0;
        bool ctrl = false, shift = false;
        bool taken = false;
    } KeyDown;

    struct Column {
        std::string heading;
        int widthChars;
    };
    const std::vector<Column>& columns() const { return columns_; }
    void attached() override;

private:
    std::vector<Column> columns_;
};

// A one-line edit above the list of a main window's client area, for
// words to narrow the list by.
// It tells its parent (command(id, code)):
//   FLN_CHANGE  the text changed (GetText)
//   FLN_DONE    Escape (the text is cleared first), Enter or Down: the
//               user goes back to the list
class TFilterLine : public TControl {
public:
    TFilterLine(TWindowsObject* parent, int resourceId);
    // The grey text shown while it is empty (Windows-1252).
    void SetPlaceholder(LPCSTR text);
    std::string GetText();  // Windows-1252
    void SetText(LPCSTR text);
    // Its whole text selected, so that typing replaces it.
    void SelectAll();
    // The switch "ähnlich" beside it: the words also find names that sound
    // like them.  A change of it is an FLN_CHANGE like a key.
    bool GetSimilar();
    void SetSimilar(bool on);
    void attached() override;

private:
    std::string placeholder_;
};

// A pane beside a main window's list of cards that shows one card: its
// values in groups, each group under its heading, each value beside its
// label; a picture above them and a button below.  Every value can be
// reached by Tab, read by assistive technology under its label, selected
// and copied (Ctrl+C); an e-mail address opens the desktop's mail program
// and a web address its browser (Enter or a click).  The user sets its
// width with the handle between it and the list.
// The button sends its command to the parent as a menu item does.
constexpr int CPL_TEXT = 0;
constexpr int CPL_PHONE = 1;
constexpr int CPL_MAIL = 2;
constexpr int CPL_WEB = 3;
class TCardPane : public TControl {
public:
    TCardPane(TWindowsObject* parent, int resourceId);
    // Takes every line and the picture away.
    void Clear();
    // A value of kind CPL_*, under the heading `group` (a new heading where
    // it differs from the last line's); texts Windows-1252.
    void AddLine(LPCSTR group, LPCSTR label, LPCSTR value, int kind);
    // The picture from its bytes in base64 (as a card carries it); false,
    // and no picture, when they are no picture it can show.
    bool SetPicture(const std::string& base64);
    void SetButton(LPCSTR text, int commandId);
    // The pane's width in pixels as the user left it, or as set while it
    // is not yet laid out (-1: none set).
    int GetWidth();
    void SetWidth(int pixels);
    void attached() override;

private:
    std::string buttonText_;
    int command_ = 0;
};

// Reads a picture file for a card: its bytes in base64 and its type
// ("jpeg", "png"), a large picture made smaller first (at most 512 pixels
// a side, as JPEG).  False with `error` (German, Windows-1252) when the
// file cannot be read or is no picture.
bool ReadPictureFile(LPCSTR path, std::string& base64, std::string& type, std::string& error);

// A status bar at the foot of its parent window: texts in parts side by
// side, each as wide as given in average characters, the last one taking
// the rest.  A path in the last part is shortened at its start where it
// does not fit.
class TStatusBar : public TControl {
public:
    TStatusBar(TWindowsObject* parent, int resourceId);
    void SetParts(const std::vector<int>& widthChars);
    void SetText(int part, LPCSTR text);
    // The texts of all parts, as shown in full (Windows-1252), separated by
    // "  ".
    std::string GetText();
    // One text across the whole bar instead of the parts (a menu item's
    // hint); null shows the parts again, as they were.
    void SetSimpleText(LPCSTR text);
    const std::vector<int>& parts() const { return parts_; }
    void attached() override;

private:
    std::vector<int> parts_;
};

// The file dialogs on templates 32512 (open) and 32513 (save as).
constexpr int SD_FILEOPEN = 32512;
constexpr int SD_FILESAVE = 32513;

// The dialog starts from `path` (a file specification such as "*.ADB" or a
// full path), lets the user move through directories (which moves the
// process's current directory) and ends with OK only on a file name without
// wildcards.  It then leaves in `path` the chosen file's full path, spelled
// as it is on disk when such a file exists; no extension is added.
class TFileDialog : public TDialog {
public:
    TFileDialog(TWindowsObject* parent, int resourceId, char* path, std::size_t pathSize);
    void SetupWindow() override;
    void Ok() override;

    char* FilePath;
    std::size_t FilePathSize;

private:
    void listDirectory();
    void onFileList(WORD code);
    void onDirList(WORD code);
    void enterChosenDirectory();
    std::string spec_;  // the wildcard pattern shown, UTF-8
    // The file last put into the name edit by the program or the file list:
    // its name as shown (UTF-8) and its bytes on disk.
    std::string chosenShown_, chosenRaw_;
};

class TApplication {
public:
    TApplication(LPCSTR name, HINSTANCE instance, HINSTANCE prevInstance, LPSTR cmdLine,
                 int cmdShow);
    virtual ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    std::string Name;
    HINSTANCE hInstance;
    HINSTANCE hPrevInstance;
    int nCmdShow;
    TWindow* MainWindow = nullptr;
    HACCEL HAccTable = nullptr;
    // The manual F1 opens in a dialog at the dialog's place (WinHelp).
    std::string HelpFile;
    int Status = 0;

    virtual void InitApplication();
    virtual void InitInstance();
    virtual void InitMainWindow();
    // Offered every key message before it is delivered; TRUE takes it.  The
    // class library hands it to the active modeless dialog.
    virtual BOOL ProcessAppMsg(MSG* msg);

    // Initialises and runs the message loop until the main window is gone.
    void Run();

    // Runs `dialog` modally and destroys it.  IDOK, IDCANCEL, or -1 when the
    // dialog could not be made.
    int ExecDialog(TWindowsObject* dialog);
    // Creates the window of `window` without a modal loop.  When it cannot be
    // made, the object is destroyed and the result is null.
    TWindowsObject* MakeWindow(TWindowsObject* window);

    // The modeless dialog that has the focus, if any (for ProcessAppMsg).
    HWND activeModelessDialog() const;
};

TApplication* GetApplicationObject();
