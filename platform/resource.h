// SPDX-License-Identifier: GPL-3.0-or-later
// The shape of Kartolin's resources: dialog templates, menus, accelerator
// tables and the icon.  The data live in resources/; the layer looks them up
// by number or name and builds windows from them.
//
// Texts in resources are UTF-8 (they are only ever read by the layer).
#pragma once

#include <cstdint>
#include <span>

enum class ControlKind {
    Static,       // text; Style: SS_LEFT, SS_CENTER, SS_RIGHT, SS_BLACKFRAME, WS_BORDER
    Edit,         // Style: ES_UPPERCASE, ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY, WS_BORDER
    PushButton,   // Style: BS_DEFPUSHBUTTON for the default button
    BorCheck,     // the control library's automatic check box
    BorRadio,     // the control library's automatic radio button
    GroupBox,     // frame with a title
    BorShade,     // the control library's panel or line; Style: SHADE_PANEL, SHADE_HLINE, SHADE_VLINE
    ListBox,      // Style: LBS_SORT, LBS_NOTIFY, WS_VSCROLL
};

// Control styles (the layer reads the ones that apply to a control's kind).
constexpr std::uint32_t WS_BORDER = 0x0001;
constexpr std::uint32_t WS_TABSTOP = 0x0002;
constexpr std::uint32_t WS_VSCROLL = 0x0004;
constexpr std::uint32_t SS_LEFT = 0x0000;
constexpr std::uint32_t SS_CENTER = 0x0010;
constexpr std::uint32_t SS_RIGHT = 0x0002;
constexpr std::uint32_t SS_BLACKFRAME = 0x0020;
constexpr std::uint32_t ES_UPPERCASE = 0x0100;
constexpr std::uint32_t ES_MULTILINE = 0x0200;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x0400;
// With ES_MULTILINE: a text to read, in the desktop's fixed-pitch font, its
// lines kept as they are (scrolled, never wrapped).
constexpr std::uint32_t ES_READONLY = 0x0800;
// A password: typed characters shown as dots.
constexpr std::uint32_t ES_PASSWORD = 0x80000;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x1000;
constexpr std::uint32_t LBS_SORT = 0x2000;
constexpr std::uint32_t LBS_NOTIFY = 0x4000;
constexpr std::uint32_t SHADE_PANEL = 0x10000;  // BorShade style 1
constexpr std::uint32_t SHADE_HLINE = 0x20000;  // BorShade style 2
constexpr std::uint32_t SHADE_VLINE = 0x40000;  // BorShade style 3

// Dialog styles.
constexpr std::uint32_t DS_SYSMENU = 0x0001;     // system menu and close box
constexpr std::uint32_t DS_MODALFRAME = 0x0002;
constexpr std::uint32_t DS_VISIBLE = 0x0004;     // shown as soon as created
constexpr std::uint32_t DS_CAPTION = 0x0008;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // UTF-8, may be empty
    int x, y, cx, cy;  // dialog units
    std::uint32_t style;
};

struct DialogTemplate {
    int id;
    const char* caption;  // UTF-8
    int x, y, cx, cy;     // dialog units
    std::uint32_t style;
    const char* fontName;  // null: the system font
    int fontSize;          // points
    std::span<const ControlTemplate> controls;
};

struct MenuItemTemplate {
    // A popup's items follow it with `level` 1; `id` 0 with empty text is a
    // separator.  Text after a tab is the key hint.
    int level;
    const char* text;
    int id;
    bool grayed;
};

struct MenuTemplate {
    const char* name;
    std::span<const MenuItemTemplate> items;
};

enum class VirtualKey { F1, F2, F3, F4 };

struct AcceleratorTemplate {
    VirtualKey key;
    bool alt;
    int command;
};

struct AcceleratorTableTemplate {
    const char* name;
    std::span<const AcceleratorTemplate> keys;
};

// One picture of an icon: a PNG file's bytes, drawn for size x size pixels.
struct IconImage {
    int size;
    std::span<const unsigned char> png;
};

struct IconTemplate {
    const char* name;
    std::span<const IconImage> images;  // one for each size it is drawn at
};

// Lookups, defined with the data in resources/.  Null when there is none.
const DialogTemplate* findDialogTemplate(int id);
const MenuTemplate* findMenuTemplate(const char* name);
const AcceleratorTableTemplate* findAcceleratorTemplate(const char* name);
const IconTemplate* findIconTemplate(const char* name);
std::span<const DialogTemplate* const> allDialogTemplates();
