// SPDX-License-Identifier: GPL-3.0-or-later
// The window-system functions Kartolin calls, under their classic names.
//
// Every text that crosses this interface is Windows-1252 (one byte a
// character, umlauts and ß included).  The layer converts to and from the
// desktop's Unicode where it meets Qt: in controls, in drawing, on the
// clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using LONG = std::int32_t;
using LPSTR = char*;
using LPCSTR = const char*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Opaque handles.  A window handle names a top-level window, a dialog or one
// of their controls; the layer knows what lies behind it.
struct HWND__;
using HWND = HWND__*;
struct HDROP__;
using HDROP = HDROP__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HDC__;
using HDC = HDC__*;
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;
using HANDLE = HGLOBAL;

// ---- Message boxes and beeps ----------------------------------------------
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONINFORMATION = 0x0040;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal message box owned by `owner` (may be null).  Returns IDOK or
// IDCANCEL.  The buttons read "OK" and "Abbrechen".
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
void MessageBeep(UINT type);

// ---- Menus ------------------------------------------------------------------
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

// A top-level window's menu bar; GetSubMenu gives its drop-down menu at
// `position` (from 0), or null.
HMENU GetMenu(HWND window);
HMENU GetSubMenu(HMENU menu, int position);
// The items of a drop-down menu, separators included; -1 for no menu.
int GetMenuItemCount(HMENU menu);
// The command of the item at `position`: 0 for a separator, -1 when there is
// no such item.
UINT GetMenuItemID(HMENU menu, int position);
// Puts a new item (MF_STRING: `text`, Windows-1252, "&" before the
// mnemonic, a tab before the key hint; MF_SEPARATOR: a line) before the item
// named by `position` (its command with MF_BYCOMMAND, its place with
// MF_BYPOSITION; a place past the end appends).  FALSE when there is no such
// item.
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT newId, LPCSTR text);
// Gives the item at `position` the command `newId` and the text `text`.
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT newId, LPCSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// Returns the item's previous state (MF_ENABLED or MF_GRAYED), or -1 when the
// menu has no such item.
int EnableMenuItem(HMENU menu, UINT id, UINT flags);
// MF_ENABLED or MF_GRAYED for an item, -1 when there is none (a layer helper).
int GetMenuState(HMENU menu, UINT id, UINT flags);

// A context menu: made empty, filled with AppendMenu (MF_STRING,
// MF_SEPARATOR, MF_GRAYED, MF_CHECKED), shown at a point of the desktop
// (x, y; -1, -1: at the mouse) over `owner` until the user picks an item
// or leaves it.  TrackPopupMenu returns the picked item's command, 0 for
// none; nothing is sent.  DestroyMenu ends it.
constexpr UINT MF_CHECKED = 0x0008;
HMENU CreatePopupMenu();
BOOL AppendMenu(HMENU menu, UINT flags, UINT id, LPCSTR text);
UINT TrackPopupMenu(HMENU menu, int x, int y, HWND owner);
BOOL DestroyMenu(HMENU menu);

// ---- Window placement -------------------------------------------------------
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_RESTORE = 9;

struct POINT {
    LONG x;
    LONG y;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
// rcNormalPosition is where the window's client area (inside the frame)
// stands when it is neither maximised nor minimised, in desktop pixels;
// showCmd is SW_SHOWNORMAL, SW_SHOWMAXIMIZED or SW_SHOWMINIMIZED.
struct WINDOWPLACEMENT {
    UINT length = sizeof(WINDOWPLACEMENT);
    UINT flags = 0;
    UINT showCmd = 1;
    POINT ptMinPosition{};
    POINT ptMaxPosition{};
    RECT rcNormalPosition{};
};
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
// A place that would leave the window off every screen (or its title bar
// out of reach) is moved onto the nearest one, and a size larger than that
// screen is cut to it.  Before the window is first shown, showCmd is how it
// will be shown.
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);

// ---- Window texts -----------------------------------------------------------
void SetWindowText(HWND window, LPCSTR text);
// Copies at most size - 1 characters and a NUL; returns the characters copied.
int GetWindowText(HWND window, LPSTR buffer, int size);
// Stops drawing `window` (one window at a time) until it is called with
// null, which draws the window afresh.  FALSE when another window is locked.
BOOL LockWindowUpdate(HWND window);

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
// Shows or hides a window or control.
BOOL ShowWindow(HWND window, int command);
// Gives the keyboard focus to `window`; returns the window that had it.
HWND SetFocus(HWND window);
// Grays (FALSE) or ungrays a control; a grayed one takes no input.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// Paints what is waiting to be painted in `window` now.
void UpdateWindow(HWND window);

// ---- Timers -------------------------------------------------------------------
// Calls WMTimer(id) of the window object behind `window` every `ms`
// milliseconds until KillTimer; setting an id again restarts it.
UINT SetTimer(HWND window, UINT id, UINT ms);
BOOL KillTimer(HWND window, UINT id);

// ---- Strings and global memory ----------------------------------------------
int lstrlen(LPCSTR text);
LPSTR lstrcpy(LPSTR dest, LPCSTR src);

constexpr UINT GMEM_MOVEABLE = 0x0002;
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success
DWORD GlobalSize(HGLOBAL block);

// ---- Clipboard --------------------------------------------------------------
constexpr UINT CF_TEXT = 1;
BOOL OpenClipboard(HWND owner);
BOOL EmptyClipboard();
// A format by its MIME type ("text/vcard"): its blocks are handed to the
// desktop as they are, beside the text.  0 when the name is empty.
UINT RegisterClipboardFormat(LPCSTR mimeType);
// Hands `data` over to the clipboard; from then on it belongs to it.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's block for `format` (CF_TEXT: Windows-1252, CR LF), or null.
// The block stays the clipboard's.
HANDLE GetClipboardData(UINT format);
BOOL CloseClipboard();

// ---- Files dropped on a window ----------------------------------------------
// A window that accepts files gets WMDropFiles for those dropped on it
// (paths as the file system spells them).  DragQueryFile with index
// 0xFFFFFFFF gives their number, else copies path `index` (at most size - 1
// bytes and a NUL) and returns its length.
void DragAcceptFiles(HWND window, BOOL accept);
UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT size);

// ---- Help ---------------------------------------------------------------------
// The help window beside `owner`, not modal: `file` (an HTML manual) with
// a list of its headings and a search field.  HELP_CONTENTS shows it from
// its start, HELP_PARTIALKEY at the first place that names `key`
// (Windows-1252), HELP_QUIT closes it.  Its size is kept in the profile.
// The command a dialog gets for F1.
constexpr int IDHELP = 9;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_CONTENTS = 0x0003;
constexpr UINT HELP_PARTIALKEY = 0x0105;
BOOL WinHelp(HWND owner, LPCSTR file, UINT command, LPCSTR key);

// ---- The profile (the user's win.ini) ---------------------------------------
// Section and key are compared without regard to case.  Copies at most
// size - 1 characters of the value (or of `defaultValue`) and a NUL; returns
// the number of characters copied.
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size);
// Sets `key` in `section` of the profile (the section and the entry are
// added where missing; every other line stays as it was); the file is
// replaced only when the new one is whole.  FALSE when it cannot be written.
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);

// ---- Printing ---------------------------------------------------------------
constexpr int STARTDOC = 10;
constexpr int NEWFRAME = 1;
constexpr int ENDDOC = 11;
constexpr int ABORTDOC = 2;

// GetDeviceCaps.  HORZRES and VERTRES are the printable area in device
// units, HORZSIZE and VERTSIZE the same in millimetres; LOGPIXELSX and
// LOGPIXELSY the device units per inch; PHYSICALWIDTH and PHYSICALHEIGHT the
// whole sheet in device units, and PHYSICALOFFSETX and PHYSICALOFFSETY where
// the printable area (device unit 0, 0) lies on it.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;

// The init data of CreateDC: the fields named in dmFields fix the paper, its
// orientation and the device unit (dmPrintQuality dots per inch, the same
// across and down).  A device context made with paper given covers the whole
// sheet: its device unit 0, 0 is the sheet's top left corner and nothing is
// kept back as an unprintable rim, so what is drawn lies where the caller
// measured it.  Without init data the device has the queue's (or the
// desktop's) paper, 300 dots per inch and a rim of about 3.4 mm.
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
// dmFormName names the paper by its PWG media name ("iso_a4_210x297mm",
// "na_letter_8.5x11in"): a device context for a queue takes the queue's
// own entry of that paper, and the job asks the queue for it.  Unlike
// dmPaperSize it keeps the rim unless dmPaperSize is given as well.
constexpr DWORD DM_FORMNAME = 0x00010000;
constexpr std::int16_t DMORIENT_PORTRAIT = 1;
constexpr std::int16_t DMORIENT_LANDSCAPE = 2;
constexpr std::int16_t DMPAPER_A4 = 9;

struct DEVMODE {
    WORD dmSize = sizeof(DEVMODE);
    DWORD dmFields = 0;
    std::int16_t dmOrientation = 0;
    std::int16_t dmPaperSize = 0;
    std::int16_t dmPrintQuality = 0;
    char dmFormName[64] = {};
};

struct TEXTMETRIC {
    std::int16_t tmHeight;
    std::int16_t tmAscent;
    std::int16_t tmDescent;
    std::int16_t tmInternalLeading;
    std::int16_t tmExternalLeading;
    std::int16_t tmAveCharWidth;
    std::int16_t tmMaxCharWidth;
};

// Drivers: "CUPS" prints on the CUPS queue named by `device`; "PDF" writes a
// PDF file named by `port`.  Returns null for an unknown driver or queue.
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR port, const void* initData);
// A device context whose document is shown in the static control `window`:
// at ENDDOC its first page, scaled to fit, becomes the control's picture.
// Without a control, ENDDOC shows every page in a preview window over
// `owner` to read (zoomed, paged) until the user closes it.  That window
// offers the papers of the profile's CUPS queue (A4 first); a paper chosen
// there is kept in the profile ([windows] paper=, see PrinterPaper) and
// ends the window, so that the caller draws the job again on it.
HDC CreatePreviewDC(HWND window, const void* initData, HWND owner = nullptr);
BOOL DeleteDC(HDC dc);
// The paper the user chose for printing (a PWG media name, A4 unless
// another was chosen), and init data that asks for it: a job drawn on it
// comes out on that paper, whatever the queue's default.
std::string PrinterPaper();
// The orientation chosen for printing: landscape (Querformat) or, unless
// chosen, portrait.  PrinterPaperMode asks for it as well.
bool PrinterLandscape();
DEVMODE PrinterPaperMode();
// Keeps the paper (a PWG media name) and the orientation for the jobs to
// come ([windows] paper= and orientation=); FALSE when the profile cannot
// be written.
BOOL SetPrinterPaper(const std::string& paper, bool landscape);
// The papers offered for printing on the CUPS queue `queue` (UTF-8), by
// their PWG media names: A4 first, then the queue's own in its order.  A
// queue that names none (a raw one) and a PDF file (no queue) get the
// usual sizes.
std::vector<std::string> PrinterPapers(const std::string& queue);
// A paper's name as the user reads it ("A4", "Legal"; Windows-1252).
std::string PaperShown(const std::string& name);
// STARTDOC: inData is the document name, count its length.  Returns > 0 on
// success, <= 0 on failure.
int Escape(HDC dc, int escape, int count, LPCSTR inData, void* outData);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
int GetDeviceCaps(HDC dc, int index);
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count);

struct SIZE {
    LONG cx;
    LONG cy;
};
// The width and height `count` characters of `text` take in the selected
// font, in device units.
BOOL GetTextExtentPoint(HDC dc, LPCSTR text, int count, SIZE* size);

// ---- Fonts ------------------------------------------------------------------
// A font is an object of its own until DeleteObject; SelectObject makes it
// the device context's font for the TextOut calls that follow and returns the
// font selected before (the device's own font at first, which can be
// selected again to go back to it).  The device context keeps what it needs
// of a selected font, so deleting a font never changes what was drawn.
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HFONT = HGDIOBJ;

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE DEFAULT_PITCH = 0x00;
constexpr BYTE FIXED_PITCH = 0x01;
constexpr BYTE VARIABLE_PITCH = 0x02;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;

// `height` < 0: the characters' height (the em) in device units; > 0: the
// character cell's height (ascent plus descent); 0: the device's 10 points.
// `face` is looked for first; when the desktop has no such face, a face of
// the family in `pitchAndFamily` takes its place.  Width, escapement,
// orientation and the precisions are not used.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                 BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                 BYTE quality, BYTE pitchAndFamily, LPCSTR face);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

// ---- The message pump -------------------------------------------------------
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

struct MSG {
    HWND hwnd = nullptr;
    void* event = nullptr;  // the layer's own; owned by the layer
};

// Looks for a waiting message for `filter` (a window and its controls).
// With PM_REMOVE the message is taken off the queue.  Never waits.
BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT flags);
BOOL IsDialogMessage(HWND dialog, MSG* msg);
BOOL TranslateMessage(const MSG* msg);
LONG DispatchMessage(const MSG* msg);
