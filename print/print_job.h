// The print job: the default printer, the pages of a job and the status
// dialog that shows its progress and lets the user cancel it.
#pragma once

#include <cstdint>

#include "platform/owl.h"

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
