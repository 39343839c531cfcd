// SPDX-License-Identifier: GPL-3.0-or-later
// Kartolin's dialog templates.  Positions and sizes are dialog units.
#include "platform/resource.h"

namespace {

using K = ControlKind;
constexpr std::uint32_t EDIT = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr std::uint32_t BUTTON = WS_TABSTOP;
constexpr std::uint32_t CHECK = WS_TABSTOP;
constexpr std::uint32_t MODAL = DS_CAPTION | DS_SYSMENU | DS_MODALFRAME;

// "Datenerfassung": the record entry dialog.
constexpr ControlTemplate record300[] = {
    {113, K::BorShade, "", 0, 0, 208, 181, SHADE_PANEL},
    {-1, K::Static, "Satznr.:", 3, 3, 27, 8, SS_LEFT},
    {130, K::Static, "0000000", 32, 3, 46, 8, SS_LEFT},
    {110, K::BorShade, "", 1, 16, 151, 2, SHADE_HLINE},
    {-1, K::Static, "&Anrede", 8, 22, 31, 8, SS_LEFT},
    {101, K::Edit, "", 45, 20, 53, 12, EDIT},
    {-1, K::Static, "&Name", 8, 36, 31, 8, SS_LEFT},
    {102, K::Edit, "", 45, 34, 95, 12, EDIT},
    {-1, K::Static, "&Vorname", 8, 50, 31, 8, SS_LEFT},
    {103, K::Edit, "", 45, 48, 95, 12, EDIT},
    {-1, K::Static, "&Straße", 8, 63, 31, 8, SS_LEFT},
    {104, K::Edit, "", 45, 62, 95, 12, EDIT},
    {-1, K::Static, "&Land", 9, 77, 18, 8, SS_LEFT},
    {105, K::Edit, "", 30, 75, 16, 12, EDIT | ES_UPPERCASE},
    {-1, K::Static, "&Plz", 51, 77, 13, 8, SS_LEFT},
    {106, K::Edit, "", 67, 75, 39, 12, EDIT},
    {-1, K::Static, "&Ort", 9, 91, 18, 8, SS_LEFT},
    {107, K::Edit, "", 30, 89, 110, 12, EDIT},
    {-1, K::Static, "&Tel.", 9, 105, 18, 8, SS_LEFT},
    {108, K::Edit, "", 30, 103, 70, 12, EDIT},
    {-1, K::Static, "&Bemerkung", 10, 119, 40, 8, SS_LEFT},
    {109, K::Edit, "", 11, 130, 134, 47, WS_BORDER | WS_TABSTOP | ES_MULTILINE},
    {1, K::PushButton, "OK", 160, 4, 38, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "Abbruch", 160, 20, 38, 14, BUTTON},
    {125, K::PushButton, "N&eu", 161, 45, 37, 13, BUTTON},
    {126, K::PushButton, "Spe&ichern", 161, 60, 38, 13, BUTTON},
    {122, K::PushButton, "Nä&chster", 161, 76, 38, 14, BUTTON},
    {123, K::PushButton, "&Zurück", 161, 92, 38, 13, BUTTON},
    {124, K::PushButton, "S&uche...", 161, 107, 38, 14, BUTTON},
    {121, K::PushButton, "&Druck", 161, 123, 38, 13, BUTTON},
    {127, K::PushButton, "Z&w.-Ablage", 158, 164, 47, 14, BUTTON},
    {111, K::BorShade, "", 154, 3, 2, 174, SHADE_VLINE},
    {112, K::BorCheck, "&Gelöscht", 103, 3, 47, 10, CHECK | WS_BORDER},
};

// "Datensatz suchen": the search criteria.
constexpr ControlTemplate search301[] = {
    {109, K::BorShade, "", 0, 0, 207, 91, SHADE_PANEL},
    {-1, K::Static, "&Name", 12, 8, 31, 8, SS_LEFT},
    {102, K::Edit, "", 49, 6, 95, 12, EDIT},
    {-1, K::Static, "&Vorname", 12, 22, 31, 8, SS_LEFT},
    {103, K::Edit, "", 49, 20, 95, 12, EDIT},
    {-1, K::Static, "&Straße", 12, 35, 31, 8, SS_LEFT},
    {104, K::Edit, "", 49, 34, 95, 12, EDIT},
    {-1, K::Static, "&Land", 13, 49, 18, 8, SS_LEFT},
    {105, K::Edit, "", 34, 47, 16, 12, EDIT | ES_UPPERCASE},
    {-1, K::Static, "&Plz", 55, 49, 13, 8, SS_LEFT},
    {106, K::Edit, "", 71, 47, 39, 12, EDIT},
    {-1, K::Static, "&Ort", 13, 63, 18, 8, SS_LEFT},
    {107, K::Edit, "", 34, 61, 110, 12, EDIT},
    {-1, K::Static, "&Tel.", 13, 77, 18, 8, SS_LEFT},
    {108, K::Edit, "", 34, 75, 70, 12, EDIT},
    {1, K::PushButton, "OK", 160, 6, 38, 14, BUTTON},
    {2, K::PushButton, "Abbruch", 160, 23, 38, 14, BUTTON},
    {111, K::BorShade, "", 155, 3, 2, 84, SHADE_VLINE},
};

// "Satzauswahl": the hit list.
constexpr ControlTemplate hits303[] = {
    {-1, K::Static, "&gefundene Sätze:", 5, 2, 59, 8, SS_LEFT},
    {151, K::Static, "", 66, 2, 193, 8, SS_RIGHT},  // how many of how many hits
    {150, K::ListBox, "", 7, 12, 252, 103, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {1, K::PushButton, "OK", 72, 134, 24, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "Abbruch", 107, 134, 44, 14, BUTTON},
};

// "Layout Einstellungen".
constexpr ControlTemplate layout304[] = {
    {500, K::GroupBox, "drucke Felder", 7, 4, 70, 108, 0},
    {501, K::BorCheck, "&Anrede", 13, 17, 57, 10, CHECK},
    {502, K::BorCheck, "&Name", 13, 27, 57, 10, CHECK},
    {503, K::BorCheck, "&Vorname", 13, 37, 57, 10, CHECK},
    {504, K::BorCheck, "&Straße", 13, 47, 57, 10, CHECK},
    {505, K::BorCheck, "&Land", 13, 57, 57, 10, CHECK},
    {506, K::BorCheck, "&Plz", 13, 67, 57, 10, CHECK},
    {507, K::BorCheck, "&Ort", 13, 77, 57, 10, CHECK},
    {508, K::BorCheck, "&Tel", 13, 87, 57, 10, CHECK},
    {509, K::BorCheck, "&Bemerkung", 13, 97, 57, 10, CHECK},
    {510, K::GroupBox, "Ausgabe als", 82, 4, 49, 41, 0},
    {511, K::BorRadio, "Sat&z", 91, 19, 32, 10, CHECK},
    {512, K::BorRadio, "L&iste", 91, 29, 32, 10, CHECK},
    {513, K::BorCheck, "B&ezeichner", 83, 52, 54, 10, CHECK},
    {-1, K::Static, "Lin&ker Rand:", 79, 69, 43, 8, SS_LEFT},
    {520, K::Edit, "", 128, 67, 16, 12, EDIT},
    {-1, K::Static, "&Rechter Rand:", 79, 82, 49, 8, SS_LEFT},
    {530, K::Edit, "", 128, 80, 16, 12, EDIT},
    {1, K::PushButton, "OK", 94, 97, 39, 14, BUTTON},
    {2, K::PushButton, "Abbruch", 94, 115, 39, 14, BUTTON},
};

// "Vorgaben".
constexpr ControlTemplate options305[] = {
    {101, K::BorShade, "", 0, 0, 119, 81, SHADE_PANEL},
    {500, K::GroupBox, "Verarbeitung", 7, 7, 104, 39, SHADE_PANEL},
    {501, K::BorCheck, "&Gelöschte berücksichtigen", 11, 18, 95, 10, CHECK},
    {502, K::BorCheck, "&Konfiguration speichern", 11, 31, 93, 10, CHECK},
    {1, K::PushButton, "OK", 22, 60, 24, 14, BUTTON},
    {2, K::PushButton, "Abbruch", 56, 60, 41, 14, BUTTON},
};

// "Gelöschte entfernen": shown while a purge copies the records.
constexpr ControlTemplate purge306[] = {
    {101, K::BorShade, "", 0, 0, 142, 46, SHADE_PANEL},
    {-1, K::Static, "", 11, 9, 120, 25, SS_BLACKFRAME},
    {-1, K::Static, "Entferne als gelöscht markierte", 19, 13, 104, 8, SS_LEFT},
    {-1, K::Static, "Datensätze aus der Datenbank", 19, 22, 104, 8, SS_LEFT},
};

// "Drucken": the print status.
constexpr ControlTemplate print307[] = {
    {701, K::BorShade, "", 0, 0, 158, 80, SHADE_PANEL},
    {1001, K::Static, "Statistik", 59, 1, 39, 8, SS_CENTER | WS_BORDER},
    {-1, K::Static, "", 7, 10, 144, 25, SS_BLACKFRAME},
    {-1, K::Static, "drucke Satz:", 11, 14, 43, 8, SS_LEFT},
    {800, K::Static, "", 55, 14, 93, 8, SS_CENTER | WS_BORDER},
    {-1, K::Static, "Seiten         :", 11, 23, 43, 8, SS_LEFT},
    {801, K::Static, "", 55, 23, 93, 8, SS_CENTER | WS_BORDER},
    {-1, K::Static, "Drucker", 8, 37, 43, 8, SS_LEFT | WS_BORDER},
    {802, K::Static, "", 55, 37, 96, 8, SS_CENTER | WS_BORDER},
    {-1, K::Static, "Schnittstelle", 8, 47, 43, 8, SS_LEFT | WS_BORDER},
    {803, K::Static, "", 55, 47, 96, 8, SS_CENTER | WS_BORDER},
    {700, K::PushButton, "Abbruch", 57, 62, 43, 14, BUTTON | BS_DEFPUSHBUTTON},
};

// "Datei öffnen".
constexpr ControlTemplate fileOpen32512[] = {
    {-1, K::Static, "Datei&name:", 6, 8, 36, 10, SS_LEFT},
    {4095, K::Edit, "", 42, 6, 98, 12, EDIT},
    {-1, K::Static, "Pfad:", 6, 20, 36, 10, SS_LEFT},
    {4094, K::Static, "", 42, 20, 98, 10, SS_LEFT},
    {-1, K::Static, "&Dateien:", 6, 32, 64, 10, SS_LEFT},
    {4093, K::ListBox, "", 6, 44, 64, 82, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY},
    {-1, K::Static, "&Verzeichnisse", 76, 32, 64, 10, SS_LEFT},
    {4092, K::ListBox, "", 76, 44, 64, 82, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY},
    {1, K::PushButton, "&OK", 146, 5, 50, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "A&bbruch", 146, 23, 50, 14, BUTTON},
};

// "Datei speichern als".
constexpr ControlTemplate fileSave32513[] = {
    {-1, K::Static, "Datei&name:", 6, 8, 36, 10, SS_LEFT},
    {4095, K::Edit, "", 44, 6, 98, 12, EDIT},
    {-1, K::Static, "Pfad:", 6, 20, 36, 10, SS_LEFT},
    {4094, K::Static, "", 42, 20, 98, 10, SS_LEFT},
    {-1, K::Static, "&Verzeichnisse", 6, 32, 64, 10, SS_LEFT},
    {4092, K::ListBox, "", 6, 44, 64, 82, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY},
    {1, K::PushButton, "&OK", 148, 5, 50, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "A&bbruch", 148, 23, 50, 14, BUTTON},
};

// "Drucker einrichten": the printer the window prints on.
constexpr ControlTemplate printer310[] = {
    {101, K::BorShade, "", 0, 0, 207, 166, SHADE_PANEL},
    {-1, K::Static, "&Drucker:", 7, 6, 60, 8, SS_LEFT},
    {150, K::ListBox, "", 7, 16, 140, 56, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {-1, K::Static, "PDF-Da&tei:", 7, 80, 38, 8, SS_LEFT},
    {151, K::Edit, "", 46, 78, 101, 12, EDIT},
    {-1, K::Static, "&Papier:", 7, 96, 60, 8, SS_LEFT},
    {153, K::ListBox, "", 7, 106, 78, 42, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {154, K::GroupBox, "Ausrichtung", 91, 102, 56, 36, 0},
    {155, K::BorRadio, "&Hochformat", 95, 113, 50, 10, CHECK},
    {156, K::BorRadio, "&Querformat", 95, 124, 50, 10, CHECK},
    {152, K::Static, "", 7, 152, 140, 8, SS_LEFT},
    {1, K::PushButton, "OK", 160, 6, 38, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "Abbruch", 160, 23, 38, 14, BUTTON},
    {111, K::BorShade, "", 154, 3, 2, 160, SHADE_VLINE},
};

// "Exportieren": the cards into a vCard or CSV file.
constexpr ControlTemplate export311[] = {
    {101, K::BorShade, "", 0, 0, 207, 118, SHADE_PANEL},
    {500, K::GroupBox, "Format", 7, 4, 66, 46, 0},
    {501, K::BorRadio, "vCard &4.0", 12, 15, 56, 10, CHECK},
    {502, K::BorRadio, "vCard &3.0", 12, 25, 56, 10, CHECK},
    {503, K::BorRadio, "&CSV", 12, 35, 56, 10, CHECK},
    {510, K::GroupBox, "Zeichensatz (CSV)", 78, 4, 70, 36, 0},
    {511, K::BorRadio, "&UTF-8", 83, 15, 60, 10, CHECK},
    {512, K::BorRadio, "&Windows-1252", 83, 25, 60, 10, CHECK},
    {520, K::BorCheck, "&Gelöschte mitnehmen", 7, 55, 100, 10, CHECK},
    {-1, K::Static, "&Ziel:", 7, 73, 24, 8, SS_LEFT},
    {530, K::Edit, "", 32, 71, 116, 12, EDIT},
    {531, K::PushButton, "&Durchsuchen...", 92, 88, 56, 14, BUTTON},
    {1, K::PushButton, "OK", 160, 6, 38, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "Abbruch", 160, 23, 38, 14, BUTTON},
    {111, K::BorShade, "", 155, 3, 2, 112, SHADE_VLINE},
};

// "Importieren": cards from a vCard or CSV file, checked first.
constexpr ControlTemplate import312[] = {
    {101, K::BorShade, "", 0, 0, 306, 182, SHADE_PANEL},
    {-1, K::Static, "&Quelle:", 7, 7, 30, 8, SS_LEFT},
    {601, K::Edit, "", 40, 5, 140, 12, EDIT},
    {602, K::PushButton, "&Durchsuchen...", 184, 4, 56, 14, BUTTON},
    {610, K::GroupBox, "Format", 7, 21, 96, 26, 0},
    {611, K::BorRadio, "v&Card", 12, 32, 40, 10, CHECK},
    {612, K::BorRadio, "CS&V", 56, 32, 40, 10, CHECK},
    {-1, K::Static, "&Zeichensatz:", 112, 33, 46, 8, SS_LEFT},
    {621, K::Edit, "", 160, 31, 80, 12, EDIT},
    {-1, K::Static, "&Bericht:", 7, 52, 40, 8, SS_LEFT},
    {630, K::ListBox, "", 7, 62, 233, 100, WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {631, K::Static, "", 7, 168, 233, 8, SS_LEFT},
    {640, K::PushButton, "&Prüfen", 250, 6, 50, 14, BUTTON | BS_DEFPUSHBUTTON},
    {641, K::PushButton, "&Importieren", 250, 23, 50, 14, BUTTON},
    {642, K::PushButton, "&Rückgängig", 250, 40, 50, 14, BUTTON},
    {643, K::PushButton, "&Speichern...", 250, 62, 50, 14, BUTTON},
    {2, K::PushButton, "Schließen", 250, 162, 50, 14, BUTTON},
    {111, K::BorShade, "", 245, 3, 2, 176, SHADE_VLINE},
};

// "Abgleichen": the address book on a CardDAV server, the account the
// first time, then the report of the run.
constexpr ControlTemplate sync315[] = {
    {101, K::BorShade, "", 0, 0, 306, 182, SHADE_PANEL},
    {-1, K::Static, "&Server:", 7, 7, 44, 8, SS_LEFT},
    {801, K::Edit, "", 54, 5, 186, 12, EDIT},
    {-1, K::Static, "Ben&utzer:", 7, 21, 44, 8, SS_LEFT},
    {802, K::Edit, "", 54, 19, 70, 12, EDIT},
    {-1, K::Static, "Pass&wort:", 128, 21, 36, 8, SS_LEFT},
    {803, K::Edit, "", 166, 19, 74, 12, EDIT | ES_PASSWORD},
    {-1, K::Static, "Adress&buch:", 7, 35, 44, 8, SS_LEFT},
    {804, K::Edit, "", 54, 33, 70, 12, EDIT},
    {805, K::BorCheck, "Passwort im Schlüsselbund &speichern", 128, 34, 112, 10, CHECK},
    {-1, K::Static, "Be&richt:", 7, 52, 40, 8, SS_LEFT},
    {830, K::ListBox, "", 7, 62, 233, 100, WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {831, K::Static, "", 7, 168, 233, 8, SS_LEFT},
    {840, K::PushButton, "&Abgleichen", 250, 6, 50, 14, BUTTON | BS_DEFPUSHBUTTON},
    {841, K::PushButton, "&Probelauf", 250, 23, 50, 14, BUTTON},
    {843, K::PushButton, "Speicher&n...", 250, 62, 50, 14, BUTTON},
    {2, K::PushButton, "Schließen", 250, 162, 50, 14, BUTTON},
    {111, K::BorShade, "", 245, 3, 2, 176, SHADE_VLINE},
};

// "Etiketten drucken": address labels on a sheet.
constexpr ControlTemplate labels313[] = {
    {101, K::BorShade, "", 0, 0, 290, 176, SHADE_PANEL},
    {-1, K::Static, "&Bogen:", 7, 6, 60, 8, SS_LEFT},
    {701, K::ListBox, "", 7, 16, 90, 82, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {710, K::GroupBox, "Eigenes Format (mm)", 102, 4, 102, 94, 0},
    {-1, K::Static, "Spalten x Zeilen", 106, 16, 54, 8, SS_LEFT},
    {711, K::Edit, "", 162, 14, 38, 12, EDIT},
    {-1, K::Static, "Breite x Höhe", 106, 29, 54, 8, SS_LEFT},
    {712, K::Edit, "", 162, 27, 38, 12, EDIT},
    {-1, K::Static, "Rand links", 106, 42, 54, 8, SS_LEFT},
    {713, K::Edit, "", 162, 40, 38, 12, EDIT},
    {-1, K::Static, "Rand oben", 106, 55, 54, 8, SS_LEFT},
    {714, K::Edit, "", 162, 53, 38, 12, EDIT},
    {-1, K::Static, "Abstand waagr.", 106, 68, 54, 8, SS_LEFT},
    {715, K::Edit, "", 162, 66, 38, 12, EDIT},
    {-1, K::Static, "Abstand senkr.", 106, 81, 54, 8, SS_LEFT},
    {716, K::Edit, "", 162, 79, 38, 12, EDIT},
    {-1, K::Static, "&Erstes Etikett:", 7, 105, 52, 8, SS_LEFT},
    {720, K::Edit, "", 60, 103, 24, 12, EDIT},
    {-1, K::Static, "&Heimatland:", 102, 105, 44, 8, SS_LEFT},
    {721, K::Edit, "", 148, 103, 20, 12, EDIT | ES_UPPERCASE},
    {722, K::BorCheck, "&Firma", 174, 104, 32, 10, CHECK},
    {730, K::GroupBox, "Auswahl", 7, 119, 95, 34, 0},
    {731, K::BorRadio, "&Alle Adressen", 12, 129, 84, 10, CHECK},
    {732, K::BorRadio, "&Suchkriterien...", 12, 140, 84, 10, CHECK},
    {740, K::GroupBox, "Ausgabe", 107, 119, 97, 34, 0},
    {741, K::BorRadio, "&PDF-Datei", 112, 129, 88, 10, CHECK},
    {742, K::BorRadio, "D&rucker", 112, 140, 88, 10, CHECK},
    {-1, K::Static, "Da&tei:", 7, 160, 24, 8, SS_LEFT},
    {750, K::Edit, "", 32, 158, 172, 12, EDIT},
    {-1, K::Static, "Erster Bogen:", 216, 44, 60, 8, SS_LEFT},
    {760, K::Static, "", 216, 54, 66, 94, SS_CENTER | WS_BORDER},
    {761, K::PushButton, "&Vorschau", 224, 154, 56, 14, BUTTON},
    {1, K::PushButton, "Drucken", 224, 6, 56, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "Abbruch", 224, 23, 56, 14, BUTTON},
    {111, K::BorShade, "", 209, 3, 2, 170, SHADE_VLINE},
};

// "Doppelte Karten": the groups, a group's cards field by field, the value
// kept of the chosen field, and the merge.
constexpr ControlTemplate doubles316[] = {
    {101, K::BorShade, "", 0, 0, 404, 196, SHADE_PANEL},
    {-1, K::Static, "&Gruppen:", 7, 6, 60, 8, SS_LEFT},
    {901, K::ListBox, "", 7, 16, 320, 56, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {902, K::Static, "", 7, 75, 320, 8, SS_LEFT},
    {-1, K::Static, "&Felder (»«: der Wert, der bleibt):", 7, 87, 160, 8, SS_LEFT},
    {910, K::ListBox, "", 7, 97, 320, 56, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {-1, K::Static, "&Wert des Felds:", 7, 156, 60, 8, SS_LEFT},
    {920, K::ListBox, "", 70, 155, 257, 26, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {940, K::Static, "", 7, 184, 320, 8, SS_LEFT},
    {930, K::PushButton, "&Zusammenführen", 334, 6, 66, 14, BUTTON | BS_DEFPUSHBUTTON},
    {931, K::PushButton, "&Rückgängig", 334, 23, 66, 14, BUTTON},
    {2, K::PushButton, "Schließen", 334, 176, 66, 14, BUTTON},
    {111, K::BorShade, "", 330, 3, 2, 190, SHADE_VLINE},
};

// "Kartolin-Hilfe": the manual to read.
constexpr ControlTemplate help314[] = {
    {101, K::BorShade, "", 0, 0, 356, 232, SHADE_PANEL},
    {801, K::Edit, "", 6, 6, 344, 200, WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY},
    {2, K::PushButton, "Schließen", 294, 212, 56, 14, BUTTON | BS_DEFPUSHBUTTON},
};

// "Speichern": a save of a record another program changed meanwhile, the
// differing fields listed.
constexpr ControlTemplate changed317[] = {
    {101, K::BorShade, "", 0, 0, 300, 132, SHADE_PANEL},
    {-1, K::Static, "Dieser Datensatz wurde inzwischen von einem anderen Programm geändert.", 7, 6, 286, 8, SS_LEFT},
    {-1, K::Static, "&Unterschiede (Feld: anderes Programm / Ihre Eingabe):", 7, 18, 286, 8, SS_LEFT},
    {150, K::ListBox, "", 7, 28, 286, 76, WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {901, K::PushButton, "&Meine behalten", 7, 111, 64, 14, BUTTON},
    {902, K::PushButton, "&Andere übernehmen", 76, 111, 76, 14, BUTTON},
    {903, K::PushButton, "Als &neue Karte", 157, 111, 64, 14, BUTTON},
    {2, K::PushButton, "Abbrechen", 243, 111, 50, 14, BUTTON | BS_DEFPUSHBUTTON},
};

// "Weitere Angaben": a card's e-mail addresses, numbers, addresses and
// web addresses as a list to change, its single values, its photo.
constexpr ControlTemplate details318[] = {
    {101, K::BorShade, "", 0, 0, 330, 222, SHADE_PANEL},
    {-1, K::Static, "&Angaben:", 7, 6, 80, 8, SS_LEFT},
    {901, K::ListBox, "", 7, 16, 230, 60, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {-1, K::Static, "A&rt:", 7, 80, 40, 8, SS_LEFT},
    {902, K::ListBox, "", 7, 90, 80, 34, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY},
    {-1, K::Static, "&Wert:", 92, 80, 40, 8, SS_LEFT},
    {903, K::Edit, "", 92, 90, 145, 12, EDIT},
    {904, K::PushButton, "&Hinzufügen", 92, 108, 46, 14, BUTTON},
    {905, K::PushButton, "Ä&ndern", 142, 108, 46, 14, BUTTON},
    {906, K::PushButton, "&Entfernen", 191, 108, 46, 14, BUTTON},
    {-1, K::Static, "Ge&burtstag:", 7, 132, 50, 8, SS_LEFT},
    {910, K::Edit, "", 60, 130, 60, 12, EDIT},
    {-1, K::Static, "(TT.MM.JJJJ)", 124, 132, 60, 8, SS_LEFT},
    {-1, K::Static, "&Firma:", 7, 148, 50, 8, SS_LEFT},
    {911, K::Edit, "", 60, 146, 177, 12, EDIT},
    {-1, K::Static, "&Position:", 7, 164, 50, 8, SS_LEFT},
    {912, K::Edit, "", 60, 162, 177, 12, EDIT},
    {-1, K::Static, "&Kategorien:", 7, 180, 50, 8, SS_LEFT},
    {913, K::Edit, "", 60, 178, 177, 12, EDIT},
    {-1, K::Static, "N&otiz:", 7, 196, 50, 8, SS_LEFT},
    {914, K::Edit, "", 60, 194, 177, 24, WS_BORDER | WS_TABSTOP | ES_MULTILINE},
    {-1, K::Static, "Foto:", 246, 80, 76, 8, SS_LEFT},
    {920, K::Static, "", 246, 90, 76, 8, SS_LEFT},
    {921, K::PushButton, "Foto aus &Datei...", 246, 102, 76, 14, BUTTON},
    {922, K::PushButton, "Foto en&tfernen", 246, 120, 76, 14, BUTTON},
    {1, K::PushButton, "OK", 246, 6, 76, 14, BUTTON | BS_DEFPUSHBUTTON},
    {2, K::PushButton, "Abbrechen", 246, 23, 76, 14, BUTTON},
    {111, K::BorShade, "", 241, 3, 2, 216, SHADE_VLINE},
};

constexpr DialogTemplate dialogs[] = {
    {300, "Datenerfassung", 22, 20, 207, 181, MODAL, nullptr, 0, record300},
    {301, "Datensatz suchen", 30, 44, 207, 91, MODAL, nullptr, 0, search301},
    {303, "Satzauswahl", 17, 20, 267, 156, MODAL, nullptr, 0, hits303},
    {304, "Layout Einstellungen", 46, 30, 146, 135, MODAL, nullptr, 0, layout304},
    {305, "Vorgaben", 18, 19, 119, 81, MODAL, nullptr, 0, options305},
    {306, "Gelöschte entfernen", 18, 18, 142, 45, DS_CAPTION | DS_VISIBLE, nullptr, 0, purge306},
    {307, "Drucken", 29, 33, 158, 79, DS_CAPTION | DS_VISIBLE, nullptr, 0, print307},
    {310, "Drucker einrichten", 24, 22, 207, 166, MODAL, nullptr, 0, printer310},
    {311, "Exportieren", 24, 22, 207, 118, MODAL, nullptr, 0, export311},
    {312, "Importieren", 10, 12, 306, 182, MODAL, nullptr, 0, import312},
    {313, "Etiketten drucken", 10, 10, 290, 176, MODAL, nullptr, 0, labels313},
    {315, "Abgleichen", 10, 12, 306, 182, MODAL, nullptr, 0, sync315},
    {316, "Doppelte Karten", 6, 6, 404, 196, MODAL, nullptr, 0, doubles316},
    {314, "Kartolin-Hilfe", 10, 10, 356, 232, MODAL, nullptr, 0, help314},
    {317, "Speichern", 16, 20, 300, 132, MODAL, nullptr, 0, changed317},
    {318, "Weitere Angaben", 12, 12, 330, 222, MODAL, nullptr, 0, details318},
    {32512, "Datei öffnen", 20, 24, 202, 130, MODAL, "Helv", 8, fileOpen32512},
    {32513, "Datei speichern als", 20, 24, 202, 130, MODAL, "Helv", 8, fileSave32513},
};

constexpr const DialogTemplate* dialogList[] = {
    &dialogs[0], &dialogs[1], &dialogs[2], &dialogs[3], &dialogs[4],
    &dialogs[5], &dialogs[6], &dialogs[7], &dialogs[8], &dialogs[9],
    &dialogs[10], &dialogs[11], &dialogs[12], &dialogs[13], &dialogs[14], &dialogs[15],
    &dialogs[16], &dialogs[17],
};
static_assert(std::size(dialogList) == std::size(dialogs));

}  // namespace

const DialogTemplate* findDialogTemplate(int id) {
    for (const DialogTemplate& d : dialogs)
        if (d.id == id) return &d;
    return nullptr;
}

std::span<const DialogTemplate* const> allDialogTemplates() { return dialogList; }
