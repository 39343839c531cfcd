// SPDX-License-Identifier: GPL-3.0-or-later
// F1: the manual in a window of its own, to read and scroll; Escape or
// "Schließen" closes it.
#include <string>

#include "app/main_window.h"
#include "app/manual.h"
#include "base/ansi.h"

namespace {

constexpr int DLG_HELP = 314;
constexpr int ID_HELP_TEXT = 801;

// The few characters of a rendered page that Windows-1252 lacks, as the
// page would show them on a plain terminal.
std::string shownInAnsi(const std::string& utf8) {
    static const struct {
        const char* from;
        const char* to;
    } replacements[] = {{"→", "->"}, {"←", "<-"}, {"‐", "-"}, {"−", "-"}, {"•", "*"}, {"⋅", "·"}};
    std::string text = utf8;
    for (const auto& r : replacements) {
        const std::string from = r.from, to = r.to;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return ansiFromUtf8(text);
}

class THelpDialog : public TDialog {
public:
    THelpDialog(TWindowsObject* parent, std::string text) : TDialog(parent, DLG_HELP), text_(std::move(text)) {
        page_ = new TControl(this, ID_HELP_TEXT);
    }
    void SetupWindow() override {
        TDialog::SetupWindow();
        SetWindowText(page_->HWindow, text_.c_str());
        SetFocus(page_->HWindow);
    }

private:
    std::string text_;  // Windows-1252
    TControl* page_;
};

}  // namespace

void TMyWindow::CMManual() {
    // The manual with its headings, beside the window; the plain page in a
    // dialog where it was not made.
    const std::string html = manualHtmlFile();
    if (!html.empty()) {
        GetApplicationObject()->HelpFile = html;
        if (WinHelp(HWindow, html.c_str(), HELP_CONTENTS, nullptr)) return;
    }
    std::string page = renderManualPage(manualPagePlaces(), 70);
    if (page.empty()) page = builtInHelpText();
    GetApplicationObject()->ExecDialog(new THelpDialog(this, shownInAnsi(page)));
}
