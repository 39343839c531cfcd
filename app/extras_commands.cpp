// SPDX-License-Identifier: GPL-3.0-or-later
// The "Extras" menu's commands: each runs its dialog; the list of cards
// follows what an import did to the file.
#include <cctype>
#include <string>
#include <vector>

#include "app/extras_dialogs.h"
#include "app/main_window.h"

#include <string>

// The cards as the window has them: under the file's name, or, when another
// program removed the file or renamed it away, through the descriptor the
// window still holds open.
std::string TMyWindow::cardSource() const {
    if (fileUnderItsName() != FileUnderName::Gone) return filePath;
    return "/proc/self/fd/" + std::to_string(dbFile.fd());
}

void TMyWindow::CMExport() { exportCards({}); }

void TMyWindow::exportCards(const std::vector<std::int32_t>& only) {
    if (!dbFile.isOpen()) return;
    GetApplicationObject()->ExecDialog(new TExportDialog(this, filePath, cardSource(), only));
}

void TMyWindow::CMImport() {
    if (!dbFile.isOpen()) return;
    GetApplicationObject()->ExecDialog(new TImportDialog(this));
    showFileChanges();
}

void TMyWindow::WMDropFiles(HDROP drop) {
    if (DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0) == 0) return;
    std::vector<char> path(FILE_PATH_SIZE, '\0');
    DragQueryFile(drop, 0, path.data(), static_cast<UINT>(path.size()));
    std::string name = path.data();
    const std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".adb") {
        openChosenFile(name);
    } else if ((extension == ".vcf" || extension == ".csv") && dbFile.isOpen()) {
        GetApplicationObject()->ExecDialog(new TImportDialog(this, name));
        showFileChanges();
    } else {
        MessageBeep(0);
    }
}

// The list is refreshed after the sync, which wrote the file as another
// program would.
void TMyWindow::CMSync() {
    if (!dbFile.isOpen()) return;
    GetApplicationObject()->ExecDialog(new TSyncDialog(this));
    showFileChanges();
}

void TMyWindow::CMPrinterSetup() { GetApplicationObject()->ExecDialog(new TPrinterSetupDialog(this)); }
void TMyWindow::CMLabels() { printLabelsOf({}); }

void TMyWindow::printLabelsOf(const std::vector<std::int32_t>& only) {
    if (!dbFile.isOpen()) return;
    GetApplicationObject()->ExecDialog(new TLabelsDialog(this, filePath, cardSource(), only));
}
