// The main window's menu "MENU_1" and its accelerator table "KARTOLCOMMANDS".
#include <cstring>

#include "platform/resource.h"

namespace {

constexpr MenuItemTemplate menu1[] = {
    {0, "&Datei", 0, false},
    {1, "&Öffnen...\tF3", 101, false},
    {1, "Speichern &unter...", 24333, true},
    {1, "", 0, false},
    {1, "&Drucken", 119, true},
    {1, "", 0, false},
    {1, "&Beenden\tALT+F4", 24340, false},
    {0, "&Satz", 0, false},
    {1, "&Bearbeiten...\tF2", 8, true},
    {0, "&Optionen", 0, false},
    {1, "&Layout...", 102, true},
    {1, "&Vorgaben...", 103, true},
    {0, "D&atenbank", 0, false},
    {1, "&gelöschte Sätze entfernen", 108, true},
    {0, "&Hilfe", 0, false},
    {1, "Info über Kartolin...", 180, false},
};

constexpr MenuTemplate menus[] = {{"MENU_1", menu1}};

constexpr AcceleratorTemplate kartolCommands[] = {
    {VirtualKey::F3, false, 101},
    {VirtualKey::F4, true, 24340},
    {VirtualKey::F2, false, 8},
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
