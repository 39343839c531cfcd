// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs of the "Extras" menu: the export, the import, the label
// sheets and the printer.  Each is a front end: the work is done by the
// same functions "kartolin export", "kartolin import" and "kartolin labels"
// run, and the dialog shows what they say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/labels_command.h"
#include "ops/import.h"
#include "platform/owl.h"
#include "search/search.h"

class TMyWindow;

// Dialog template numbers.
constexpr int DLG_PRINTER_SETUP = 310;
constexpr int DLG_EXPORT = 311;
constexpr int DLG_IMPORT = 312;
constexpr int DLG_LABELS = 313;
constexpr int DLG_SYNC = 315;

// The file dialog on `templateId` starting from `start`; the chosen path or
// empty.
std::string chooseFile(TWindowsObject* parent, int templateId, const std::string& start);

// "Drucker einrichten": the CUPS queues (the default one marked) and "In
// PDF-Datei drucken" with its file, the papers of the printer chosen (A4
// first) and the orientation; OK writes the choice as the profile's
// [windows] device= entry and the paper and orientation beside it, which
// every print reads.
class TPrinterSetupDialog : public TDialog {
public:
    explicit TPrinterSetupDialog(TWindowsObject* parent);
    void SetupWindow() override;
    void Ok() override;
    // Another printer picked: its papers offered, the paper chosen kept
    // where it has it.
    void printerChosen(WORD code);

    TListBox* printers;  // 150
    TEdit* pdfPath;      // 151
    TStatic* note;       // 152
    TListBox* papers;    // 153
    TRadioButton* portrait;   // 155
    TRadioButton* landscape;  // 156

    // The profile's entry for the choice (Windows-1252), or empty.
    std::string chosenEntry();

private:
    void offerPapers(const std::string& chosen);
    std::vector<std::string> queues_;  // the list's entries before the PDF one
    std::vector<std::string> paperNames_;  // the papers' media names, as listed
};

// "Exportieren": format, character set, deleted cards, target.
class TExportDialog : public TDialog {
public:
    // The cards are read from `readFrom` (the open file's descriptor when
    // its name is gone), by default from `source`, whose name the target's
    // starts from.
    // With `only`, just those records (numbers from 1, ascending) go out.
    TExportDialog(TWindowsObject* parent, const std::string& source, const std::string& readFrom = {},
                  std::vector<std::int32_t> only = {});
    void SetupWindow() override;
    void Ok() override;
    void browse();
    // A format picked: the charset offered only for CSV, the extension.
    void formatChosen();

    TEdit* target;  // 530

private:
    bool csvChosen();
    std::string source_, readFrom_;
    std::vector<std::int32_t> only_;
};

// "Etiketten drucken": the sheet (a known one or "Eigenes Format" with its
// six numbers), the first label, the addresses (all or those the search
// criteria pick), the home country, and a PDF file or the printer.
class TLabelsDialog : public TDialog {
public:
    // `readFrom` as the export's.
    // With `only`, just those records (numbers from 1, ascending) are
    // printed, among them those the criteria pick.
    TLabelsDialog(TWindowsObject* parent, const std::string& source, const std::string& readFrom = {},
                  std::vector<std::int32_t> only = {});
    void SetupWindow() override;
    void Ok() override;
    void sheetChosen(WORD code);
    void criteriaChosen();
    void allChosen();
    // Draws the first sheet as it would be printed into the preview.
    void updatePreview();
    // "Vorschau": every sheet in a window to read, zoomed and paged.
    void previewSheets();

    TListBox* sheets;  // 701
    TEdit* custom[6];  // 711 … 716
    TEdit* start;      // 720
    TEdit* home;       // 721
    TEdit* pdf;        // 750

    SearchCriteria criteria{};

private:
    std::string source_, readFrom_;
    std::string queue_;  // the printer's CUPS queue (UTF-8), or empty
    TStatic* preview_;   // 760
    // The request the controls make; false (with a message unless `quiet`)
    // when one of them holds no valid value.
    std::vector<std::int32_t> only_;
    bool makeRequest(LabelsRequest& request, bool quiet);
};

// The search criteria for the labels, on the search dialog's template.
class TLabelsCriteriaDialog : public TDialog {
public:
    TLabelsCriteriaDialog(TWindowsObject* parent, SearchCriteria& criteria);
};

// "Abgleichen": the file kept in step with an address book on a CardDAV
// server by the program "kartolin sync" runs, as a child (the window loads
// none of the network's libraries).  The first time the account is asked
// for (server, user, password, address book, and whether the password goes
// into the desktop's keyring); later the one the file is kept in step with
// is shown.  The run's lines are listed as they come, and the list can be
// saved.  The file is locked by the child only while it writes.
class TSyncDialog : public TDialog {
public:
    explicit TSyncDialog(TMyWindow* window);
    ~TSyncDialog() override;
    void SetupWindow() override;
    void Cancel() override;
    void synchronise();
    void dryRun();
    void saveReport();

    TEdit* server;     // 801
    TEdit* user;       // 802
    TEdit* password;   // 803
    TEdit* book;       // 804
    TListBox* report;  // 830
    TStatic* summary;  // 831

    // The program that does the work; found beside the window's own when
    // empty (the tests name theirs).
    static std::string program;

private:
    void run(bool dry);
    void finished(int status);
    std::string totals() const;
    void enable(int id, bool on);
    TMyWindow* window_;
    struct Child;
    Child* child_;
    bool known_ = false;   // the file has an account
    bool keyring_ = false;  // a Secret Service is there
    bool dry_ = false;
    bool allowDeletions_ = false;  // the next run lets held deletions go
    bool createBook_ = false;      // the next run makes the account's address book
    std::vector<std::string> lines_;  // the report as listed (UTF-8)
};

// "Importieren": source, format and character set; a dry run whose report
// is listed (and can be saved), then the import, then perhaps its undo.
class TImportDialog : public TDialog {
public:
    // `dropped`: a file dropped on the window, checked at once.
    explicit TImportDialog(TMyWindow* window, std::string dropped = {});
    void SetupWindow() override;
    void browse();
    void check();
    void import();
    void undo();
    void saveReport();

    TEdit* source;       // 601
    TEdit* charset;      // 621
    TListBox* report;    // 630
    TStatic* summary;    // 631

private:
    void showReport(const std::vector<std::string>& lines, const std::string& text);
    void guessFromSource(bool format = true, bool characterSet = true);
    void formatPicked() { formatPicked_ = true; }
    void enable(int id, bool on);
    TMyWindow* window_;
    std::string dropped_;
    ops::ImportRequest checked_;
    bool haveChecked_ = false;
    // What the guess last saw and set, so that a typed name is guessed
    // before its check and the user's own pick or character set stays.
    std::string guessedFor_, charsetSet_;
    bool formatPicked_ = false;
    ops::ImportUndo done_;
    std::vector<std::string> lines_;  // the report as listed (UTF-8)
};
