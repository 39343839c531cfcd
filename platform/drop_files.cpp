// SPDX-License-Identifier: GPL-3.0-or-later
// Files dropped on a main window from the desktop's file manager.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/layer.h"

namespace {

// The local files a drag carries, as the file system spells them.
std::vector<std::string> localFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return files;
}

}  // namespace

struct HDROP__ {
    std::vector<std::string> files;
};

void DragAcceptFiles(HWND window, BOOL accept) {
    if (QWidget* w = widgetOf(window)) w->setAcceptDrops(accept != FALSE);
}

UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT size) {
    if (!drop) return 0;
    if (index == 0xFFFFFFFF) return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size()) return 0;
    const std::string& path = drop->files[index];
    if (buffer && size > 0) {
        const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
        std::memcpy(buffer, path.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<UINT>(path.size());
}

void KMainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (!localFiles(e->mimeData()).empty()) e->acceptProposedAction();
}

void KMainWindow::dropEvent(QDropEvent* e) {
    std::vector<std::string> files = localFiles(e->mimeData());
    if (files.empty() || !owner) return;
    e->acceptProposedAction();
    // The drop is over for the program the files came from before the
    // window asks anything about them (a dialog has a loop of its own).
    QTimer::singleShot(0, this, [this, files = std::move(files)] {
        HDROP__ drop{files};
        if (owner) owner->WMDropFiles(&drop);
    });
}
