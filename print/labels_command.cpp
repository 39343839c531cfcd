// "kartolin labels": the records of an address file as address labels.
#include "print/labels_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/countries.h"
#include "platform/ansi.h"
#include "platform/winapi.h"
#include "print/labels.h"
#include "store/address_record.h"

namespace {

constexpr const char* USAGE =
    "Aufruf: kartolin labels [--sheet=FORMAT] [--start=N] [--deleted] [Suchoptionen]\n"
    "                        [--home=LAND] DATEI.ADB ZIEL.pdf\n"
    "        kartolin labels [Optionen] --printer=DRUCKER DATEI.ADB\n"
    "        kartolin labels --sheet=list\n";

// Device units of the label sheets: a hundredth of a millimetre.
constexpr std::int16_t LABEL_DPI = 2540;

void say(const std::string& text) {
    std::fputs("kartolin labels: ", stderr);
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
}

int usage(const std::string& text) {
    say(text);
    std::fputs(USAGE, stderr);
    return 2;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

struct Options {
    std::string sheet = "70x37";
    int start = 1;
    bool deleted = false;
    std::string home = "D";
    std::string printer;
    bool toPrinter = false;
    std::vector<std::string> files;
};

// The record's number and name, as a report names it (UTF-8).
std::string recordName(std::int32_t number, const AddressRecord& r) {
    std::string text = "Datensatz " + std::to_string(number);
    std::string name = utf8FromAnsi(fieldText(r.name)), vorname = utf8FromAnsi(fieldText(r.vorname));
    if (!name.empty() || !vorname.empty())
        text += " (" + name + (name.empty() || vorname.empty() ? "" : ", ") + vorname + ")";
    return text;
}

}  // namespace

int labelsCommand(int argc, char** argv) {
    Options o;
    bool listSheets = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (startsWith(a, "--sheet=")) {
            o.sheet = std::string(a.substr(8));
            listSheets = o.sheet == "list";
        } else if (startsWith(a, "--start=")) {
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(argv[i] + 8, &end, 10);
            if (a.size() == 8 || *end != '\0' || errno != 0 || n < 1 || n > 10000)
                return usage("--start braucht eine Etikettennummer ab 1, nicht \"" + std::string(a.substr(8)) + "\".");
            o.start = static_cast<int>(n);
        } else if (a == "--deleted") {
            o.deleted = true;
        } else if (startsWith(a, "--home=")) {
            o.home = std::string(a.substr(7));
            if (o.home.empty() || o.home.size() > 3)
                return usage("--home braucht ein Länderkennzeichen von 1 bis 3 Zeichen (wie \"D\").");
        } else if (startsWith(a, "--printer=")) {
            o.printer = std::string(a.substr(10));
            o.toPrinter = true;
            if (o.printer.empty()) return usage("--printer braucht den Namen einer Druckerwarteschlange.");
        } else if (a == "--") {
            for (++i; i < argc; ++i) o.files.emplace_back(argv[i]);
        } else if (startsWith(a, "--")) {
            return usage("Unbekannte Option \"" + std::string(a) + "\".");
        } else {
            o.files.emplace_back(a);
        }
    }
    if (listSheets) {
        std::fputs(labels::sheetList().c_str(), stdout);
        return 0;
    }
    std::string error;
    std::optional<labels::Sheet> sheet = labels::parseSheet(o.sheet, error);
    if (!sheet) return usage(error);
    if (o.start > sheet->perSheet())
        return usage("--start=" + std::to_string(o.start) + ": ein Bogen " + sheet->name + " hat nur " +
                     std::to_string(sheet->perSheet()) + " Etiketten.");
    const std::size_t wanted = o.toPrinter ? 1 : 2;
    if (o.files.size() != wanted)
        return usage(o.toPrinter ? "Mit --printer wird nur die Adressdatei genannt."
                                 : "Adressdatei und PDF-Datei müssen genannt werden.");
    const std::string& source = o.files[0];
    std::string target = o.toPrinter ? std::string() : o.files[1];
    if (!o.toPrinter && (target.size() < 5 || strcasecmp(target.c_str() + target.size() - 4, ".pdf") != 0))
        return usage("Die Zieldatei \"" + target + "\" muss auf .pdf enden.");

    // The records, read as they are on disk.
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (!file) {
        say("Die Adressdatei \"" + source + "\" lässt sich nicht öffnen: " + std::strerror(errno));
        return 1;
    }
    std::vector<std::pair<std::int32_t, AddressRecord>> records;
    AddressRecord r;
    for (std::int32_t n = 1; std::fread(&r, sizeof r, 1, file) == 1; ++n)
        if (o.deleted || !isDeleted(r)) records.emplace_back(n, r);
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        say("Die Adressdatei \"" + source + "\" lässt sich nicht lesen.");
        return 1;
    }
    if (records.empty()) {
        say("Keine Adressen zu drucken.");
        return 1;
    }

    // File names and queue names go to the layer in Windows-1252.
    const std::string port = ansiFromUtf8(target), queue = ansiFromUtf8(o.printer);
    if (utf8FromAnsi(port) != target || utf8FromAnsi(queue) != o.printer) {
        say("Der Name \"" + (o.toPrinter ? o.printer : target) + "\" enthält Zeichen, die Kartolin nicht schreiben kann.");
        return 1;
    }
    // Labels are measured on the sheet itself: A4 paper, whole, in
    // hundredths of a millimetre.  Nothing is shown on the screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DEVMODE sheetMode;
    sheetMode.dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    sheetMode.dmPaperSize = DMPAPER_A4;
    sheetMode.dmOrientation = DMORIENT_PORTRAIT;
    sheetMode.dmPrintQuality = LABEL_DPI;
    HDC dc = o.toPrinter ? CreateDC("CUPS", queue.c_str(), "", &sheetMode)
                         : CreateDC("PDF", "Etiketten", port.c_str(), &sheetMode);
    if (!dc) {
        say(o.toPrinter ? "Den Drucker \"" + o.printer + "\" gibt es nicht."
                        : "Die PDF-Datei \"" + target + "\" kann nicht geschrieben werden.");
        return 1;
    }
    const std::string docName = ansiFromUtf8(source);
    int status = 0;
    if (Escape(dc, STARTDOC, static_cast<int>(docName.size()), docName.c_str(), nullptr) <= 0) {
        say("Druck nicht möglich!");
        DeleteDC(dc);
        return 1;
    }
    int sheets = 0;
    {
        labels::LabelWriter writer(dc, *sheet, o.start);
        const labels::CountryNames names = [](std::string_view code) {
            return std::string(exchange::countryName(code));
        };
        for (const auto& [number, record] : records) {
            std::vector<std::string> cuts;
            if (!writer.put(labels::addressBlock(record, ansiFromUtf8(o.home), names), cuts)) {
                status = 1;
                break;
            }
            for (const std::string& cut : cuts) say(recordName(number, record) + ": " + cut);
        }
        sheets = writer.sheets();
    }
    if (status == 0) {
        Escape(dc, NEWFRAME, 0, nullptr, nullptr);
        if (Escape(dc, ENDDOC, 0, nullptr, nullptr) <= 0) status = 1;
    } else {
        Escape(dc, ABORTDOC, 0, nullptr, nullptr);
    }
    DeleteDC(dc);
    if (status != 0) {
        say(o.toPrinter ? "Der Druck auf \"" + o.printer + "\" ist fehlgeschlagen."
                        : "Die PDF-Datei \"" + target + "\" konnte nicht geschrieben werden.");
        return status;
    }
    std::printf("%zu Etiketten auf %d %s %s\n", records.size(), sheets, sheets == 1 ? "Bogen" : "Bögen",
                o.toPrinter ? ("an " + o.printer).c_str() : ("in " + target).c_str());
    return 0;
}
