// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's commands on address files.
#include "cli/commands.h"

namespace cli {

namespace {

constexpr Command commands[] = {
    {"export", runExport},
    {"import", runImport},
    {"check", runCheck},
    {"search", runSearch},
    {"duplicates", runDuplicates},
};

}  // namespace

const Command* findCommand(std::string_view name) {
    for (const Command& c : commands)
        if (c.name != nullptr && name == c.name) return &c;
    return nullptr;
}

const char* helpText() {
    return "Aufruf: kartolin [DATEI.ADB]\n"
           "        kartolin BEFEHL [OPTIONEN] DATEIEN\n"
           "\n"
           "Ohne Argumente öffnet kartolin das Fenster, mit einer Adressdatei das\n"
           "Fenster mit dieser Datei.\n"
           "\n"
           "Befehle:\n"
           "  export [--format=vcard|vcard3|vcard21|csv] [--encoding=windows-1252]\n"
           "         [--deleted] DATEI.ADB [ZIEL|-]\n"
           "      Schreibt die Adressen (ohne die als gelöscht markierten, mit\n"
           "      --deleted alle) als vCard 4.0 (vcard3: 3.0, vcard21: 2.1) oder als\n"
           "      CSV-Tabelle nach ZIEL oder auf die Standardausgabe; eine Adresse\n"
           "      mit ganzer Karte mit allen Angaben der Karte.\n"
           "  import [--format=vcard|csv] [--encoding=NAME] [--dry-run] [--append]\n"
           "         [--no-wait] QUELLE DATEI.ADB\n"
           "      Hängt jede vCard oder Tabellenzeile als Adresse an DATEI.ADB an\n"
           "      (die Datei wird angelegt, wenn es sie nicht gibt). Was eine Adresse\n"
           "      nicht fassen kann, wird auf der Standardfehlerausgabe gemeldet;\n"
           "      --dry-run meldet nur und schreibt nichts. Eine Karte, die sich nicht\n"
           "      lesen lässt, wird mit ihrer Zeile gemeldet und übersprungen.\n"
           "      Zeichensätze: jeder, den iconv kennt (utf-8, windows-1252,\n"
           "      iso-8859-15, cp850 …). QUELLE - liest die Standardeingabe.\n"
           "      Ändert ein anderes Programm die Datei gerade, wartet der Import;\n"
           "      mit --no-wait bricht er dann sofort ab.\n"
           "      Eine Karte, deren UID die Datei schon kennt, ändert ihren Satz statt\n"
           "      angehängt zu werden (--append hängt jede Karte an).\n"
           "  check DATEI.ADB\n"
           "      Prüft die Datei, ohne sie zu ändern.\n"
           "  search [--name=T] [--vorname=T] [--strasse=T] [--land=T] [--plz=T]\n"
           "         [--ort=T] [--telefon=T] [--email=T] [--firma=T] [--similar]\n"
           "         [--deleted] [--count] DATEI.ADB\n"
           "      Sucht wie die Suche im Fenster und gibt jeden Treffer mit seiner\n"
           "      Satznummer aus, mit --count nur ihre Anzahl. --similar vergleicht\n"
           "      Name und Vorname nach dem Klang (Meier findet Maier, Mayer, Mayr).\n"
           "      --email und --firma suchen in den E-Mail-Adressen und der Firma\n"
           "      der ganzen Karte.\n"
           "  duplicates [--deleted] [--merge=GRUPPE [--dry-run]] DATEI.ADB\n"
           "      Listet Gruppen von Karten, die wohl eine Person sind (gleich\n"
           "      klingender Name, passender Vorname und gleiche Telefonnummer,\n"
           "      E-Mail-Adresse, Straße oder PLZ und Ort), mit Grund und Punkten.\n"
           "      --merge=GRUPPE führt die Karten der Gruppe in ihrer ersten zusammen\n"
           "      (je Feld der vollere Wert), die übrigen werden als gelöscht\n"
           "      markiert; --dry-run zeigt es nur.\n"
           "  labels [--sheet=FORMAT] [--start=N] [--deleted] [Suchoptionen]\n"
           "         [--home=LAND] [--firma] DATEI.ADB ZIEL.pdf | --printer=WARTESCHLANGE\n"
           "      Druckt die Adressen als Etiketten auf A4-Bögen (--sheet=list\n"
           "      zeigt die bekannten Formate), in eine PDF-Datei oder auf einen\n"
           "      CUPS-Drucker; --start=N beginnt beim N-ten Etikett des Bogens,\n"
           "      --firma setzt die Firma aus der Karte über den Namen.\n"
           "  sync [--dry-run] [--allow-deletions] [--url=URL] [--user=NAME]\n"
           "       [--book=NAME] [--create-book] [--ca-file=ZERTIFIKATE.pem]\n"
           "       [--insecure-http] DATEI.ADB\n"
           "      Gleicht die Datei mit einem Adressbuch auf einem CardDAV-Server ab\n"
           "      (in beide Richtungen, Feld für Feld). Beim ersten Mal --url und\n"
           "      --user; das Passwort aus ~/.netrc, aus dem Schlüsselbund oder am\n"
           "      Terminal erfragt. Viele Löschungen auf einmal nur mit\n"
           "      --allow-deletions.\n"
           "      Rückgabewert: 0 nichts zu tun, 1 abgeglichen (auch teilweise),\n"
           "      2 Fehler ohne Änderung oder zurückgehaltene Löschungen.\n"
           "\n"
           "Rückgabewert: 0 erledigt (import: ohne Änderung; search: mit Treffern;\n"
           "duplicates: mit Gruppen; check: Datei in Ordnung), 1 import mit\n"
           "Änderungen, search ohne Treffer, duplicates ohne Gruppen oder nach dem\n"
           "Zusammenführen, check mit Befund, oder geschehen, aber nicht ganz\n"
           "bestätigt (gemeldet), 2 Fehler: nur dann, wenn nichts verändert wurde.\n"
           "\n"
           "  --help     diese Hilfe\n"
           "  --version  die Version\n";
}

}  // namespace cli
