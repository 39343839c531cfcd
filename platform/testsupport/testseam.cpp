// SPDX-License-Identifier: GPL-3.0-or-later
// The test seam: scripted answers, and the user's keys and clicks on real
// widgets (offscreen).
#include "platform/testseam.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QUrl>
#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <memory>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <sstream>

#include "platform/layer.h"

namespace testseam {

namespace {

struct Answer {
    int answer;
    std::optional<std::string> text;  // the box it is meant for
};

struct Script {
    std::deque<Answer> messageBoxAnswers;
    std::function<int(const MessageBoxCall&)> messageBoxResponder;
    std::vector<MessageBoxCall> messageBoxes;
    int beeps = 0;
    std::map<int, std::deque<DialogScript>> dialogScripts;
    std::vector<int> unscripted;
    std::vector<int> shown;
    std::deque<std::string> popupAnswers;
    DragOffer dragged;
    bool readPreviews = false;
    std::vector<PreviewShown> previews;
    std::string previewPaper;
    std::vector<std::string> lastPopup;
};

Script& script() {
    static Script s;
    return s;
}

std::function<void(const std::string&)>& failureSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// A surprise fails the running test, or goes where the program running the
// seam wants it; told as it is written: Failure() << "text " << value;
class Failure {
public:
    template <class T>
    Failure& operator<<(const T& part) {
        text_ << part;
        return *this;
    }
    ~Failure() { reportFailure(text_.str()); }

private:
    std::ostringstream text_;
};

std::string captionOf(int templateId) {
    const DialogTemplate* t = findDialogTemplate(templateId);
    return t && t->caption ? t->caption : "";
}

// The answers a box of this style offers.
bool offers(UINT style, int answer) {
    switch (style & 0x0F) {
        case MB_OK: return answer == IDOK;
        case MB_OKCANCEL: return answer == IDOK || answer == IDCANCEL;
        case MB_YESNOCANCEL: return answer == IDYES || answer == IDNO || answer == IDCANCEL;
        case MB_YESNO: return answer == IDYES || answer == IDNO;
        case MB_RETRYCANCEL: return answer == IDRETRY || answer == IDCANCEL;
        default: return false;
    }
}

// The user, as the tests script him: every message box and dialog must have
// been expected.  Anything else fails the running test with its text.
class ScriptedUser : public UserStandIn {
public:
    int messageBox(HWND owner, const char* text, const char* caption, UINT style) override {
        Script& s = script();
        MessageBoxCall call{owner, utf8FromAnsi(text), utf8FromAnsi(caption), style};
        s.messageBoxes.push_back(call);
        if (s.messageBoxAnswers.empty() && s.messageBoxResponder) {
            const int answer = s.messageBoxResponder(call);
            if (offers(style, answer)) return answer;
            Failure() << "the answer " << answer << " is not one the message box \"" << call.caption << "\": \""
                      << call.text << "\" (style " << style << ") offers";
            return IDOK;
        }
        if (s.messageBoxAnswers.empty()) {
            Failure() << "a message box came up that no script expected: \"" << call.caption
                          << "\": \"" << call.text << "\"";
            return offers(style, IDCANCEL) ? IDCANCEL : offers(style, IDNO) ? IDNO : IDOK;
        }
        Answer expected = s.messageBoxAnswers.front();
        s.messageBoxAnswers.pop_front();
        int answer = expected.answer;
        if (expected.text && *expected.text != call.text) {
            Failure() << "the message box \"" << call.caption << "\": \"" << call.text
                          << "\" came where \"" << *expected.text << "\" was expected";
        }
        if (!offers(style, answer)) {
            Failure() << "the answer " << answer << " is not one the message box \""
                          << call.caption << "\": \"" << call.text << "\" (style " << style
                          << ") offers";
            return IDOK;
        }
        return answer;
    }

    void beep() override { ++script().beeps; }

    void dialogMade(TDialog& dialog) override { script().shown.push_back(dialog.ResourceId); }

    bool previewShown(int pages, double widthMm, double heightMm, const std::vector<std::string>& papers,
                      std::string& choose) override {
        Script& s = script();
        if (!s.readPreviews) return false;
        s.previews.push_back({pages, widthMm, heightMm, papers});
        choose = std::exchange(s.previewPaper, {});
        return true;
    }

    bool dragStarts(const QMimeData& data) override {
        Script& s = script();
        s.dragged = DragOffer{};
        for (const QUrl& url : data.urls()) s.dragged.files.push_back(url.toLocalFile().toStdString());
        s.dragged.vcard = data.data(QStringLiteral("text/vcard")).toStdString();
        return true;
    }

    int popupMenu(QMenu& menu) override {
        Script& s = script();
        s.lastPopup.clear();
        for (QAction* a : menu.actions()) {
            if (a->isSeparator()) {
                s.lastPopup.push_back("-");
                continue;
            }
            std::string text = a->text().toStdString();
            if (!a->shortcut().isEmpty()) text += "\t" + a->shortcut().toString(QKeySequence::PortableText).toStdString();
            if (a->isChecked()) text += " [x]";
            if (!a->isEnabled()) text += " grayed";
            s.lastPopup.push_back(text);
        }
        if (s.popupAnswers.empty()) {
            Failure() << "testseam: an unscripted context menu";
            return 0;
        }
        const std::string wanted = s.popupAnswers.front();
        s.popupAnswers.pop_front();
        if (wanted.empty()) return 0;
        for (QAction* a : menu.actions()) {
            QString plain = a->text();
            plain.remove(QLatin1Char('&'));
            if (!a->isSeparator() && plain.toStdString() == wanted) return a->isEnabled() ? a->data().toInt() : 0;
        }
        Failure() << "testseam: the context menu has no item " << wanted;
        return 0;
    }

    void modalDialogStarts(TDialog& dialog, KDialog& window) override {
        Script& s = script();
        auto& queue = s.dialogScripts[dialog.ResourceId];
        KDialog* w = &window;
        if (queue.empty()) {
            s.unscripted.push_back(dialog.ResourceId);
            Failure() << "a dialog came up that no script answered: " << dialog.ResourceId
                          << " \"" << captionOf(dialog.ResourceId) << "\"";
            QTimer::singleShot(0, w, [w] { w->done(IDCANCEL); });
            return;
        }
        DialogScript run = std::move(queue.front());
        queue.pop_front();
        QPointer<KDialog> guard(w);
        TDialog* d = &dialog;
        QTimer::singleShot(0, w, [w, d, run, guard] {
            QApplication::setActiveWindow(w);
            run(*d);
            // A dialog the script left open ends as its close box would.
            if (guard && guard->isVisible()) guard->done(IDCANCEL);
        });
    }
};

ScriptedUser scriptedUser;

}  // namespace

void init(int& argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
    layerState().standIn = &scriptedUser;
}

void reset() { script() = Script{}; }

void answerMessageBoxesWith(std::function<int(const MessageBoxCall&)> responder) {
    script().messageBoxResponder = std::move(responder);
}

void onFailure(std::function<void(const std::string&)> sink) { failureSink() = std::move(sink); }

void reportFailure(const std::string& what) {
    if (failureSink())
        failureSink()(what);
    else
        ADD_FAILURE() << what;
}

std::vector<std::string> unusedScripts() {
    std::vector<std::string> out;
    for (const Answer& a : script().messageBoxAnswers)
        out.push_back("an answer " + std::to_string(a.answer) + " for the message box \"" +
                      a.text.value_or("(any)") + "\" that never came");
    for (const auto& [id, queue] : script().dialogScripts)
        for (std::size_t i = 0; i < queue.size(); ++i)
            out.push_back("a script for the dialog " + std::to_string(id) + " \"" + captionOf(id) +
                          "\" that never came up");
    return out;
}

void answerMessageBoxes(std::initializer_list<int> answers) {
    for (int a : answers) script().messageBoxAnswers.push_back({a, std::nullopt});
}

void expectMessageBox(std::string text, int answer) {
    script().messageBoxAnswers.push_back({answer, std::move(text)});
}

const std::vector<MessageBoxCall>& messageBoxes() { return script().messageBoxes; }

int beeps() { return script().beeps; }

void onDialog(int templateId, DialogScript run) {
    script().dialogScripts[templateId].push_back(std::move(run));
}

std::vector<int> unscriptedDialogs() { return script().unscripted; }

void answerFileDialog(int templateId, std::string typed) {
    onDialog(templateId, [typed](TDialog& d) {
        selectAll(d, 4095);
        typeInto(d, 4095, typed);
        click(d, IDOK);
    });
}

const std::vector<int>& dialogsShown() { return script().shown; }

void readPreviews() { script().readPreviews = true; }

const std::vector<PreviewShown>& previewsShown() { return script().previews; }

void choosePreviewPaper(const std::string& paper) { script().previewPaper = paper; }

void answerPopupMenu(std::string item) { script().popupAnswers.push_back(std::move(item)); }

const std::vector<std::string>& lastPopupMenu() { return script().lastPopup; }

namespace {

QWidget* widget(TDialog& d, int id) {
    auto* k = dynamic_cast<KDialog*>(widgetOf(d.HWindow));
    if (!k) return nullptr;
    return id == 0 ? static_cast<QWidget*>(k) : k->control(id);
}

QWidget* need(TDialog& d, int id) {
    QWidget* w = widget(d, id);
    if (!w) {
        std::fprintf(stderr, "testseam: dialog %d has no control %d\n", d.ResourceId, id);
        std::abort();
    }
    return w;
}

void sendKey(QWidget* w, Key key) {
    switch (key) {
        case Key::Enter: QTest::keyClick(w, Qt::Key_Return); break;
        case Key::CtrlEnter: QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier); break;
        case Key::Escape: QTest::keyClick(w, Qt::Key_Escape); break;
        case Key::Tab: QTest::keyClick(w, Qt::Key_Tab); break;
        case Key::ShiftTab: QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier); break;
        case Key::Backspace: QTest::keyClick(w, Qt::Key_Backspace); break;
        case Key::Home: QTest::keyClick(w, Qt::Key_Home); break;
        case Key::End: QTest::keyClick(w, Qt::Key_End); break;
        case Key::Down: QTest::keyClick(w, Qt::Key_Down); break;
        case Key::Up: QTest::keyClick(w, Qt::Key_Up); break;
        case Key::AltF4: QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier); break;
        case Key::F2: QTest::keyClick(w, Qt::Key_F2); break;
        case Key::F3: QTest::keyClick(w, Qt::Key_F3); break;
        case Key::F1: QTest::keyClick(w, Qt::Key_F1); break;
        case Key::F10: QTest::keyClick(w, Qt::Key_F10); break;
        case Key::Left: QTest::keyClick(w, Qt::Key_Left); break;
        case Key::Right: QTest::keyClick(w, Qt::Key_Right); break;
        case Key::AltDown: QTest::keyPress(w, Qt::Key_Alt, Qt::AltModifier); break;
        case Key::AltUp: QTest::keyRelease(w, Qt::Key_Alt, Qt::NoModifier); break;
        case Key::PageUp: QTest::keyClick(w, Qt::Key_PageUp); break;
        case Key::PageDown: QTest::keyClick(w, Qt::Key_PageDown); break;
        case Key::CtrlHome: QTest::keyClick(w, Qt::Key_Home, Qt::ControlModifier); break;
        case Key::CtrlEnd: QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier); break;
        case Key::CtrlF: QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier); break;
        case Key::CtrlA: QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier); break;
        case Key::CtrlC: QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier); break;
        case Key::CtrlZ: QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier); break;
        case Key::Delete: QTest::keyClick(w, Qt::Key_Delete); break;
        case Key::Insert: QTest::keyClick(w, Qt::Key_Insert); break;
        case Key::ShiftDown: QTest::keyClick(w, Qt::Key_Down, Qt::ShiftModifier); break;
    }
}

}  // namespace

void pressMnemonic(TDialog& d, char letter) {
    QWidget* w = need(d, 0);
    QTest::keyClick(w, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))), Qt::AltModifier);
}

void typeInto(TDialog& d, int id, std::string_view utf8) {
    QWidget* w = need(d, id);
    // Into a one-line edit that does not have the focus yet, the user
    // types behind its text (as after a click there).
    auto* line = qobject_cast<QLineEdit*>(w);
    bool place = line && w->window()->focusWidget() != w;
    w->setFocus();
    if (place) line->end(false);
    // Each character as a key press and release carrying its text, as a
    // keyboard with that key would send it.
    for (QChar c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))) {
        int key = c.toUpper().unicode();
        if (c == '\n') {
            QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

void pressKey(TDialog& d, int id, Key key) {
    QWidget* w = need(d, id);
    if (id != 0) w->setFocus();
    sendKey(w, key);
}

void selectAll(TDialog& d, int id) {
    QWidget* w = need(d, id);
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->selectAll();
}

void click(TDialog& d, int id) {
    QWidget* w = need(d, id);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, w->height() / 2));
}

void selectListItem(TDialog& d, int id, int index) {
    auto* l = qobject_cast<QListWidget*>(need(d, id));
    if (!l || index < 0 || index >= l->count()) return;
    l->scrollToItem(l->item(index));
    QRect r = l->visualItemRect(l->item(index));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void doubleClickListItem(TDialog& d, int id, int index) {
    auto* l = qobject_cast<QListWidget*>(need(d, id));
    if (!l || index < 0 || index >= l->count()) return;
    l->scrollToItem(l->item(index));
    QRect r = l->visualItemRect(l->item(index));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

std::string controlText(TDialog& d, int id) {
    QWidget* w = need(d, id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
    return w->windowTitle().toStdString();
}

bool isEnabled(TDialog& d, int id) { return need(d, id)->isEnabled(); }

bool isChecked(TDialog& d, int id) {
    auto* b = qobject_cast<QAbstractButton*>(need(d, id));
    return b && b->isChecked();
}

bool hasFocus(TDialog& d, int id) {
    QWidget* w = need(d, id);
    return w->window()->focusWidget() == w;
}

std::vector<std::string> listItems(TDialog& d, int id) {
    std::vector<std::string> out;
    if (auto* l = qobject_cast<QListWidget*>(need(d, id)))
        for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
    return out;
}

int listSelection(TDialog& d, int id) {
    auto* l = qobject_cast<QListWidget*>(need(d, id));
    if (!l) return -1;
    auto sel = l->selectedItems();
    return sel.isEmpty() ? -1 : l->row(sel.first());
}

bool dialogOpen(TDialog& d) {
    QWidget* w = widget(d, 0);
    return w && w->isVisible();
}

void closeDialog(TDialog& d) {
    if (QWidget* w = widget(d, 0)) w->close();
}

std::string shownText(TDialog& d, int id) {
    QWidget* w = need(d, id);
    if (auto* k = dynamic_cast<KStatic*>(w)) return k->shownText().toStdString();
    // A password's edit shows dots.
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->displayText().toStdString();
    return controlText(d, id);
}

int darkPixelsIn(TDialog& d, int id, double left, double top, double right, double bottom) {
    auto* label = qobject_cast<QLabel*>(need(d, id));
    if (!label || label->pixmap().isNull()) return -1;
    const QImage image = label->pixmap().toImage();
    int dark = 0;
    // Drawn small, text is grey rather than black; the picture's edge
    // (its frame) is left out.
    for (int y = std::max(1, int(top * image.height())); y < std::min(image.height() - 1, int(bottom * image.height())); ++y)
        for (int x = std::max(1, int(left * image.width())); x < std::min(image.width() - 1, int(right * image.width())); ++x)
            if (qGray(image.pixel(x, y)) < 240) ++dark;
    return dark;
}

std::string toolTip(TDialog& d, int id) { return need(d, id)->toolTip().toStdString(); }

std::vector<std::string> contextMenuItems(TDialog& d, int id) {
    QWidget* w = need(d, id);
    std::unique_ptr<QMenu> menu;
    if (auto* e = qobject_cast<QLineEdit*>(w)) menu.reset(e->createStandardContextMenu());
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) menu.reset(p->createStandardContextMenu());
    std::vector<std::string> out;
    if (!menu) return out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        QString t = a->text();
        t = t.left(t.indexOf('\t') < 0 ? t.size() : t.indexOf('\t'));
        t.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        out.push_back(t.toStdString());
    }
    return out;
}

bool isDefaultButton(TDialog& d, int id) {
    auto* b = qobject_cast<QPushButton*>(need(d, id));
    return b && b->isDefault();
}

bool wholeTextVisible(TDialog& d, int id) {
    auto* r = dynamic_cast<RemarkEdit*>(need(d, id));
    return r && r->wholeTextShown();
}

std::vector<std::string> cutTexts(TDialog& d) {
    std::vector<std::string> cut;
    QWidget* k = need(d, 0);
    for (QWidget* w : k->findChildren<QWidget*>()) {
        QString text;
        int needed = 0;
        const QFontMetrics fm(w->font());
        const auto plain = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("&(?!&)"))); };
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            // Where the style draws the text, beside the box or the circle.
            text = static_cast<QAbstractButton*>(w)->text();
            QStyleOptionButton option;
            option.initFrom(w);
            option.text = text;
            const QRect contents = w->style()->subElementRect(
                qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, w);
            needed = contents.x() + fm.horizontalAdvance(plain(text));
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // The text and the style's margins and frame; not the style's
            // smallest width, which short texts need not reach.
            text = b->text();
            const QStyle* s = b->style();
            needed = fm.horizontalAdvance(plain(text)) + s->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                     2 * s->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        } else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() && !l->wordWrap()) {
            text = l->text();
            needed = fm.horizontalAdvance(plain(text)) + l->width() - l->contentsRect().width();
        }
        if (text.isEmpty() || needed <= w->width()) continue;
        cut.push_back(text.toStdString() + ": " + std::to_string(needed) + " > " + std::to_string(w->width()) +
                      " px");
    }
    return cut;
}

bool hasVerticalScrollBar(TDialog& d, int id) {
    auto* p = qobject_cast<QAbstractScrollArea*>(need(d, id));
    return p && p->verticalScrollBar()->isVisible();
}

Rect controlRect(TDialog& d, int id) {
    QRect r = need(d, id)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// ---- The main window ------------------------------------------------------------

namespace {
KMainWindow* mainOf(TWindow& w) { return dynamic_cast<KMainWindow*>(widgetOf(w.HWindow)); }
}  // namespace

std::string windowTitle(TWindow& w) {
    KMainWindow* m = mainOf(w);
    return m ? m->windowTitle().toStdString() : std::string();
}

bool menuItemEnabled(TWindow& w, int id) {
    KMainWindow* m = mainOf(w);
    QAction* a = m ? m->action(id) : nullptr;
    return a && a->isEnabled();
}

std::string menuItemText(TWindow& w, int id) {
    KMainWindow* m = mainOf(w);
    QAction* a = m ? m->action(id) : nullptr;
    return a ? a->text().toStdString() : std::string();
}

std::vector<std::string> menuBarTitles(TWindow& w) {
    std::vector<std::string> out;
    if (KMainWindow* m = mainOf(w))
        for (QAction* a : m->bar()->actions()) out.push_back(a->text().toStdString());
    return out;
}

std::vector<std::string> menuItems(TWindow& w, int menuIndex) {
    std::vector<std::string> out;
    KMainWindow* m = mainOf(w);
    if (!m) return out;
    const QList<QAction*> titles = m->bar()->actions();
    if (menuIndex < 0 || menuIndex >= titles.size() || !titles[menuIndex]->menu()) return out;
    for (QAction* a : titles[menuIndex]->menu()->actions())
        out.push_back(a->isSeparator() ? std::string("-") : a->text().toStdString());
    return out;
}

void hoverMenuItem(TWindow& w, int id) {
    KMainWindow* m = mainOf(w);
    QAction* a = m ? m->action(id) : nullptr;
    if (!a) {
        Failure() << "the window has no menu item " << id;
        return;
    }
    QMenuBar* bar = m->bar();
    for (QAction* title : bar->actions()) {
        QMenu* popup = title->menu();
        if (!popup || !popup->actions().contains(a)) continue;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
        if (!popup->isVisible()) {
            Failure() << "the menu \"" << title->text().toStdString() << "\" did not open";
            return;
        }
        for (qsizetype step = 0; step <= popup->actions().size() && popup->activeAction() != a; ++step)
            QTest::keyClick(popup, Qt::Key_Down);
        if (popup->activeAction() != a) Failure() << "the arrow keys do not reach the menu item " << id;
        QCoreApplication::processEvents();
        return;
    }
    Failure() << "the menu item " << id << " is in no drop-down menu";
}

std::string activeMenuTitle(TWindow& w, bool* open) {
    if (open) *open = false;
    KMainWindow* m = mainOf(w);
    QAction* a = m ? m->bar()->activeAction() : nullptr;
    if (!a) return {};
    if (open) *open = a->menu() && a->menu()->isVisible();
    return a->text().toStdString();
}

Rect availableScreenArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0, 0, 0};
    const QRect r = screen->availableGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void closeMenu(TWindow& w) {
    KMainWindow* m = mainOf(w);
    if (!m) return;
    for (QAction* title : m->bar()->actions())
        if (QMenu* popup = title->menu(); popup && popup->isVisible()) popup->close();
    QCoreApplication::processEvents();
}

void chooseMenuItem(TWindow& w, int id) {
    KMainWindow* m = mainOf(w);
    QAction* a = m ? m->action(id) : nullptr;
    if (!a) {
        Failure() << "the window has no menu item " << id;
        return;
    }
    QMenuBar* bar = m->bar();
    for (QAction* title : bar->actions()) {
        QMenu* popup = title->menu();
        if (!popup || !popup->actions().contains(a)) continue;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
        if (!popup->isVisible()) {
            Failure() << "the menu \"" << title->text().toStdString() << "\" did not open";
            return;
        }
        QPointer<QMenu> open(popup);
        QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(a).center());
        if (open && open->isVisible()) open->close();
        return;
    }
    Failure() << "the menu item " << id << " is in no drop-down menu";
}

namespace {

// Where a key pressed on the main window goes: its focus, or its client area.
QWidget* keyTarget(KMainWindow* m) {
    QWidget* f = m->focusWidget();
    return f && f->isVisible() && f->window() == m ? f : m->centralWidget();
}

// The layer's own widget classes have no meta-object of their own, so they
// are told apart by their C++ type.
template <class T>
T* childOf(QWidget* parent) {
    if (!parent) return nullptr;
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

KListView* listOf(TWindow& w) { return childOf<KListView>(mainOf(w)); }

}  // namespace

void pressWindowKey(TWindow& w, Key key) {
    if (KMainWindow* m = mainOf(w)) sendKey(keyTarget(m), key);
}

void typeIntoWindow(TWindow& w, std::string_view utf8) {
    if (KMainWindow* m = mainOf(w))
        QTest::keyClicks(keyTarget(m), QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

ListView listView(TWindow& w) {
    ListView out;
    KListView* l = listOf(w);
    if (!l) return out;
    out.visible = l->isVisible();
    // The window's focus, which is the keyboard's while the window is active.
    out.focused = l->window()->focusWidget() == l;
    out.rows = l->rowCount();
    out.selected = l->selected();
    out.firstInView = l->topRow();
    out.lastInView = std::min(l->rowCount(), l->topRow() + l->viewport()->height() / l->rowHeight()) - 1;
    QAbstractItemModel* headings = l->header()->model();
    for (int c = 0; c < headings->columnCount(); ++c)
        out.headings.push_back(headings->headerData(c, Qt::Horizontal).toString().toStdString());
    if (l->header()->isSortIndicatorShown()) {
        out.sortColumn = l->header()->sortIndicatorSection();
        out.descending = l->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    }
    for (int c = 0; c < headings->columnCount(); ++c) out.widths.push_back(l->header()->sectionSize(c));
    if (l->rowCount() == 0) out.emptyText = l->emptyText().toStdString();
    KMainWindow* m = mainOf(w);
    QWidget* client = m ? m->centralWidget() : l->parentWidget();
    for (KStatic* hint : client->findChildren<KStatic*>(Qt::FindDirectChildrenOnly))
        if (hint->isVisibleTo(client)) out.clientHint = hint->text().toStdString();
    return out;
}

std::vector<std::string> listRow(TWindow& w, int row, bool* grayed) {
    std::vector<std::string> out;
    KListView* l = listOf(w);
    if (!l) return out;
    for (const QString& t : l->rowTexts(row, grayed)) out.push_back(t.toStdString());
    return out;
}

void clickListHeading(TWindow& w, int column) {
    KListView* l = listOf(w);
    if (!l || !l->isVisible()) {
        Failure() << "the list of cards is not shown";
        return;
    }
    QHeaderView* h = l->header();
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    if (x < 0 || x >= h->width()) {
        Failure() << "the heading of column " << column << " is out of view";
        return;
    }
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, h->height() / 2));
}

void doubleClickListRow(TWindow& w, int row) {
    KListView* l = listOf(w);
    if (!l || !l->isVisible() || row < l->topRow() || row >= l->topRow() + l->rowsInView()) {
        Failure() << "row " << row << " of the list is not in view";
        return;
    }
    const QPoint at(l->cellRect(row, 1).center());
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

namespace {

std::string roleName(QAccessible::Role r) {
    switch (r) {
        case QAccessible::Table: return "table";
        case QAccessible::StatusBar: return "status bar";
        case QAccessible::StaticText: return "text";
        case QAccessible::RadioButton: return "radio button";
        case QAccessible::CheckBox: return "check box";
        case QAccessible::PushButton: return "push button";
        case QAccessible::List: return "list";
        case QAccessible::EditableText: return "edit";
        case QAccessible::Dialog: return "dialog";
        case QAccessible::MenuItem: return "menu item";
        case QAccessible::MenuBar: return "menu bar";
        case QAccessible::PopupMenu: return "menu";
        case QAccessible::Grouping: return "group";
        case QAccessible::Window: return "window";
        case QAccessible::Graphic: return "picture";
        default: return "role " + std::to_string(int(r));
    }
}

void describe(QAccessibleInterface* a, std::vector<std::string>& out) {
    if (!a || !a->isValid()) return;
    std::string line = roleName(a->role()) + " \"" + a->text(QAccessible::Name).toStdString() + "\"";
    if (a->state().invisible) line += " hidden";
    // The keys as the desktop's accessibility bridge hands them on: those
    // of the first action, else the accelerator text.
    QStringList keys;
    if (QAccessibleActionInterface* act = a->actionInterface(); act && !act->actionNames().isEmpty())
        keys = act->keyBindingsForAction(act->actionNames().first());
    if (keys.isEmpty() && !a->text(QAccessible::Accelerator).isEmpty()) keys << a->text(QAccessible::Accelerator);
    if (!keys.isEmpty()) line += " keys \"" + keys.join(u';').toStdString() + "\"";
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        line += " labelled \"" + other->text(QAccessible::Name).toStdString() + "\"";
    if (QAccessibleTableInterface* t = a->tableInterface()) {
        line += " columns";
        for (int c = 0; c < t->columnCount(); ++c) line += " \"" + t->columnDescription(c).toStdString() + "\"";
        line += " rows " + std::to_string(t->rowCount());
        for (int row : t->selectedRows()) {
            line += " selected " + std::to_string(row);
            if (QAccessibleInterface* cell = t->cellAt(row, 1)) {
                line += " \"" + cell->text(QAccessible::Name).toStdString() + "\"";
                const QString told = cell->text(QAccessible::Description);
                if (!told.isEmpty()) line += " " + told.toStdString();
            }
        }
        out.push_back(line);
        return;  // its cells are the rows above
    }
    out.push_back(line);
    for (int i = 0; i < a->childCount(); ++i) describe(a->child(i), out);
}

}  // namespace

std::string focusedObject(TWindow& w) {
    KMainWindow* m = mainOf(w);
    QWidget* f = m ? m->focusWidget() : nullptr;
    if (!f) return {};
    std::vector<std::string> lines;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f);
    if (!a || !a->isValid()) return {};
    std::string line = roleName(a->role()) + " \"" + a->text(QAccessible::Name).toStdString() + "\"";
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        line += " labelled \"" + other->text(QAccessible::Name).toStdString() + "\"";
    return line;
}

std::vector<std::string> accessibleObjects(HWND window) {
    std::vector<std::string> out;
    QWidget* w = widgetOf(window);
    if (!w) return out;
    describe(QAccessible::queryAccessibleInterface(w), out);
    // A main window's drop-down menus are windows of their own.
    if (auto* m = dynamic_cast<KMainWindow*>(w))
        for (QAction* title : m->bar()->actions())
            if (QMenu* popup = title->menu()) describe(QAccessible::queryAccessibleInterface(popup), out);
    return out;
}

void dropFiles(TWindow& w, const std::vector<std::string>& paths) {
    KMainWindow* m = mainOf(w);
    if (!m) return;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = m->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m, &enter);
    if (!enter.isAccepted()) return;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m, &drop);
    QCoreApplication::processEvents();
}

DragOffer dragSelectedRows(TWindow& w) {
    script().dragged = DragOffer{};
    KListView* v = childOf<KListView>(mainOf(w));
    if (!v || v->selected() < 0) return {};
    const QPoint at = v->cellRect(v->selected(), 1).center();
    QTest::mousePress(v->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(0, 40)), v->viewport()->mapToGlobal(QPointF(at + QPoint(0, 40))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v->viewport(), &move);
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(0, 40));
    return script().dragged;
}

void openListContextMenu(TWindow& w) {
    KListView* v = childOf<KListView>(mainOf(w));
    if (!v) return;
    QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(0, 0), v->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(v, &e);
}

std::vector<std::string> statusLine(TWindow& w) {
    std::vector<std::string> out;
    KStatusBar* b = childOf<KStatusBar>(mainOf(w));
    if (!b || !b->isVisible()) return out;
    for (QWidget* part : b->findChildren<QWidget*>())
        if (auto* s = dynamic_cast<KStatic*>(part); s && s->isVisibleTo(b)) out.push_back(s->text().toStdString());
    return out;
}

void closeWindow(TWindow& w) {
    if (KMainWindow* m = mainOf(w)) m->close();
}

void processEvents() { QCoreApplication::processEvents(); }

bool runApplication(TApplication& app, std::function<void()> user, int seconds) {
    bool endedFromOutside = false;
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] { user(); });
    start.start(0);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        endedFromOutside = true;
        QCoreApplication::exit(99);
    });
    watchdog.start(seconds * 1000);
    app.Run();
    return !endedFromOutside;
}

void processEventsFor(int ms) { QTest::qWait(ms); }

HWND dialogWindow(int templateId) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* k = dynamic_cast<KDialog*>(w);
        if (k && k->tmpl.id == templateId && k->isVisible()) return handleOf(k);
    }
    return nullptr;
}

OnScreen onScreen(HWND window, const std::string& path) {
    OnScreen out;
    QWidget* w = widgetOf(window);
    if (!w || !w->isVisible() || !w->screen()) return out;
    // The window's own pixels on the display, wherever the window manager
    // has put it meanwhile (no event tells the program while it works).
    QImage shown = w->screen()->grabWindow(w->winId(), 0, 0, w->width(), w->height()).toImage()
                       .convertToFormat(QImage::Format_RGB32);
    QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!path.empty()) shown.save(QString::fromStdString(path), "PNG");
    if (shown.size() != drawn.size() || shown.isNull()) return out;
    long same = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
            if (a == b) ++same;
            if (qGray(a) < 96) ++out.darkPixels;
        }
    }
    out.sameAsDrawn = double(same) / (double(shown.width()) * shown.height());
    return out;
}

namespace {

QWidget* helpWidget() {
    for (QWidget* w : QApplication::allWidgets())
        if (w->isWindow() && w->objectName() == QLatin1String("Hilfe")) return w;
    return nullptr;
}

}  // namespace

HelpView helpView() {
    HelpView v;
    // Its layout done (and a closed window gone) first.
    QCoreApplication::processEvents();
    QWidget* w = helpWidget();
    if (!w) return v;
    v.visible = w->isVisible();
    v.width = w->width();
    v.height = w->height();
    if (auto* list = w->findChild<QListWidget*>())
        for (int i = 0; i < list->count(); ++i) v.contents.push_back(list->item(i)->text().trimmed().toStdString());
    if (auto* page = w->findChild<QTextBrowser*>()) {
        v.place = page->textCursor().block().text().toStdString();
        v.placeInView = page->viewport()->rect().contains(page->cursorRect());
        v.placeAtTop = v.placeInView && page->cursorRect().top() < page->fontMetrics().lineSpacing();
        v.selected = page->textCursor().selectedText().toStdString();
        for (QTextBlock b = page->document()->begin(); b.isValid(); b = b.next())
            v.paragraphs.push_back(b.text().simplified().toStdString());
    }
    return v;
}

void searchInHelp(std::string_view utf8) {
    QWidget* w = helpWidget();
    auto* edit = w ? w->findChild<QLineEdit*>() : nullptr;
    if (!edit) return;
    edit->selectAll();  // the word typed replaces the last one
    QTest::keyClicks(edit, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    QTest::keyClick(edit, Qt::Key_Return);
}

void pressEscapeInHelp() {
    if (QWidget* w = helpWidget()) QTest::keyClick(w, Qt::Key_Escape);
}

std::string desktopClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

std::string desktopClipboardData(const std::string& mimeType) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->data(QString::fromStdString(mimeType)).toStdString() : std::string();
}

void setDesktopClipboardText(std::string_view utf8) {
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

bool grabToPng(HWND window, const std::string& path) {
    QWidget* w = widgetOf(window);
    if (!w) return false;
    return w->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace testseam
