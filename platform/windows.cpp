// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes, beeps, menus and window texts.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QMenu>
#include <QWindow>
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
            buttons = {{"OK", QMessageBox::AcceptRole, IDOK}, {"&Abbrechen", QMessageBox::RejectRole, IDCANCEL}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{"&Ja", QMessageBox::YesRole, IDYES},
                       {"&Nein", QMessageBox::NoRole, IDNO},
                       {"&Abbrechen", QMessageBox::RejectRole, IDCANCEL}};
            break;
        case MB_YESNO:
            buttons = {{"&Ja", QMessageBox::YesRole, IDYES}, {"&Nein", QMessageBox::NoRole, IDNO}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{"&Wiederholen", QMessageBox::AcceptRole, IDRETRY},
                       {"&Abbrechen", QMessageBox::RejectRole, IDCANCEL}};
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

// A menu handle is the menu bar's window or one of its drop-down menus.
namespace {

QObject* menuObject(HMENU menu) { return reinterpret_cast<QObject*>(menu); }

KMainWindow* windowOfMenu(HMENU menu) {
    for (QObject* o = menuObject(menu); o; o = o->parent())
        if (auto* main = dynamic_cast<KMainWindow*>(o)) return main;
    return nullptr;
}

QMenu* popupOf(HMENU menu) { return qobject_cast<QMenu*>(menuObject(menu)); }

// The item `position` names in `popup` (by command or by place), or null.
QAction* itemAt(QMenu* popup, UINT position, UINT flags) {
    const QList<QAction*> items = popup->actions();
    if (flags & MF_BYPOSITION)
        return position < static_cast<UINT>(items.size()) ? items[static_cast<qsizetype>(position)] : nullptr;
    for (QAction* a : items)
        if (!a->isSeparator() && a->data().toInt() == static_cast<int>(position)) return a;
    return nullptr;
}

}  // namespace

HMENU GetMenu(HWND window) {
    auto* main = dynamic_cast<KMainWindow*>(widgetOf(window));
    return main ? reinterpret_cast<HMENU>(static_cast<QObject*>(main)) : nullptr;
}

HMENU GetSubMenu(HMENU menu, int position) {
    auto* main = dynamic_cast<KMainWindow*>(menuObject(menu));
    if (!main || position < 0) return nullptr;
    const QList<QAction*> titles = main->bar()->actions();
    if (position >= titles.size() || !titles[position]->menu()) return nullptr;
    return reinterpret_cast<HMENU>(static_cast<QObject*>(titles[position]->menu()));
}

int GetMenuItemCount(HMENU menu) {
    QMenu* popup = popupOf(menu);
    return popup ? static_cast<int>(popup->actions().size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    QMenu* popup = popupOf(menu);
    if (!popup || position < 0 || position >= popup->actions().size()) return static_cast<UINT>(-1);
    QAction* a = popup->actions()[position];
    return a->isSeparator() ? 0 : static_cast<UINT>(a->data().toInt());
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT newId, LPCSTR text) {
    QMenu* popup = popupOf(menu);
    KMainWindow* main = windowOfMenu(menu);
    if (!popup || !main) return FALSE;
    QAction* before = itemAt(popup, position, flags);
    if (!before && !(flags & MF_BYPOSITION)) return FALSE;
    if (flags & MF_SEPARATOR)
        main->addItem(popup, before, 0, QString(), false);
    else
        main->addItem(popup, before, static_cast<int>(newId), qFromAnsi(text ? text : ""), (flags & (MF_GRAYED | MF_DISABLED)) != 0);
    return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT newId, LPCSTR text) {
    QMenu* popup = popupOf(menu);
    KMainWindow* main = windowOfMenu(menu);
    QAction* old = popup ? itemAt(popup, position, flags) : nullptr;
    if (!old || !main) return FALSE;
    const QList<QAction*> items = popup->actions();
    const auto at = items.indexOf(old);
    QAction* after = at + 1 < items.size() ? items[at + 1] : nullptr;
    main->removeItem(old);
    if (flags & MF_SEPARATOR)
        main->addItem(popup, after, 0, QString(), false);
    else
        main->addItem(popup, after, static_cast<int>(newId), qFromAnsi(text ? text : ""), (flags & (MF_GRAYED | MF_DISABLED)) != 0);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    QMenu* popup = popupOf(menu);
    KMainWindow* main = windowOfMenu(menu);
    QAction* a = popup ? itemAt(popup, position, flags) : nullptr;
    if (!a || !main) return FALSE;
    main->removeItem(a);
    return TRUE;
}

int EnableMenuItem(HMENU menu, UINT id, UINT flags) {
    KMainWindow* main = windowOfMenu(menu);
    QAction* a = main ? main->action(static_cast<int>(id)) : nullptr;
    if (!a) return -1;
    int previous = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
    return previous;
}

int GetMenuState(HMENU menu, UINT id, UINT) {
    KMainWindow* main = windowOfMenu(menu);
    QAction* a = main ? main->action(static_cast<int>(id)) : nullptr;
    if (!a) return -1;
    return a->isEnabled() ? MF_ENABLED : MF_GRAYED;
}

// ---- Context menus --------------------------------------------------------------

HMENU CreatePopupMenu() {
    auto* popup = new QMenu();
    popup->setProperty("contextMenu", true);
    return reinterpret_cast<HMENU>(static_cast<QObject*>(popup));
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, LPCSTR text) {
    QMenu* popup = popupOf(menu);
    if (!popup || !popup->property("contextMenu").toBool()) return FALSE;
    if (flags & MF_SEPARATOR) {
        popup->addSeparator();
        return TRUE;
    }
    // "&Neu\tEinfg": the key hint behind the tab, as the menu bar's items.
    const QString all = qFromAnsi(text ? text : "");
    const auto tab = all.indexOf(QLatin1Char('\t'));
    QAction* a = popup->addAction(tab < 0 ? all : all.left(tab));
    if (tab >= 0) a->setShortcut(QKeySequence(all.mid(tab + 1), QKeySequence::PortableText));
    a->setShortcutContext(Qt::WidgetShortcut);  // shown, not taken: the list has the keys
    a->setData(static_cast<int>(id));
    a->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
    if (flags & MF_CHECKED) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    return TRUE;
}

UINT TrackPopupMenu(HMENU menu, int x, int y, HWND owner) {
    QMenu* popup = popupOf(menu);
    if (!popup) return 0;
    if (LayerState& s = layerState(); s.standIn) {
        const int picked = s.standIn->popupMenu(*popup);
        if (picked >= 0) return static_cast<UINT>(picked);
    }
    QWidget* over = widgetOf(owner);
    const QPoint at = x < 0 || y < 0 ? QCursor::pos() : QPoint(x, y);
    if (over) popup->setParent(over->window(), popup->windowFlags());
    ++layerState().modalDepth;
    QAction* chosen = popup->exec(at);
    --layerState().modalDepth;
    return chosen ? static_cast<UINT>(chosen->data().toInt()) : 0;
}

BOOL DestroyMenu(HMENU menu) {
    QMenu* popup = popupOf(menu);
    if (!popup || !popup->property("contextMenu").toBool()) return FALSE;
    delete popup;
    return TRUE;
}

// ---- Window placement ---------------------------------------------------------

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
    QWidget* w = widgetOf(window);
    if (!w || !placement || !w->isWindow()) return FALSE;
    const QRect normal = w->isMaximized() || w->isMinimized() || w->isFullScreen() ? w->normalGeometry() : w->geometry();
    placement->flags = 0;
    placement->showCmd = w->isMaximized() ? SW_SHOWMAXIMIZED : w->isMinimized() ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = {-1, -1};
    placement->ptMaxPosition = {-1, -1};
    placement->rcNormalPosition = {normal.left(), normal.top(), normal.left() + normal.width(), normal.top() + normal.height()};
    return TRUE;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
    QWidget* w = widgetOf(window);
    if (!w || !placement || !w->isWindow()) return FALSE;
    const RECT& r = placement->rcNormalPosition;
    QRect place(r.left, r.top, std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top));
    // The screen the place lies most on, or the primary one when it lies on
    // none (a screen taken away since, a smaller desktop).
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(place);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    const bool onScreen = best != nullptr;
    if (!best) best = QGuiApplication::primaryScreen();
    if (best) {
        // The frame the window manager puts around the window counts too
        // (known once the window has been on screen, or from the desktop).
        const QMargins frame = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
        const QRect avail = best->availableGeometry().marginsRemoved(frame);
        place.setWidth(std::min(place.width(), avail.width()));
        place.setHeight(std::min(place.height(), avail.height()));
        // The whole window on the screen, its status line too: moved in as
        // far as it stands out (after a change of the screen or its scale).
        int x = place.x(), y = place.y();
        if (!onScreen) {
            x = avail.x() + (avail.width() - place.width()) / 2;
            y = avail.y() + (avail.height() - place.height()) / 2;
        }
        x = std::clamp(x, avail.left(), avail.left() + avail.width() - place.width());
        y = std::clamp(y, avail.top(), avail.top() + avail.height() - place.height());
        place.moveTo(x, y);
    }
    const bool maximize = placement->showCmd == SW_SHOWMAXIMIZED;
    if (w->isMaximized() && !maximize) w->showNormal();
    w->setGeometry(place);
    if (maximize) {
        if (w->isVisible())
            w->showMaximized();
        else
            w->setWindowState(w->windowState() | Qt::WindowMaximized);
    }
    return TRUE;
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

