// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes, beeps, menus and window texts.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/layer.h"

LayerState& layerState() {
    static LayerState state;
    return state;
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    LayerState& s = layerState();
    if (s.standIn) return s.standIn->messageBox(owner, text ? text : "", caption ? caption : "", style);
    ensureQtApplication();
    QWidget* parent = widgetOf(owner);
    if (parent) parent = parent->window();
    QMessageBox box(parent);
    box.setWindowTitle(qFromAnsi(caption ? caption : ""));
    box.setText(qFromAnsi(text ? text : ""));
    if (style & MB_ICONSTOP)
        box.setIcon(QMessageBox::Critical);
    else if (style & MB_ICONQUESTION)
        box.setIcon(QMessageBox::Question);
    else if (style & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);
    // The buttons of the style, in its order, each with its answer; the
    // last one is what Escape answers.
    struct Button {
        const char* text;
        QMessageBox::ButtonRole role;
        int answer;
    };
    std::vector<Button> buttons;
    switch (style & 0x0F) {
        case MB_OKCANCEL:
            buttons = {{"OK", QMessageBox::AcceptRole, IDOK}, {"Abbrechen", QMessageBox::RejectRole, IDCANCEL}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{"&Ja", QMessageBox::YesRole, IDYES},
                       {"&Nein", QMessageBox::NoRole, IDNO},
                       {"Abbrechen", QMessageBox::RejectRole, IDCANCEL}};
            break;
        case MB_YESNO:
            buttons = {{"&Ja", QMessageBox::YesRole, IDYES}, {"&Nein", QMessageBox::NoRole, IDNO}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{"&Wiederholen", QMessageBox::AcceptRole, IDRETRY},
                       {"Abbrechen", QMessageBox::RejectRole, IDCANCEL}};
            break;
        default: buttons = {{"OK", QMessageBox::AcceptRole, IDOK}}; break;
    }
    std::vector<QPushButton*> made;
    for (const Button& b : buttons) made.push_back(box.addButton(QString::fromUtf8(b.text), b.role));
    const std::size_t defaultButton = (style & MB_DEFBUTTON3) ? 2 : (style & MB_DEFBUTTON2) ? 1 : 0;
    box.setDefaultButton(made[std::min(defaultButton, made.size() - 1)]);
    box.setEscapeButton(made.back());
    ++s.modalDepth;
    box.exec();
    --s.modalDepth;
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return buttons[i].answer;
    return buttons.back().answer;
}

void MessageBeep(UINT) {
    LayerState& s = layerState();
    if (s.standIn)
        s.standIn->beep();
    else
        QApplication::beep();
}

// ---- Menus ------------------------------------------------------------------

HMENU GetMenu(HWND window) {
    auto* main = dynamic_cast<KMainWindow*>(widgetOf(window));
    return main ? reinterpret_cast<HMENU>(main) : nullptr;
}

int EnableMenuItem(HMENU menu, UINT id, UINT flags) {
    auto* main = reinterpret_cast<KMainWindow*>(menu);
    QAction* a = main ? main->action(static_cast<int>(id)) : nullptr;
    if (!a) return -1;
    int previous = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
    return previous;
}

int GetMenuState(HMENU menu, UINT id, UINT) {
    auto* main = reinterpret_cast<KMainWindow*>(menu);
    QAction* a = main ? main->action(static_cast<int>(id)) : nullptr;
    if (!a) return -1;
    return a->isEnabled() ? MF_ENABLED : MF_GRAYED;
}

// ---- Window texts -------------------------------------------------------------

void SetWindowText(HWND window, LPCSTR text) {
    QWidget* w = widgetOf(window);
    if (!w) return;
    QString t = qFromAnsi(text ? text : "");
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // The start of the text is what shows.
        e->setText(t);
        e->setCursorPosition(0);
    } else if (auto* r = dynamic_cast<RemarkEdit*>(w))
        r->setStoredText(t);
    else if (auto* k = dynamic_cast<KStatic*>(w))
        k->setStaticText(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(t);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(t);
    else
        w->setWindowTitle(t);
}

BOOL EnableWindow(HWND window, BOOL enable) {
    QWidget* w = widgetOf(window);
    if (!w) return FALSE;
    const bool was = w->isEnabled();
    w->setEnabled(enable != FALSE);
    return was ? FALSE : TRUE;
}

BOOL IsWindowEnabled(HWND window) {
    QWidget* w = widgetOf(window);
    return w && w->isEnabled() ? TRUE : FALSE;
}

BOOL LockWindowUpdate(HWND window) {
    static QPointer<QWidget> locked;
    if (window == nullptr) {
        if (locked) {
            locked->setUpdatesEnabled(true);
            locked->repaint();  // now: a later paint request might find it locked again
        }
        locked = nullptr;
        return TRUE;
    }
    QWidget* w = widgetOf(window);
    if (!w || (locked && locked != w)) return FALSE;
    w->setUpdatesEnabled(false);
    locked = w;
    return TRUE;
}

int GetWindowText(HWND window, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    QWidget* w = widgetOf(window);
    if (!w) return 0;
    QString t;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        t = e->text();
    else if (auto* r = dynamic_cast<RemarkEdit*>(w))
        t = r->storedText();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        t = p->toPlainText();
    else if (auto* l = qobject_cast<QLabel*>(w))
        t = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        t = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        t = g->title();
    else
        t = w->windowTitle();
    std::string a = ansiFromQ(t);
    std::size_t n = std::min(a.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, a.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

