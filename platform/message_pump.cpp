// SPDX-License-Identifier: GPL-3.0-or-later
// The message pump a running job uses: only one window's input is taken.
//
// PeekMessage lets Qt deliver what is waiting, but holds back every input
// event (keys, mouse, close requests).  Those for the filter window become
// messages that IsDialogMessage or DispatchMessage deliver; those for any
// other window are kept and given back to Qt's queue once the filter window
// is gone, so nothing the user did elsewhere is acted on meanwhile, and
// nothing is lost.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <deque>
#include <memory>
#include <vector>

#include "platform/layer.h"
#include "platform/winapi.h"

namespace {

struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};

bool isInput(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::Close:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

// The top-level widget an event's receiver belongs to, or null.
QWidget* topLevelOf(QObject* o) {
    if (auto* w = qobject_cast<QWidget*>(o)) return w->window();
    if (auto* win = qobject_cast<QWindow*>(o)) {
        for (QWidget* tl : QApplication::topLevelWidgets())
            if (tl->windowHandle() == win) return tl;
    }
    return nullptr;
}

class Pump : public QObject {
public:
    QPointer<QWidget> filter;
    std::deque<Held> waiting;  // the filter window's input, as messages
    std::vector<Held> elsewhere;  // other windows' input, until the job is over
    Held current;              // the message last handed out
    bool delivering = false;
    std::vector<QPointer<QWidget>> watched;

    bool eventFilter(QObject* o, QEvent* e) override {
        if (delivering) return false;
        if (e->type() == QEvent::ShortcutOverride) {
            // No shortcut fires while the job runs; the key itself comes
            // through as a message.
            e->accept();
            return true;
        }
        if (!isInput(e->type())) return false;
        QWidget* tl = topLevelOf(o);
        if (!tl && !qobject_cast<QWindow*>(o)) return false;
        std::unique_ptr<QEvent> copy(e->clone());
        if (filter && tl == filter.data()) {
            waiting.push_back({o, std::move(copy)});
        } else {
            elsewhere.push_back({o, std::move(copy)});
            watch(filter);
        }
        return true;
    }

    // Once the filter window is hidden or gone, the held input goes back
    // to Qt.
    void watch(QWidget* w) {
        if (!w) return;
        for (const auto& p : watched)
            if (p == w) return;
        watched.emplace_back(w);
        w->installEventFilter(&releaser);
        QObject::connect(w, &QObject::destroyed, this, [this] { release(); });
    }

    struct Releaser : QObject {
        Pump* pump = nullptr;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide) pump->release();
            return false;
        }
    } releaser;

    Pump() { releaser.pump = this; }

    void release() {
        std::vector<Held> held = std::move(elsewhere);
        elsewhere.clear();
        waiting.clear();
        for (Held& h : held)
            if (h.receiver) QCoreApplication::postEvent(h.receiver, h.event.release());
    }

    void deliver(Held& h) {
        if (!h.receiver || !h.event) return;
        delivering = true;
        ++layerState().pumpDepth;
        QCoreApplication::sendEvent(h.receiver, h.event.get());
        --layerState().pumpDepth;
        delivering = false;
        h.event.reset();
    }
};

Pump& pump() {
    static Pump* p = [] {
        ensureQtApplication();
        auto* made = new Pump;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *p;
}

}  // namespace

BOOL PeekMessage(MSG* msg, HWND filter, UINT, UINT, UINT flags) {
    if (!msg) return FALSE;
    Pump& p = pump();
    QWidget* window = widgetOf(filter);
    if (window) window = window->window();
    if (!window) {
        // No window to take messages from: let Qt deliver what is waiting.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return FALSE;
    }
    if (p.waiting.empty() || p.filter != window) {
        if (p.filter != window) p.waiting.clear();
        p.filter = window;
        QCoreApplication::instance()->installEventFilter(&p);
        ++layerState().pumpDepth;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        --layerState().pumpDepth;
        QCoreApplication::instance()->removeEventFilter(&p);
    }
    while (!p.waiting.empty() && !p.waiting.front().receiver) p.waiting.pop_front();
    if (p.waiting.empty()) return FALSE;
    Held& next = p.waiting.front();
    QWidget* target = qobject_cast<QWidget*>(next.receiver.data());
    msg->hwnd = handleOf(target ? target : topLevelOf(next.receiver));
    if (flags & PM_REMOVE) {
        p.current = std::move(next);
        p.waiting.pop_front();
        msg->event = p.current.event.get();
    } else {
        msg->event = next.event.get();
    }
    return TRUE;
}

BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    if (!msg || !msg->event) return FALSE;
    // Only a message taken by PeekMessage is the pump's to deliver; any
    // other goes on its ordinary way.
    if (pump().current.event.get() != msg->event) return FALSE;
    QWidget* d = widgetOf(dialog);
    QWidget* target = widgetOf(msg->hwnd);
    if (!d || !target || target->window() != d->window()) return FALSE;
    DispatchMessage(msg);
    return TRUE;
}

BOOL TranslateMessage(const MSG*) {
    // Qt turns keys into text itself.
    return FALSE;
}

LONG DispatchMessage(const MSG* msg) {
    if (!msg || !msg->event) return 0;
    Pump& p = pump();
    if (p.current.event.get() != msg->event) return 0;
    p.deliver(p.current);
    return 0;
}
