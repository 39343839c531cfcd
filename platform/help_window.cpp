// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: the manual as HTML in a text browser, its headings in a
// list beside it, a search field above; one window, not modal, its size
// kept in the profile.
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <string>

#include "platform/layer.h"

namespace {

const char* const PROFILE_SECTION = "Hilfe";
const char* const PROFILE_SIZE = "Fenster";

class HelpWindow : public QWidget {
public:
    explicit HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
        setObjectName(QStringLiteral("Hilfe"));
        setWindowTitle(QStringLiteral("Kartolin – Handbuch"));
        auto* column = new QVBoxLayout(this);
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("&Suchen:"), this);
        search_ = new QLineEdit(this);
        search_->setPlaceholderText(QStringLiteral("Wort im Handbuch"));
        label->setBuddy(search_);
        auto* next = new QPushButton(QStringLiteral("&Weitersuchen"), this);
        row->addWidget(label);
        row->addWidget(search_, 1);
        row->addWidget(next);
        column->addLayout(row);
        auto* split = new QSplitter(this);
        contents_ = new QListWidget(split);
        contents_->setAccessibleName(QStringLiteral("Inhalt"));
        page_ = new QTextBrowser(split);
        page_->setAccessibleName(QStringLiteral("Handbuch"));
        page_->setOpenExternalLinks(false);
        split->addWidget(contents_);
        split->addWidget(page_);
        split->setStretchFactor(1, 1);
        split->setSizes({180, 560});
        column->addWidget(split, 1);
        auto* close = new QPushButton(QStringLiteral("Schlie&ßen"), this);
        auto* foot = new QHBoxLayout;
        foot->addStretch(1);
        foot->addWidget(close);
        column->addLayout(foot);
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        connect(search_, &QLineEdit::returnPressed, this, [this] { find(search_->text(), false); });
        connect(search_, &QLineEdit::textEdited, this, [this](const QString& t) { find(t, true); });
        connect(next, &QPushButton::clicked, this, [this] { find(search_->text(), false); });
        connect(contents_, &QListWidget::currentRowChanged, this, [this](int r) {
            if (r >= 0 && r < static_cast<int>(headings_.size())) showAt(headings_[static_cast<std::size_t>(r)]);
        });
        int width = 760, height = 560;
        char kept[64];
        if (GetProfileString(PROFILE_SECTION, PROFILE_SIZE, "", kept, sizeof kept) > 0)
            std::sscanf(kept, "%d,%d", &width, &height);
        resize(std::clamp(width, 300, 4000), std::clamp(height, 200, 4000));
    }

    bool load(const QString& file) {
        if (file == file_) return true;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return false;
        page_->setHtml(QString::fromUtf8(f.readAll()));
        file_ = file;
        contents_->clear();
        headings_.clear();
        for (QTextBlock b = page_->document()->begin(); b.isValid(); b = b.next()) {
            const int level = b.blockFormat().headingLevel();
            if (level < 2 || level > 3) continue;
            const QString text = b.text().trimmed();
            contents_->addItem((level == 3 ? QStringLiteral("    ") : QString()) + text);
            headings_.push_back(b.position());
        }
        return true;
    }

    void showStart() {
        page_->moveCursor(QTextCursor::Start);
        page_->verticalScrollBar()->setValue(0);
    }

    // The first place naming `key`, its line at the top of the page.
    void showKey(const QString& key) {
        const QTextCursor at = page_->document()->find(key, 0);
        if (at.isNull()) {
            showStart();
            return;
        }
        showAt(at.selectionStart());
    }

    QTextBrowser* page() const { return page_; }

protected:
    void closeEvent(QCloseEvent* e) override {
        const std::string size = std::to_string(width()) + "," + std::to_string(height());
        WriteProfileString(PROFILE_SECTION, PROFILE_SIZE, size.c_str());
        QWidget::closeEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    void showAt(int position) {
        QTextCursor c(page_->document());
        c.setPosition(position);
        page_->setTextCursor(c);
        // The place goes to the top of the page, not just into view.
        const QRect r = page_->cursorRect(c);
        page_->verticalScrollBar()->setValue(page_->verticalScrollBar()->value() + r.top());
    }

    void find(const QString& text, bool fromStart) {
        if (text.isEmpty()) return;
        QTextCursor from = page_->textCursor();
        if (fromStart) from.setPosition(from.selectionStart());
        QTextCursor hit = page_->document()->find(text, from);
        if (hit.isNull()) hit = page_->document()->find(text, 0);  // round from the start
        if (hit.isNull()) {
            // The hit of the word's beginning is no hit of the word.
            QTextCursor stay = page_->textCursor();
            stay.clearSelection();
            page_->setTextCursor(stay);
            MessageBeep(0);
            return;
        }
        page_->setTextCursor(hit);
        page_->ensureCursorVisible();
    }

    QLineEdit* search_;
    QListWidget* contents_;
    QTextBrowser* page_;
    std::vector<int> headings_;  // the document positions of the list's headings
    QString file_;
};

QPointer<HelpWindow>& helpWindow() {
    static QPointer<HelpWindow> window;
    return window;
}

}  // namespace

BOOL WinHelp(HWND owner, LPCSTR file, UINT command, LPCSTR key) {
    QPointer<HelpWindow>& help = helpWindow();
    if (command == HELP_QUIT) {
        if (help) help->close();
        return TRUE;
    }
    if (!file || !*file) return FALSE;
    // Beside a modal dialog the window belongs to it, or the dialog would
    // keep the user out of it; otherwise to the main window.
    QWidget* over = widgetOf(owner);
    QWidget* parent = over ? over->window() : nullptr;
    if (help && help->parentWidget() != parent) {
        help->close();
        delete help.data();
    }
    if (!help) {
        help = new HelpWindow(parent);
        help->setAttribute(Qt::WA_DeleteOnClose);
    }
    if (!help->load(QString::fromLocal8Bit(file))) return FALSE;
    // Shown first: the page is laid out at its real width only then, and
    // the place goes to the top of that layout, not of a narrower one.
    help->show();
    if (command == HELP_PARTIALKEY && key && *key)
        help->showKey(qFromAnsi(key));
    else
        help->showStart();
    help->raise();
    help->activateWindow();
    return TRUE;
}
