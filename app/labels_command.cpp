// SPDX-License-Identifier: GPL-3.0-or-later
// "kartolin labels": the records of an address file as address labels.
#include "app/labels_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/card_fields.h"
#include "ops/address_files.h"
#include "ops/command_line.h"
#include "ops/search_options.h"
#include "ops/selection.h"
#include "base/ansi.h"
#include "platform/winapi.h"
#include "print/labels.h"
#include "store/address_file.h"
#include "store/address_record.h"
#include "store/identity_store.h"
#include "base/file_ops.h"

namespace {

constexpr const char* USAGE =
    "Aufruf: kartolin labels [--sheet=FORMAT] [--start=N] [--deleted] [Suchoptionen]\n"
    "                        [--home=LAND] [--firma] DATEI.ADB ZIEL.pdf\n"
    "        kartolin labels [Optionen] --printer=DRUCKER DATEI.ADB\n"
    "        kartolin labels --sheet=list\n"
    "Suchoptionen wie bei kartolin search: --name=T --vorname=T --strasse=T --land=T\n"
    "--plz=T --ort=T --telefon=T\n"
    "--firma: die Firma aus der Karte in einer Zeile über dem Namen\n";

// Device units of the label sheets: a hundredth of a millimetre.
constexpr std::int16_t LABEL_DPI = 2540;

ops::Outcome failed(ops::Report& report, const std::string& text) { return report.fail("labels: " + text); }

ops::Outcome usage(ops::Report& report, const std::string& text) {
    failed(report, text);
    std::fputs(USAGE, stderr);
    return ops::Outcome::Failed;
}

// The command's own mistakes, said before anything is read.
int usage(const std::string& text) {
    ops::PrintedReport report;
    return ops::exitStatus(usage(report, text));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

struct Options : LabelsRequest {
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

// One print: the document is started with the first label, so that a
// selection without a record prints nothing at all.
struct Job {
    HDC dc;
    std::string docName;
    std::string home;
    const labels::Sheet* sheet;
    int start;
    std::optional<labels::LabelWriter> writer;
    bool started = false;
    bool failed = false;
    std::int64_t count = 0;

    bool firstSheetOnly = false;
    ops::Report* report = nullptr;
    // With the company line: the store that holds the records' cards.
    store::IdentityStore* cards = nullptr;

    // The company record n's card names, or empty.
    std::string companyOf(std::int32_t n) {
        store::IdentityStore::Card c;
        if (cards == nullptr || cards->card(n, c) != 0 || c.text.empty()) return {};
        cards::CardFields fields;
        if (!cards::readCard(c.text, fields)) return {};
        for (const cards::Entry& e : fields.entries)
            if (e.field == cards::Field::Company) return e.value;
        return {};
    }

    void put(const AddressRecord& r, std::int32_t index) {
        if (failed) return;
        if (firstSheetOnly && start - 1 + count >= sheet->perSheet()) return;
        if (!started) {
            if (Escape(dc, STARTDOC, static_cast<int>(docName.size()), docName.c_str(), nullptr) <= 0) {
                failed = true;
                return;
            }
            started = true;
            writer.emplace(dc, *sheet, start);
        }
        std::vector<std::string> cuts;
        if (!writer->put(labels::addressBlock(r, home, companyOf(index + 1)), cuts)) {
            failed = true;
            return;
        }
        ++count;
        for (const std::string& cut : cuts) report->notice("labels: " + recordName(index + 1, r) + ": " + cut);
    }
};

}  // namespace

int labelsCommand(int argc, char** argv) {
    Options o;
    bool listSheets = false;
    const std::optional<int> stop =
        ops::takeArguments(argc - 1, argv + 1, o.files, [&](std::string_view a) -> std::optional<int> {
            if (a == "--help") {
                std::fputs(USAGE, stdout);
                return std::fflush(stdout) == 0 ? ops::EXIT_DONE : ops::EXIT_ERROR;
            } else if (startsWith(a, "--sheet=")) {
                o.sheet = std::string(a.substr(8));
                listSheets = o.sheet == "list";
            } else if (startsWith(a, "--start=")) {
                const std::string number(a.substr(8));
                char* end = nullptr;
                errno = 0;
                long n = std::strtol(number.c_str(), &end, 10);
                if (number.empty() || *end != '\0' || errno != 0 || n < 1 || n > 10000)
                    return usage("--start braucht eine Etikettennummer ab 1, nicht \"" + number + "\".");
                o.start = static_cast<int>(n);
            } else if (a == "--firma") {
                o.company = true;
            } else if (startsWith(a, "--home=")) {
                o.home = std::string(a.substr(7));
                if (o.home.empty() || o.home.size() > 3)
                    return usage("--home braucht ein Länderkennzeichen von 1 bis 3 Zeichen (wie \"D\").");
            } else if (startsWith(a, "--printer=")) {
                o.printer = std::string(a.substr(10));
                o.toPrinter = true;
                if (o.printer.empty()) return usage("--printer braucht den Namen einer Druckerwarteschlange.");
            } else {
                std::string error;
                switch (ops::takeSearchOption(a, o.search, error)) {
                case ops::OptionParse::Taken:
                    // The labels pick by the record's fields only.
                    if (!o.search.email.empty() || !o.search.firma.empty())
                        return usage("--email und --firma gibt es nur bei kartolin search.");
                    break;
                case ops::OptionParse::Failed: return usage(error);
                case ops::OptionParse::NotMine: return usage("Unbekannte Option \"" + std::string(a) + "\".");
                }
            }
            return std::nullopt;
        });
    if (stop) return *stop;
    if (listSheets) {
        std::fputs(labels::sheetList().c_str(), stdout);
        return std::fflush(stdout) == 0 ? ops::EXIT_DONE : ops::EXIT_ERROR;
    }
    const std::size_t wanted = o.toPrinter ? 1 : 2;
    if (o.files.size() != wanted) {
        std::string error;
        if (!labels::parseSheet(o.sheet, error)) return usage(error);
        return usage(o.toPrinter ? "Mit --printer wird nur die Adressdatei genannt."
                                 : "Adressdatei und PDF-Datei müssen genannt werden.");
    }
    LabelsRequest request = o;
    request.source = o.files[0];
    if (!o.toPrinter) request.target = o.files[1];
    LabelsResult result;
    ops::PrintedReport report;
    const int status = ops::exitStatus(printLabels(request, report, &result, true));
    if (status != ops::EXIT_DONE || result.count == 0) return status;
    std::printf("%lld Etiketten auf %d %s %s\n", static_cast<long long>(result.count), result.sheets,
                result.sheets == 1 ? "Bogen" : "Bögen", o.toPrinter ? ("an " + o.printer).c_str() : ("in " + request.target).c_str());
    // The labels are printed: a line that cannot be shown does not undo them.
    if (std::fflush(stdout) != 0) {
        report.warning("labels: gedruckt, aber die Meldung darüber kann nicht ausgegeben werden (" +
                       ops::errorText(errno) + ")");
        return ops::EXIT_CHANGED;
    }
    return ops::EXIT_DONE;
}

ops::Outcome printLabels(const LabelsRequest& o, ops::Report& report, LabelsResult* result, bool withUsage) {
    const auto usage = [&](const std::string& text) { return withUsage ? ::usage(report, text) : failed(report, text); };
    const auto failed = [&](const std::string& text) { return ::failed(report, text); };
    std::string error;
    std::optional<labels::Sheet> sheet = labels::parseSheet(o.sheet, error);
    if (!sheet) return usage(error);
    if (o.start > sheet->perSheet())
        return usage("--start=" + std::to_string(o.start) + ": ein Bogen " + sheet->name + " hat nur " +
                     std::to_string(sheet->perSheet()) + " Etiketten.");
    const std::string& source = o.source;
    const bool onScreen = o.preview || o.previewWindow;
    const std::string target = o.toPrinter || onScreen ? std::string() : o.target;
    if (!o.toPrinter && !onScreen && (target.size() < 5 || strcasecmp(target.c_str() + target.size() - 4, ".pdf") != 0))
        return usage("Die Zieldatei \"" + target + "\" muss auf .pdf enden.");

    store::AddressFile file;
    if (!ops::openForReading(file, source, report)) return ops::Outcome::Failed;
    if (!ops::looksLikeAddressRecords(file)) return failed(source + ": ist keine Adressdatei");

    // The PDF file's place, checked before anything is drawn, so that the
    // user is told what is wrong with it.
    if (!o.toPrinter && !onScreen) {
        struct stat st;
        if (::stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return failed(target + ": " + ops::errorText(EISDIR));
        } else if (errno != ENOENT) {
            return failed(target + ": " + "kann nicht geschrieben werden" + " (" + ops::errorText(errno) + ")");
        }
        const std::string dir = fileops::directoryOf(target);
        if (::access(dir.c_str(), W_OK | X_OK) != 0)
            return failed(dir + ": " + "hier kann keine Datei angelegt werden" + " (" + ops::errorText(errno) + ")");
    }

    // File names and queue names go to the layer in Windows-1252.
    const std::string port = ansiFromUtf8(target), queue = ansiFromUtf8(o.printer);
    if (utf8FromAnsi(port) != target || utf8FromAnsi(queue) != o.printer)
        return failed("Der Name \"" + (o.toPrinter ? o.printer : target) +
                      "\" enthält Zeichen, die Kartolin nicht schreiben kann.");

    // Labels are measured on the sheet itself: A4 paper, whole, in
    // hundredths of a millimetre.  Nothing is shown on the screen.
    // (The window's own run draws on its display already.)
    if (withUsage) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DEVMODE sheetMode;
    sheetMode.dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    sheetMode.dmPaperSize = DMPAPER_A4;
    sheetMode.dmOrientation = DMORIENT_PORTRAIT;
    sheetMode.dmPrintQuality = LABEL_DPI;
    if (!o.paper.empty() && o.paper.size() < sizeof sheetMode.dmFormName) {
        sheetMode.dmFields |= DM_FORMNAME;
        std::memcpy(sheetMode.dmFormName, o.paper.c_str(), o.paper.size() + 1);
    }
    HDC dc = o.preview ? CreatePreviewDC(o.preview, &sheetMode)
             : o.previewWindow ? CreatePreviewDC(nullptr, &sheetMode, o.previewOwner)
             : o.toPrinter ? CreateDC("CUPS", queue.c_str(), "", &sheetMode)
                         : CreateDC("PDF", "Etiketten", port.c_str(), &sheetMode);
    if (!dc)
        return failed(o.toPrinter ? "Druck nicht möglich: den Drucker \"" + o.printer +
                                        "\" gibt es nicht, oder kein CUPS-Server antwortet."
                                  : "Die PDF-Datei \"" + target + "\" kann nicht geschrieben werden.");

    ops::Selection selection;
    selection.search = o.search;
    selection.only = o.only;
    // The cards are read from the store beside the file, where there is one.
    std::optional<store::IdentityStore> cardStore;
    if (o.company && ::access(store::IdentityStore::pathFor(source).c_str(), F_OK) == 0) {
        cardStore.emplace();
        int err = cardStore->open(source);
        if (err == 0) err = cardStore->reconcile(file, false);
        if (err != 0) {
            report.notice("labels: " + store::IdentityStore::pathFor(source) + ": " +
                          (err == EIO ? cardStore->error() : ops::errorText(err)) + "; ohne Firmenzeile");
            cardStore.reset();
        }
    }
    Job job{dc, ansiFromUtf8(source), ansiFromUtf8(o.home), &*sheet, o.start, std::nullopt};
    job.firstSheetOnly = o.preview != nullptr;
    job.report = &report;
    job.cards = cardStore ? &*cardStore : nullptr;
    const int readError = ops::forEachPicked(file, ops::Picker(selection), [&](std::int32_t n, const AddressRecord& r) {
        job.put(r, n - 1);
        return !job.failed;
    });
    int sheets = job.writer ? job.writer->sheets() : 0;
    job.writer.reset();  // its fonts go before the device context
    bool ended = false;
    if (job.started && !job.failed && readError == 0) {
        Escape(dc, NEWFRAME, 0, nullptr, nullptr);
        ended = Escape(dc, ENDDOC, 0, nullptr, nullptr) > 0;
    } else if (job.started) {
        Escape(dc, ABORTDOC, 0, nullptr, nullptr);
    }
    DeleteDC(dc);

    if (readError != 0) return failed(source + ": " + "kann nicht gelesen werden" + " (" + ops::errorText(readError) + ")");
    if (!job.started && !job.failed) {
        report.notice("labels: keine Adressen zu drucken");
        return ops::Outcome::Remarks;
    }
    if (!job.started) return failed("Druck nicht möglich!");
    if (!ended)
        return failed(o.toPrinter ? "Druck nicht möglich: \"" + o.printer + "\" hat den Auftrag nicht angenommen."
                                  : "Die PDF-Datei \"" + target + "\" konnte nicht geschrieben werden.");
    if (result != nullptr) {
        result->count = job.count;
        result->sheets = sheets;
    }
    return ops::Outcome::Clean;
}
