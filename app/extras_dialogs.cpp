// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs of the "Extras" menu (see app/extras_dialogs.h).
#include "app/extras_dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/labels_command.h"
#include "app/main_window.h"
#include "print/labels.h"
#include "exchange/charset.h"
#include "exchange/vcard.h"
#include "base/ansi.h"
#include "platform/child_process.h"
#include "base/cups_queue.h"
#include "base/file_ops.h"
#include "ops/export.h"
#include "ops/helper_programs.h"
#include "ops/import.h"
#include "ops/report.h"

namespace {

// Room for a path in the dialogs' edits.
constexpr WORD PATH_EDIT_SIZE = 1024;

const char* const PDF_ENTRY = "In PDF-Datei drucken";

// The text of a control (Windows-1252), and the same as a path of the file
// system (UTF-8).
std::string controlText(TControl* control) {
    char text[PATH_EDIT_SIZE + 1];
    GetWindowText(control->HWindow, text, sizeof text);
    return text;
}

std::string pathIn(TControl* control) {
    std::string text = utf8FromAnsi(controlText(control));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A path as given, or under the current directory when it is relative.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::vector<char> cwd(FILE_PATH_SIZE);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    return std::string(cwd.data()) + "/" + path;
}

bool endsWithNoCase(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && equalNoCase(std::string_view(text).substr(text.size() - end.size()), end);
}

// `path` with its extension (if any) replaced by `extension`.
std::string withExtension(const std::string& path, const std::string& extension) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    return stem + extension;
}

// A dialog's report as a text file, one line each, in a file the user
// chooses; says whether that worked.
void saveReportLines(TDialog* dialog, const std::vector<std::string>& lines, const char* title) {
    const std::string chosen = chooseFile(dialog, SD_FILESAVE, "*.txt");
    if (chosen.empty()) return;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    fileops::Replacement file;
    int err = file.begin(chosen, fileops::LinkPolicy::FollowLink);
    if (err == 0 && !fileops::pwriteAll(file.fd(), text.data(), text.size(), 0)) err = errno;
    if (err == 0) err = file.commit();
    if (err != 0) {
        const std::string t = "Der Bericht konnte nicht gespeichert werden:\n\n" + chosen + "\n\n" + ops::errorText(err);
        MessageBox(dialog->HWindow, ansiFromUtf8(t).c_str(), title, MB_ICONSTOP);
        return;
    }
    MessageBox(dialog->HWindow, ansiFromUtf8("Der Bericht ist gespeichert:\n\n" + chosen).c_str(), title,
               MB_ICONINFORMATION);
}

// The export's and the labels' question before a file the user has is
// replaced: true when there is none, or the user agrees.
bool mayReplace(HWND owner, const std::string& path, const char* caption) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;
    const std::string ask = "Die Datei\n\n" + ansiFromFileName(path) + "\n\nexistiert bereits. Ersetzen?";
    return MessageBox(owner, ask.c_str(), caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

std::string chooseFile(TWindowsObject* parent, int templateId, const std::string& start) {
    std::vector<char> path(FILE_PATH_SIZE, '\0');
    std::strncpy(path.data(), start.c_str(), path.size() - 1);
    if (GetApplicationObject()->ExecDialog(new TFileDialog(parent, templateId, path.data(), path.size())) != IDOK)
        return {};
    return path.data();
}

// ---- Drucker einrichten -------------------------------------------------------

TPrinterSetupDialog::TPrinterSetupDialog(TWindowsObject* parent) : TDialog(parent, DLG_PRINTER_SETUP) {
    printers = new TListBox(this, 150);
    pdfPath = new TEdit(this, 151, PATH_EDIT_SIZE);
    note = new TStatic(this, 152, 80);
    papers = new TListBox(this, 153);
    TGroupBox* orientation = new TGroupBox(this, 154);
    portrait = new TRadioButton(this, 155, orientation);
    landscape = new TRadioButton(this, 156, orientation);
    respondTo(150, &TPrinterSetupDialog::printerChosen);
}

void TPrinterSetupDialog::SetupWindow() {
    TDialog::SetupWindow();
    queues_ = cupsqueue::queues();
    const std::string standard = cupsqueue::defaultQueue();
    int select = -1;
    for (const std::string& q : queues_) {
        const int row = printers->AddString(ansiFromUtf8(q + (q == standard ? " (Standard)" : "")).c_str());
        if (q == standard) select = row;
    }
    const int pdfRow = printers->AddString(PDF_ENTRY);
    if (queues_.empty()) note->SetText("Kein CUPS-Drucker gefunden."_ansi);

    // The printer chosen so far: "device,driver,port".
    char entry[PATH_EDIT_SIZE];
    GetProfileString("windows", "device", "", entry, sizeof entry);
    const std::string e = entry;
    const std::size_t c1 = e.find(',');
    const std::size_t c2 = c1 == std::string::npos ? std::string::npos : e.find(',', c1 + 1);
    const std::string device = e.substr(0, c1);
    const std::string driver = c1 == std::string::npos ? "" : e.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    const std::string port = c2 == std::string::npos ? "" : e.substr(c2 + 1);
    std::string pdf;
    if (equalNoCase(driver, "PDF")) {
        select = pdfRow;
        pdf = port;
    } else {
        for (std::size_t i = 0; i < queues_.size(); ++i)
            if (equalNoCase(driver, "CUPS") && ansiFromUtf8(queues_[i]) == device) select = int(i);
        const char* home = std::getenv("HOME");
        pdf = ansiFromFileName(std::string(home && home[0] ? home : ".") + "/Kartolin.pdf");
    }
    pdfPath->SetText(pdf.c_str());
    printers->SetSelIndex(select < 0 ? pdfRow : select);
    offerPapers(PrinterPaper());
    const bool across = PrinterLandscape();
    portrait->SetCheck(across ? 0 : 1);
    landscape->SetCheck(across ? 1 : 0);
}

void TPrinterSetupDialog::printerChosen(WORD code) {
    if (code != LBN_SELCHANGE) return;
    const int row = papers->GetSelIndex();
    offerPapers(row >= 0 && row < int(paperNames_.size()) ? paperNames_[std::size_t(row)] : PrinterPaper());
}

void TPrinterSetupDialog::offerPapers(const std::string& chosen) {
    const int row = printers->GetSelIndex();
    paperNames_ = PrinterPapers(row >= 0 && row < int(queues_.size()) ? queues_[std::size_t(row)] : std::string());
    papers->ClearList();
    int select = 0;  // A4, where the printer lacks the paper chosen
    for (std::size_t i = 0; i < paperNames_.size(); ++i) {
        papers->AddString(PaperShown(paperNames_[i]).c_str());
        if (paperNames_[i] == chosen) select = int(i);
    }
    papers->SetSelIndex(select);
}

std::string TPrinterSetupDialog::chosenEntry() {
    const int row = printers->GetSelIndex();
    if (row < 0) return {};
    if (row < int(queues_.size())) {
        const std::string q = ansiFromUtf8(queues_[std::size_t(row)]);
        return q + ",CUPS," + q;
    }
    return "PDF-Datei,PDF," + ansiFromFileName(absolute(pathIn(pdfPath)));
}

void TPrinterSetupDialog::Ok() {
    const int row = printers->GetSelIndex();
    if (row < 0) {
        MessageBox(HWindow, "Bitte einen Drucker wählen."_ansi, "Drucker einrichten", MB_ICONINFORMATION);
        return;
    }
    if (row >= int(queues_.size())) {
        const std::string pdf = pathIn(pdfPath);
        if (pdf.empty() || !endsWithNoCase(pdf, ".pdf")) {
            MessageBox(HWindow, "Der Name der PDF-Datei muss auf .pdf enden."_ansi, "Drucker einrichten", MB_ICONSTOP);
            SetFocus(pdfPath->HWindow);
            return;
        }
    }
    const int paper = papers->GetSelIndex();
    if (!WriteProfileString("windows", "device", chosenEntry().c_str()) ||
        !SetPrinterPaper(paper >= 0 ? paperNames_[std::size_t(paper)] : cupsqueue::A4_PAPER,
                         landscape->GetCheck() == 1)) {
        MessageBox(HWindow, "Die Druckereinstellung konnte nicht gespeichert werden."_ansi, "Drucker einrichten",
                   MB_ICONSTOP);
        return;
    }
    CloseWindow(IDOK);
}

// ---- Exportieren --------------------------------------------------------------

TExportDialog::TExportDialog(TWindowsObject* parent, const std::string& source, const std::string& readFrom,
                             std::vector<std::int32_t> only)
    : TDialog(parent, DLG_EXPORT),
      source_(source),
      readFrom_(readFrom.empty() ? source : readFrom),
      only_(std::move(only)) {
    TGroupBox* format = new TGroupBox(this, 500);
    for (int id = 501; id <= 503; ++id) new TRadioButton(this, id, format);
    TGroupBox* charset = new TGroupBox(this, 510);
    new TRadioButton(this, 511, charset);
    new TRadioButton(this, 512, charset);
    new TCheckBox(this, 520, nullptr);
    target = new TEdit(this, 530, PATH_EDIT_SIZE);
    new TButton(this, 531);
    respondTo(531, &TExportDialog::browse);
    for (int id = 501; id <= 503; ++id) respondTo(id, &TExportDialog::formatChosen);
}

bool TExportDialog::csvChosen() { return static_cast<TCheckBox*>(childWithId(503))->GetCheck() == 1; }

void TExportDialog::formatChosen() {
    const bool csv = csvChosen();
    // The charset is the CSV file's only: a vCard is always UTF-8.
    EnableWindow(childWithId(511)->HWindow, csv);
    EnableWindow(childWithId(512)->HWindow, csv);
    // The name offered follows the format where it has the other one's
    // extension (or none); a name of the user's own stays.
    const std::string shown = pathIn(target);
    const std::size_t slash = shown.rfind('/'), dot = shown.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string extension = hasExtension ? shown.substr(dot) : std::string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (shown.empty() || (hasExtension && extension != ".vcf" && extension != ".csv")) return;
    target->SetText(ansiFromFileName(withExtension(shown, csv ? ".csv" : ".vcf")).c_str());
}

void TExportDialog::SetupWindow() {
    TDialog::SetupWindow();
    static_cast<TCheckBox*>(childWithId(501))->SetCheck(1);
    static_cast<TCheckBox*>(childWithId(511))->SetCheck(1);
    target->SetText(ansiFromFileName(withExtension(source_, ".vcf")).c_str());
    formatChosen();
}

void TExportDialog::browse() {
    const std::string chosen = chooseFile(this, SD_FILESAVE, csvChosen() ? "*.csv" : "*.vcf");
    if (!chosen.empty()) target->SetText(ansiFromFileName(chosen).c_str());
}

void TExportDialog::Ok() {
    auto checked = [this](int id) { return static_cast<TCheckBox*>(childWithId(id))->GetCheck() == 1; };
    ops::ExportRequest request;
    request.format = checked(503) ? ops::ExportFormat::Csv
                     : checked(502) ? ops::ExportFormat::VCard3
                                    : ops::ExportFormat::VCard4;
    request.ansiOut = request.format == ops::ExportFormat::Csv && checked(512);
    request.withDeleted = checked(520);
    request.source = readFrom_;
    request.only = only_;
    if (pathIn(target).empty()) {
        MessageBox(HWindow, "Bitte eine Zieldatei angeben."_ansi, "Exportieren", MB_ICONINFORMATION);
        SetFocus(target->HWindow);
        return;
    }
    // A name without an extension gets the format's.
    std::string named = pathIn(target);
    if (const std::size_t slash = named.rfind('/'), dot = named.rfind('.');
        dot == std::string::npos || (slash != std::string::npos && dot < slash))
        named += request.format == ops::ExportFormat::Csv ? ".csv" : ".vcf";
    request.target = absolute(named);
    if (!mayReplace(HWindow, request.target, "Exportieren")) return;
    ops::KeptReport said;
    const ops::ExportResult result = ops::exportAddresses(request, said);
    if (result.outcome == ops::Outcome::Failed) {
        const std::string text = "Der Export ist fehlgeschlagen:\n\n" + said.text();
        MessageBox(HWindow, ansiFromUtf8(text).c_str(), "Exportieren", MB_ICONSTOP);
        return;
    }
    std::string text = germanNumber(result.written) + (result.written == 1 ? " Karte" : " Karten") +
                       " exportiert nach\n\n" + request.target;
    if (!said.lines.empty()) text += "\n\n" + said.text();
    MessageBox(HWindow, ansiFromUtf8(text).c_str(), "Exportieren", MB_ICONINFORMATION);
    CloseWindow(IDOK);
}

// ---- Importieren --------------------------------------------------------------

TImportDialog::TImportDialog(TMyWindow* window, std::string dropped)
    : TDialog(window, DLG_IMPORT), window_(window), dropped_(std::move(dropped)) {
    source = new TEdit(this, 601, PATH_EDIT_SIZE);
    new TButton(this, 602);
    TGroupBox* format = new TGroupBox(this, 610);
    new TRadioButton(this, 611, format);
    new TRadioButton(this, 612, format);
    charset = new TEdit(this, 621, 40);
    report = new TListBox(this, 630);
    summary = new TStatic(this, 631, 200);
    for (int id : {640, 641, 642, 643}) new TButton(this, id);
    respondTo(602, &TImportDialog::browse);
    respondTo(640, &TImportDialog::check);
    respondTo(641, &TImportDialog::import);
    respondTo(642, &TImportDialog::undo);
    respondTo(643, &TImportDialog::saveReport);
    respondTo(611, &TImportDialog::formatPicked);
    respondTo(612, &TImportDialog::formatPicked);
}

void TImportDialog::enable(int id, bool on) { EnableWindow(childWithId(id)->HWindow, on ? TRUE : FALSE); }

void TImportDialog::SetupWindow() {
    TDialog::SetupWindow();
    static_cast<TCheckBox*>(childWithId(611))->SetCheck(1);
    charset->SetText("utf-8");
    charsetSet_ = "utf-8";
    for (int id : {641, 642, 643}) enable(id, false);
    if (!dropped_.empty()) {
        source->SetText(ansiFromFileName(dropped_).c_str());
        guessFromSource();
        check();
    }
}

void TImportDialog::browse() {
    const std::string chosen = chooseFile(this, SD_FILEOPEN, "*.vcf");
    if (chosen.empty()) return;
    source->SetText(ansiFromFileName(chosen).c_str());
    guessFromSource();
}

// The format and character set the file's beginning shows.
void TImportDialog::guessFromSource(bool format, bool characterSet) {
    const std::string path = pathIn(source);
    guessedFor_ = path;
    const int fd = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    std::string head;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(64 * 1024);
        const ssize_t n = ::read(fd, head.data(), head.size());
        head.resize(n > 0 ? std::size_t(n) : 0);
    }
    ::close(fd);
    if (head.empty()) return;
    if (format) {
        const bool vcard = exchange::looksLikeVCard(head);
        static_cast<TCheckBox*>(childWithId(611))->SetCheck(vcard ? 1 : 0);
        static_cast<TCheckBox*>(childWithId(612))->SetCheck(vcard ? 0 : 1);
        formatPicked_ = false;
    }
    if (!characterSet) return;
    // A cut at the end may split a character: only what lies before the
    // last line break is judged.
    const std::size_t lastLine = head.rfind('\n');
    const std::string_view judged = lastLine == std::string::npos ? std::string_view(head) : std::string_view(head).substr(0, lastLine);
    charsetSet_ = exchange::isUtf8(judged) ? "utf-8" : "windows-1252";
    charset->SetText(charsetSet_.c_str());
}

void TImportDialog::showReport(const std::vector<std::string>& lines, const std::string& text) {
    lines_ = lines;
    report->ClearList();
    for (const std::string& l : lines_) report->AddString(ansiFromUtf8(l).c_str());
    summary->SetText(ansiFromUtf8(text).c_str());
    enable(643, !lines_.empty());
}

void TImportDialog::check() {
    // A name typed instead of chosen is guessed before its first check.
    if (pathIn(source) != guessedFor_) guessFromSource(!formatPicked_, controlText(charset) == charsetSet_);
    ops::ImportRequest request;
    request.source = pathIn(source);
    request.target = window_->filePath;
    request.format = static_cast<TCheckBox*>(childWithId(612))->GetCheck() == 1 ? ops::ImportFormat::Csv
                                                                                : ops::ImportFormat::VCard;
    if (request.source.empty()) {
        MessageBox(HWindow, "Bitte eine Quelldatei angeben."_ansi, "Importieren", MB_ICONINFORMATION);
        SetFocus(source->HWindow);
        return;
    }
    const std::string name = utf8FromAnsi(controlText(charset));
    if (!exchange::charsetByName(name, request.charset)) {
        MessageBox(HWindow, ansiFromUtf8("Den Zeichensatz \"" + name + "\" kennt Kartolin nicht (z. B. utf-8, windows-1252, iso-8859-15).").c_str(),
                   "Importieren", MB_ICONSTOP);
        SetFocus(charset->HWindow);
        return;
    }
    request.source = absolute(request.source);
    request.dryRun = true;
    ops::KeptReport said;
    const ops::ImportResult result = ops::importCards(request, said);
    const bool failed = result.outcome == ops::Outcome::Failed;
    haveChecked_ = !failed && (result.toAppend > 0 || result.toUpdate > 0);
    std::string text;
    if (failed) {
        text = "Nichts zu importieren.";
    } else {
        text = "Geprüft: " + germanNumber(result.toAppend) +
               (result.toAppend == 1 ? " Adresse wird angehängt" : " Adressen werden angehängt");
        if (result.toUpdate > 0) text += ", " + germanNumber(result.toUpdate) + " aktualisiert";
        text += ".";
    }
    showReport(said.texts(), text);
    enable(641, haveChecked_);
    enable(642, false);
    checked_ = request;
    checked_.dryRun = false;
    checked_.noWait = false;
    if (haveChecked_) SetFocus(childWithId(641)->HWindow);
}

void TImportDialog::import() {
    if (!haveChecked_) return;
    const std::string ask = "Die Karten aus\n\n" + checked_.source + "\n\njetzt in\n\n" + checked_.target +
                            "\n\nübernehmen?";
    if (MessageBox(HWindow, ansiFromUtf8(ask).c_str(), "Importieren", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    ops::KeptReport said;
    ops::ImportResult result = ops::importCards(checked_, said);
    done_ = std::move(result.undo);
    window_->showFileChanges();
    if (result.outcome == ops::Outcome::Failed) {
        showReport(said.texts(), "Der Import ist fehlgeschlagen; die Datei ist unverändert.");
        std::string why;
        for (const ops::Line& l : said.lines)
            if (!ops::isCardLine(l.kind)) why += (why.empty() ? "" : "\n") + l.text;
        MessageBox(HWindow, ansiFromUtf8("Der Import ist fehlgeschlagen:\n\n" + why).c_str(), "Importieren",
                   MB_ICONSTOP);
        return;
    }
    std::string text = germanNumber(done_.appended) + (done_.appended == 1 ? " Adresse angehängt" : " Adressen angehängt");
    if (!done_.updates.empty()) text += ", " + germanNumber(static_cast<std::int64_t>(done_.updates.size())) + " aktualisiert";
    showReport(said.texts(), text + ".");
    enable(641, false);
    enable(642, done_.done);
    haveChecked_ = false;
    window_->rememberImport(checked_.target, done_);
    if (done_.done) SetFocus(childWithId(642)->HWindow);
}

void TImportDialog::undo() {
    if (!done_.done) return;
    ops::KeptReport said;
    const ops::Outcome outcome = ops::undoImport(checked_.target, done_, said);
    window_->showFileChanges();
    if (outcome == ops::Outcome::Failed) {
        MessageBox(HWindow, ansiFromUtf8(said.text()).c_str(), "Importieren", MB_ICONSTOP);
        return;
    }
    done_ = ops::ImportUndo{};
    window_->forgetImport();
    summary->SetText("Der Import ist rückgängig gemacht; die Datei ist wieder wie vorher."_ansi);
    enable(642, false);
    SetFocus(childWithId(640)->HWindow);
}

void TImportDialog::saveReport() { saveReportLines(this, lines_, "Importieren"); }

// ---- Abgleichen -------------------------------------------------------------

std::string TSyncDialog::program;

struct TSyncDialog::Child {
    ChildProcess process;
};

TSyncDialog::TSyncDialog(TMyWindow* window)
    : TDialog(window, DLG_SYNC), window_(window), child_(new Child) {
    server = new TEdit(this, 801, PATH_EDIT_SIZE);
    user = new TEdit(this, 802, 128);
    password = new TEdit(this, 803, 256);
    book = new TEdit(this, 804, 256);
    new TCheckBox(this, 805, nullptr);
    report = new TListBox(this, 830);
    summary = new TStatic(this, 831, 200);
    for (int id : {840, 841, 843}) new TButton(this, id);
    respondTo(840, &TSyncDialog::synchronise);
    respondTo(841, &TSyncDialog::dryRun);
    respondTo(843, &TSyncDialog::saveReport);
    child_->process.onLine = [this](const std::string& line) {
        // What the program says of itself begins with its name, which the
        // window leaves out.
        const std::string shown = line.rfind("kartolin sync: ", 0) == 0 ? line.substr(15) : line;
        lines_.push_back(shown);
        report->AddString(ansiFromUtf8(shown).c_str());
        report->SetSelIndex(report->GetCount() - 1);
    };
    child_->process.onFinished = [this](int status) { finished(status); };
}

TSyncDialog::~TSyncDialog() { delete child_; }

void TSyncDialog::enable(int id, bool on) { EnableWindow(childWithId(id)->HWindow, on ? TRUE : FALSE); }

namespace {

std::string syncProgram() {
    return !TSyncDialog::program.empty() ? TSyncDialog::program : ops::helperProgramPath("kartolin-sync", nullptr);
}

}  // namespace

void TSyncDialog::SetupWindow() {
    TDialog::SetupWindow();
    enable(843, false);
    // The account the file is kept in step with, if any, and whether there
    // is a keyring: the program says so.
    ChildProcess ask;
    std::vector<std::string> said;
    ask.onLine = [&](const std::string& l) { said.push_back(l); };
    if (syncProgram().empty() || !ask.start(syncProgram(), {"--account", "--", window_->filePath}, "") ||
        !ask.waitForEnd(20000)) {
        summary->SetText("Das Abgleichprogramm kartolin-sync wurde nicht gefunden."_ansi);
        for (int id : {801, 802, 803, 804, 805, 840, 841}) enable(id, false);
        return;
    }
    std::string url, name, bookUrl;
    for (const std::string& l : said) {
        if (l.rfind("url=", 0) == 0) url = l.substr(4);
        else if (l.rfind("user=", 0) == 0) name = l.substr(5);
        else if (l.rfind("book=", 0) == 0) bookUrl = l.substr(5);
        else if (l == "keyring=ja") keyring_ = true;
    }
    known_ = !url.empty();
    server->SetText(ansiFromUtf8(known_ ? bookUrl : url).c_str());
    user->SetText(ansiFromUtf8(name).c_str());
    for (int id : {801, 802, 804}) enable(id, !known_);
    if (!keyring_) enable(805, false);
    summary->SetText(known_ ? "Das Passwort nur, wenn es nicht in ~/.netrc oder im Schlüsselbund steht."_ansi
                            : "Beim ersten Mal: Server (etwa https://dav.example.org/), Benutzer und Passwort."_ansi);
    SetFocus((known_ ? childWithId(840) : childWithId(801))->HWindow);
}

void TSyncDialog::synchronise() { run(false); }
void TSyncDialog::dryRun() { run(true); }
void TSyncDialog::saveReport() { saveReportLines(this, lines_, "Abgleichen"); }

void TSyncDialog::run(bool dry) {
    if (child_->process.running()) return;
    std::vector<std::string> args = {"--progress"};
    if (!known_) {
        const std::string url = pathIn(server);
        const std::string name = utf8FromAnsi(controlText(user));
        if (url.empty() || name.empty()) {
            MessageBox(HWindow, "Bitte die Adresse des Servers und den Benutzer angeben."_ansi, "Abgleichen",
                       MB_ICONINFORMATION);
            SetFocus((url.empty() ? server : user)->HWindow);
            return;
        }
        args.push_back("--url=" + url);
        args.push_back("--user=" + name);
        if (const std::string b = utf8FromAnsi(controlText(book)); !b.empty()) args.push_back("--book=" + b);
    }
    // The password goes to the program's standard input.
    std::string secret = utf8FromAnsi(controlText(password));
    if (!secret.empty()) {
        args.push_back("--password-fd=0");
        if (keyring_ && static_cast<TCheckBox*>(childWithId(805))->GetCheck() == 1) args.push_back("--keep-password");
        secret += "\n";
    }
    if (dry) args.push_back("--dry-run");
    if (std::exchange(allowDeletions_, false)) args.push_back("--allow-deletions");
    if (std::exchange(createBook_, false)) args.push_back("--create-book");
    args.push_back("--");
    args.push_back(window_->filePath);
    lines_.clear();
    report->ClearList();
    dry_ = dry;
    for (int id : {801, 802, 803, 804, 805, 840, 841, 843}) enable(id, false);
    summary->SetText(dry ? "Probelauf …"_ansi : "Der Abgleich läuft …"_ansi);
    const bool started = child_->process.start(syncProgram(), args, secret);
    std::fill(secret.begin(), secret.end(), '\0');
    if (!started) finished(-2);
}

// The run's totals from its report's lines ("Anna Alt: hochgeladen (neu)",
// "15 von 20 Karten würden … gelöscht …"): hochgeladen, geholt,
// zusammengeführt, Konflikte, zurückgehalten.
std::string TSyncDialog::totals() const {
    int counts[5] = {0, 0, 0, 0, 0};
    for (const std::string& l : lines_) {
        if (l.find("--allow-deletions") != std::string::npos) {
            counts[4] += std::atoi(l.c_str());
            continue;
        }
        const std::size_t colon = l.find(": ");
        if (colon == std::string::npos) continue;
        const std::string what = l.substr(colon + 2);
        if (what.rfind("hochgeladen", 0) == 0 || what.rfind("wieder hochgeladen", 0) == 0) ++counts[0];
        else if (what.rfind("geholt", 0) == 0) ++counts[1];
        else if (what.rfind("zusammengeführt", 0) == 0) ++counts[2];
        if (what.find("Konflikt") != std::string::npos) ++counts[3];
    }
    return std::to_string(counts[0]) + " hochgeladen, " + std::to_string(counts[1]) + " geholt, " +
           std::to_string(counts[2]) + " zusammengeführt, " + std::to_string(counts[3]) +
           (counts[3] == 1 ? " Konflikt, " : " Konflikte, ") + std::to_string(counts[4]) + " zurückgehalten";
}

void TSyncDialog::finished(int status) {
    const char* text = status == 0   ? (dry_ ? "Probelauf: nichts zu tun." : "Nichts zu tun: beide Seiten sind gleich.")
                       : status == 1 ? (dry_ ? "Probelauf: nichts geändert; so würde abgeglichen." : "Abgeglichen.")
                       : status == -2 ? "Das Abgleichprogramm konnte nicht gestartet werden."
                       : status < 0   ? "Der Abgleich wurde abgebrochen; der nächste holt nach, was fehlt."
                                      : "Der Abgleich ist fehlgeschlagen; er kann wiederholt werden.";
    summary->SetText(ansiFromUtf8(text).c_str());
    const auto says = [&](const char* what) {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    // The totals close the list (and the report saved from it).
    if (!dry_ && (status == 1 || (status == 2 && says("--allow-deletions")))) {
        const std::string sum = "Summe: " + totals();
        lines_.push_back(sum);
        report->AddString(ansiFromUtf8(sum).c_str());
        report->SetSelIndex(report->GetCount() - 1);
    }
    // Deletions the program held back wait for the user's word: asked
    // once, No the default; Yes runs again with them allowed (the password
    // is still in its field).
    if (status == 2 && !dry_ && says("--allow-deletions") &&
        MessageBox(HWindow, "Der Abgleich hat Löschungen zurückgehalten (siehe Bericht). Jetzt löschen?"_ansi,
                   "Abgleichen", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        allowDeletions_ = true;
        run(false);
        return;
    }
    // An account without an address book: one is made when the user
    // wants it (No the default).
    if (status == 2 && !dry_ && !known_ && says("--create-book legt eines an") &&
        MessageBox(HWindow, "In diesem Konto gibt es noch kein Adressbuch. Eines anlegen?"_ansi, "Abgleichen",
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        createBook_ = true;
        run(false);
        return;
    }
    if (status == 0 || status == 1) known_ = known_ || !dry_;
    if (!dry_) window_->showFileChanges();
    // After a failed attempt the password stays for the next one.
    if (status == 0 || status == 1) password->SetText("");
    for (int id : {801, 802, 804}) enable(id, !known_);
    enable(803, true);
    enable(805, keyring_);
    for (int id : {840, 841}) enable(id, true);
    enable(843, !lines_.empty());
    // A login the server refused: the password is asked for.
    for (const std::string& l : lines_)
        if (l.find("Anmeldung") != std::string::npos) {
            SetFocus(password->HWindow);
            return;
        }
    SetFocus(childWithId(840)->HWindow);
}

// Closing while the run goes on ends it: a sync cut short leaves the file
// and the server whole, and the next one converges.
void TSyncDialog::Cancel() {
    if (child_->process.running()) {
        child_->process.kill();
        child_->process.waitForEnd(10000);
    }
    TDialog::Cancel();
}

// ---- Etiketten drucken --------------------------------------------------------

namespace {

// A length as the sheets give it: "70", "0.5".
std::string millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", mm);
    return text;
}

const char* const CUSTOM_SHEET = "Eigenes Format";

}  // namespace

TLabelsCriteriaDialog::TLabelsCriteriaDialog(TWindowsObject* parent, SearchCriteria& criteria)
    : TDialog(parent, 301) {
    // The edits in the order of the criteria's fields, as the search has them.
    new TEdit(this, 102, sizeof criteria.name);
    new TEdit(this, 103, sizeof criteria.vorname);
    new TEdit(this, 104, sizeof criteria.strasse);
    new TEdit(this, 105, sizeof criteria.land);
    new TEdit(this, 106, sizeof criteria.plz);
    new TEdit(this, 107, sizeof criteria.ort);
    new TEdit(this, 108, sizeof criteria.telefon);
    TransferBuffer = &criteria;
}

TLabelsDialog::TLabelsDialog(TWindowsObject* parent, const std::string& source, const std::string& readFrom,
                             std::vector<std::int32_t> only)
    : TDialog(parent, DLG_LABELS),
      source_(source),
      readFrom_(readFrom.empty() ? source : readFrom),
      only_(std::move(only)) {
    sheets = new TListBox(this, 701);
    new TGroupBox(this, 710);
    for (int i = 0; i < 6; ++i) custom[i] = new TEdit(this, 711 + i, 16);
    start = new TEdit(this, 720, 6);
    home = new TEdit(this, 721, 4);
    // The company of a record's card on a line above the name.
    new TCheckBox(this, 722, nullptr);
    TGroupBox* selection = new TGroupBox(this, 730);
    new TRadioButton(this, 731, selection);
    new TRadioButton(this, 732, selection);
    TGroupBox* output = new TGroupBox(this, 740);
    new TRadioButton(this, 741, output);
    new TRadioButton(this, 742, output);
    pdf = new TEdit(this, 750, PATH_EDIT_SIZE);
    respondTo(701, &TLabelsDialog::sheetChosen);
    preview_ = new TStatic(this, 760, 1);
    new TButton(this, 761);
    respondTo(731, &TLabelsDialog::allChosen);
    respondTo(732, &TLabelsDialog::criteriaChosen);
    respondTo(761, &TLabelsDialog::previewSheets);
}

void TLabelsDialog::SetupWindow() {
    TDialog::SetupWindow();
    for (const labels::Sheet& s : labels::knownSheets())
        sheets->AddString((s.name + " (" + std::to_string(s.columns) + " x " + std::to_string(s.rows) + ")").c_str());
    sheets->AddString(CUSTOM_SHEET);
    sheets->SetSelIndex(0);
    sheetChosen(LBN_SELCHANGE);
    start->SetText("1");
    home->SetText("D");
    static_cast<TCheckBox*>(childWithId(731))->SetCheck(1);
    pdf->SetText(ansiFromFileName(withExtension(source_, ".pdf")).c_str());

    // The printer is the window's, when that is a CUPS queue.
    char entry[PATH_EDIT_SIZE];
    GetProfileString("windows", "device", "", entry, sizeof entry);
    const std::string e = entry;
    const std::size_t c1 = e.find(',');
    if (c1 != std::string::npos && equalNoCase(e.substr(c1 + 1, e.find(',', c1 + 1) - c1 - 1), "CUPS"))
        queue_ = utf8FromAnsi(e.substr(0, c1));
    if (queue_.empty()) {
        EnableWindow(childWithId(742)->HWindow, FALSE);
    } else {
        SetWindowText(childWithId(742)->HWindow, ansiFromUtf8("D&rucker " + queue_).c_str());
    }
    static_cast<TCheckBox*>(childWithId(741))->SetCheck(1);
    updatePreview();
}

void TLabelsDialog::allChosen() { updatePreview(); }

void TLabelsDialog::updatePreview() {
    LabelsRequest request;
    if (!makeRequest(request, true)) return;
    request.preview = preview_->HWindow;
    request.toPrinter = false;
    ops::KeptReport quiet;
    printLabels(request, quiet);
}

void TLabelsDialog::previewSheets() {
    updatePreview();
    LabelsRequest request;
    if (!makeRequest(request, true)) return;
    request.previewWindow = true;
    request.previewOwner = HWindow;
    request.toPrinter = false;
    // Another paper chosen in the preview ends it: the sheets are shown
    // again on that paper.
    for (;;) {
        request.paper = PrinterPaper();
        ops::KeptReport quiet;
        if (printLabels(request, quiet) != ops::Outcome::Clean) MessageBeep(0);
        if (PrinterPaper() == request.paper) return;
    }
}

// A known sheet shows its numbers in the six edits; "Eigenes Format" lets
// them be changed.
void TLabelsDialog::sheetChosen(WORD code) {
    if (code != LBN_SELCHANGE) return;
    const int row = sheets->GetSelIndex();
    const auto& known = labels::knownSheets();
    const bool own = row == int(known.size());
    for (TEdit* e : custom) EnableWindow(e->HWindow, own ? TRUE : FALSE);
    if (row < 0 || own) return;
    const labels::Sheet& s = known[std::size_t(row)];
    const std::string values[6] = {std::to_string(s.columns) + "x" + std::to_string(s.rows),
                                   millimetres(s.width) + "x" + millimetres(s.height),
                                   millimetres(s.left), millimetres(s.top),
                                   millimetres(s.gapX), millimetres(s.gapY)};
    for (int i = 0; i < 6; ++i) custom[i]->SetText(values[i].c_str());
    if (HWindow != nullptr) updatePreview();
}

void TLabelsDialog::criteriaChosen() {
    SearchCriteria asked = criteria;
    if (GetApplicationObject()->ExecDialog(new TLabelsCriteriaDialog(this, asked)) == IDOK) {
        criteria = asked;
    } else {
        static_cast<TCheckBox*>(childWithId(732))->SetCheck(0);
        static_cast<TCheckBox*>(childWithId(731))->SetCheck(1);
    }
    updatePreview();
}

bool TLabelsDialog::makeRequest(LabelsRequest& request, bool quiet) {
    auto checked = [this](int id) { return static_cast<TCheckBox*>(childWithId(id))->GetCheck() == 1; };
    const int row = sheets->GetSelIndex();
    const auto& known = labels::knownSheets();
    if (row >= 0 && row < int(known.size())) {
        request.sheet = known[std::size_t(row)].name;
    } else {
        request.sheet = "custom:";
        for (int i = 0; i < 6; ++i) request.sheet += (i ? "," : "") + utf8FromAnsi(controlText(custom[i]));
    }
    const std::string first = controlText(start);
    char* end = nullptr;
    const long n = std::strtol(first.c_str(), &end, 10);
    if (first.empty() || *end != '\0' || n < 1 || n > 10000) {
        if (quiet) return false;
        MessageBox(HWindow, "Das erste Etikett ist eine Nummer ab 1.", "Etiketten drucken", MB_ICONSTOP);
        SetFocus(start->HWindow);
        return false;
    }
    request.start = int(n);
    request.home = utf8FromAnsi(controlText(home));
    if (request.home.empty()) request.home = "D";
    request.company = checked(722);
    if (checked(732)) request.search.criteria = criteria;
    request.source = readFrom_;
    request.only = only_;
    request.toPrinter = checked(742) && !queue_.empty();
    // The window's labels go on the paper chosen for printing.
    request.paper = PrinterPaper();
    if (request.toPrinter) request.printer = queue_;
    else request.target = absolute(pathIn(pdf));
    return true;
}

void TLabelsDialog::Ok() {
    LabelsRequest request;
    if (!makeRequest(request, false)) return;
    if (!request.toPrinter && !mayReplace(HWindow, request.target, "Etiketten drucken")) return;
    ops::KeptReport said;
    LabelsResult result;
    const ops::Outcome outcome = printLabels(request, said, &result);
    // What the command says begins with its name, which the window leaves out.
    std::string text;
    for (const ops::Line& l : said.lines)
        text += (text.empty() ? "" : "\n") + (l.text.rfind("labels: ", 0) == 0 ? l.text.substr(8) : l.text);
    if (outcome == ops::Outcome::Failed) {
        MessageBox(HWindow, ansiFromUtf8("Die Etiketten wurden nicht gedruckt:\n\n" + text).c_str(), "Etiketten drucken",
                   MB_ICONSTOP);
        return;
    }
    if (result.count == 0) {
        MessageBox(HWindow, "Keine Adressen zu drucken.", "Etiketten drucken", MB_ICONINFORMATION);
        return;
    }
    std::string done = germanNumber(result.count) + " Etiketten auf " + germanNumber(result.sheets) +
                       (result.sheets == 1 ? " Bogen " : " Bögen ") +
                       (request.toPrinter ? "an " + request.printer : "in\n\n" + request.target);
    if (!text.empty()) done += "\n\n" + text;
    MessageBox(HWindow, ansiFromUtf8(done).c_str(), "Etiketten drucken", MB_ICONINFORMATION);
    CloseWindow(IDOK);
}
