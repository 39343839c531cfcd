// SPDX-License-Identifier: GPL-3.0-or-later
// The print job: the default printer, the pages of a job and the status
// dialog that shows its progress and lets the user cancel it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/owl.h"
#include "print/print_context.h"
#include "settings/settings.h"
#include "store/address_record.h"

// "Drucken": the modeless status window of a running job.
class TPrintStatusDialog : public TDialog {
public:
    explicit TPrintStatusDialog(TWindowsObject* parent);

    TButton* cancelButton;  // 700 "Abbruch"
    TStatic* recordText;    // 800
    TStatic* pageText;      // 801
    TStatic* printerText;   // 802
    TStatic* portText;      // 803

    // Escape, the close command and Enter all mean "Abbruch" here: the
    // window must stay until the job is over, so none of them closes it.
    void Ok() override;
    void Cancel() override;

    // Shows the record (index + 1) and page being printed, and the printer.
    virtual void showProgress(std::int32_t index, std::int32_t page);
    // Asks the job to stop at its next record.
    void cancelPrinting();
};

// The default printer as found by the last readDefaultPrinter (cut to fit
// for the display; the device context gets the full values).
extern char printerName[32];
extern char printerPort[12];
// 1 while the running job may go on.
extern std::uint16_t continuePrinting;
// The status dialog of the running job, or null.
extern TPrintStatusDialog* statusDialog;

// Looks up the default printer in the profile and makes a device context
// for it (null when none can be made).
HDC readDefaultPrinter();
// Processes the status dialog's waiting messages and returns at once.
void pumpStatusMessages();

namespace print {

// Reads the record at the 0-based `index` into `buffer`; a short read
// leaves the rest of the buffer as it was.
using RecordReader = std::function<void(std::int32_t index, AddressRecord& buffer)>;

// The pages of a job on `dc`, with the status dialog as a child of
// `parent`: records `first` to `last` - 1, each read into `buffer` by
// `read` and drawn; with `first` equal to `last`, the buffer alone.  A page
// ends (NEWFRAME) when the next record's reserve of seven lines no longer
// fits, but every page takes at least one record.  The user's "Abbruch" or
// a failed page end aborts the job (ABORTDOC) and leaves continuePrinting 0;
// false after a failed page end.  The line positions are kept in `pc`.
bool printPages(TWindowsObject* parent, HDC dc, const PrintLayout& layout, PrintContext& pc,
                AddressRecord& buffer, const RecordReader& read, std::int32_t first, std::int32_t last);

// A whole job: the document `documentName` (Windows-1252) is started,
// `pages` prints it (false when the printer refused a page), and unless the
// job was aborted its last page and the document are ended.  When the
// printer refuses the start, a page or the end, "Druck nicht möglich!" is
// shown in a message owned by `owner`.  True when the job reached the
// printer whole.  The device context is deleted at the end.
bool printJob(HWND owner, HDC dc, const std::string& documentName, const std::function<bool()>& pages);

}  // namespace print
