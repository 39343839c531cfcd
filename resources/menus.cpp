// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menu "MENU_1" and its accelerator table "KARTOLCOMMANDS".
#include <cstring>

#include "platform/owl.h"
#include "platform/resource.h"
#include "resources/commands.h"

namespace {

constexpr MenuItemTemplate menu1[] = {
    {0, "&Datei", 0, false},
    {1, "&Öffnen...\tF3", CM_OPEN, false},
    {1, "Speichern &unter...", CM_SAVEAS, true},
    {1, "", 0, false},
    {1, "&Drucken", CM_PRINT, true},
    {1, "", 0, false},
    {1, "&Beenden\tALT+F4", CM_EXIT, false},
    {0, "&Satz", 0, false},
    {1, "&Bearbeiten...\tF2", CM_EDIT, true},
    {0, "&Optionen", 0, false},
    {1, "&Layout...", CM_LAYOUT, true},
    {1, "&Vorgaben...", CM_OPTIONS, true},
    {0, "D&atenbank", 0, false},
    {1, "&gelöschte Sätze entfernen", CM_PURGE, true},
    {0, "&Extras", 0, false},
    {1, "&Exportieren...", CM_EXPORT, true},
    {1, "&Importieren...", CM_IMPORT, true},
    {1, "E&tiketten drucken...", CM_LABELS, true},
    {1, "Druck&vorschau...", CM_PRINT_PREVIEW, true},
    {1, "&Abgleichen...", CM_SYNC, true},
    {1, "D&oppelte Karten...", CM_DUPLICATES, true},
    {1, "&Weitere Angaben...", CM_CARD_DETAILS, true},
    {1, "", 0, false},
    {1, "&Drucker einrichten...", CM_PRINTER_SETUP, false},
    {0, "&Hilfe", 0, false},
    {1, "&Handbuch\tF1", CM_MANUAL, false},
    {1, "Info über Kartolin...", CM_ABOUT, false},
};

constexpr MenuTemplate menus[] = {{"MENU_1", menu1}};

constexpr AcceleratorTemplate kartolCommands[] = {
    {VirtualKey::F3, false, CM_OPEN},
    {VirtualKey::F4, true, CM_EXIT},
    {VirtualKey::F2, false, CM_EDIT},
    {VirtualKey::F1, false, CM_MANUAL},
};

constexpr AcceleratorTableTemplate accelerators[] = {{"KARTOLCOMMANDS", kartolCommands}};

}  // namespace

const MenuTemplate* findMenuTemplate(const char* name) {
    for (const MenuTemplate& m : menus)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

const AcceleratorTableTemplate* findAcceleratorTemplate(const char* name) {
    for (const AcceleratorTableTemplate& a : accelerators)
        if (std::strcmp(a.name, name) == 0) return &a;
    return nullptr;
}
