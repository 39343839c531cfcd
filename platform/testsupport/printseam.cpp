// SPDX-License-Identifier: GPL-3.0-or-later
// The recording printer and queued input for tests.
#include "platform/printseam.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <sstream>

#include "base/ansi.h"
#include "platform/layer.h"
#include "platform/printer_dc.h"

namespace printseam {

namespace {

struct Recorder {
    bool installed = false;
    Metrics metrics;
    std::vector<Call> calls;
    std::vector<CreateCall> creations;
    int deletions = 0;
    struct Failure {
        int code, result, occurrence;
    };
    std::vector<Failure> failures;
    std::function<void(const Call&)> hook;
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

void record(Call c) {
    Recorder& r = recorder();
    r.calls.push_back(std::move(c));
    if (r.hook) {
        auto hook = r.hook;  // the hook may replace itself
        hook(r.calls.back());
    }
}

// Told as it is written: Failure() << "text " << value;
class Failure {
public:
    template <class T>
    Failure& operator<<(const T& part) {
        text_ << part;
        return *this;
    }
    ~Failure() { testseam::reportFailure(text_.str()); }

private:
    std::ostringstream text_;
};

const char* escapeName(int code) {
    switch (code) {
        case STARTDOC: return "STARTDOC";
        case NEWFRAME: return "NEWFRAME";
        case ENDDOC: return "ENDDOC";
        case ABORTDOC: return "ABORTDOC";
        default: return "an unknown escape";
    }
}

// A recording printer that also watches the order a printer expects: a
// document is started first; pages end and lines are drawn only inside it;
// after a page end that failed only the abort may follow; a document is
// ended or aborted once, and is not left open when its device context goes.
class RecordingDC : public DeviceContext {
public:
    explicit RecordingDC(const Metrics& m) : m_(m) {}
    ~RecordingDC() override {
        ++recorder().deletions;
        if (state_ == State::InDocument || state_ == State::PageFailed)
            Failure() << "the recording printer was deleted inside a document that was never ended";
    }

    int escape(int code, int count, const char* data) override {
        Call c;
        c.kind = Kind::Escape;
        c.escape = code;
        if (code == STARTDOC && data) c.text.assign(data, static_cast<std::size_t>(std::max(count, 0)));
        int result = 1;
        auto& failures = recorder().failures;
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (it->code == code && --it->occurrence == 0) {
                result = it->result;
                failures.erase(it);
                break;
            }
        }
        checkOrder(code, result);
        record(std::move(c));
        return result;
    }

    void textMetrics(TEXTMETRIC& tm) override {
        tm = TEXTMETRIC{};
        tm.tmHeight = static_cast<std::int16_t>(m_.height);
        tm.tmAscent = static_cast<std::int16_t>(m_.height * 4 / 5);
        tm.tmDescent = static_cast<std::int16_t>(m_.height - tm.tmAscent);
        tm.tmExternalLeading = static_cast<std::int16_t>(m_.externalLeading);
        tm.tmAveCharWidth = static_cast<std::int16_t>(m_.avgCharWidth);
        tm.tmMaxCharWidth = static_cast<std::int16_t>(m_.avgCharWidth);
    }

    int deviceCaps(int index) override {
        if (index == HORZRES) return m_.printableWidth;
        if (index == VERTRES) return m_.pageHeight;
        return 0;
    }

    bool textOut(int x, int y, const char* text, int count) override {
        if (state_ != State::InDocument)
            Failure() << "the recording printer got a line outside a document: \""
                          << utf8FromAnsi(std::string(text ? text : "", text && count > 0 ? count : 0)) << "\"";
        Call c;
        c.kind = Kind::TextOut;
        c.x = x;
        c.y = y;
        if (text && count > 0) c.text.assign(text, static_cast<std::size_t>(count));
        record(std::move(c));
        return true;
    }

private:
    enum class State { Idle, InDocument, PageFailed, Ended };

    void checkOrder(int code, int result) {
        const char* name = escapeName(code);
        switch (code) {
            case STARTDOC:
                if (state_ == State::InDocument || state_ == State::PageFailed)
                    Failure() << "the recording printer got STARTDOC inside a document";
                state_ = result > 0 ? State::InDocument : State::Ended;
                return;
            case NEWFRAME:
                if (state_ != State::InDocument)
                    Failure() << "the recording printer got " << name << " outside a document";
                else if (result < 0)
                    state_ = State::PageFailed;
                return;
            case ENDDOC:
                if (state_ != State::InDocument)
                    Failure() << "the recording printer got " << name
                                  << (state_ == State::PageFailed ? " after a failed page end" : " outside a document");
                state_ = State::Ended;
                return;
            case ABORTDOC:
                if (state_ != State::InDocument && state_ != State::PageFailed)
                    Failure() << "the recording printer got " << name << " outside a document";
                state_ = State::Ended;
                return;
            default:
                Failure() << "the recording printer got the escape " << code;
        }
    }

    Metrics m_;
    State state_ = State::Idle;
};

Qt::Key qtKey(testseam::Key key, Qt::KeyboardModifiers& mods) {
    using K = testseam::Key;
    mods = Qt::NoModifier;
    switch (key) {
    case K::Enter: return Qt::Key_Return;
    case K::CtrlEnter: mods = Qt::ControlModifier; return Qt::Key_Return;
    case K::Escape: return Qt::Key_Escape;
    case K::Tab: return Qt::Key_Tab;
    case K::ShiftTab: mods = Qt::ShiftModifier; return Qt::Key_Backtab;
    case K::Backspace: return Qt::Key_Backspace;
    case K::Home: return Qt::Key_Home;
    case K::End: return Qt::Key_End;
    case K::Down: return Qt::Key_Down;
    case K::Up: return Qt::Key_Up;
    case K::AltF4: mods = Qt::AltModifier; return Qt::Key_F4;
    case K::F2: return Qt::Key_F2;
    case K::F3: return Qt::Key_F3;
    case K::PageUp: return Qt::Key_PageUp;
    case K::PageDown: return Qt::Key_PageDown;
    case K::CtrlHome: mods = Qt::ControlModifier; return Qt::Key_Home;
    case K::CtrlEnd: mods = Qt::ControlModifier; return Qt::Key_End;
    case K::F1: return Qt::Key_F1;
    case K::F10: return Qt::Key_F10;
    case K::AltDown:
    case K::AltUp: mods = Qt::AltModifier; return Qt::Key_Alt;
    case K::Left: return Qt::Key_Left;
    case K::Right: return Qt::Key_Right;
    case K::CtrlF: mods = Qt::ControlModifier; return Qt::Key_F;
    case K::CtrlA: mods = Qt::ControlModifier; return Qt::Key_A;
    case K::CtrlC: mods = Qt::ControlModifier; return Qt::Key_C;
    case K::CtrlZ: mods = Qt::ControlModifier; return Qt::Key_Z;
    case K::Delete: return Qt::Key_Delete;
    case K::Insert: return Qt::Key_Insert;
    case K::ShiftDown: mods = Qt::ShiftModifier; return Qt::Key_Down;
    }
    return Qt::Key_unknown;
}

}  // namespace

std::string Call::utf8() const { return utf8FromAnsi(text); }

void install(const Metrics& metrics) {
    Recorder& r = recorder();
    r.metrics = metrics;
    reset();
    if (r.installed) return;
    r.installed = true;
    setExtraDriver([](const std::string& driver, const std::string&, const std::string&) -> DeviceContext* {
        if (QString::fromStdString(driver).compare(QLatin1String("RECORD"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new RecordingDC(recorder().metrics);
    });
    setCreateObserver([](const std::string& driver, const std::string& device, const std::string& port,
                         bool made) { recorder().creations.push_back({driver, device, port, made}); });
}

void reset() {
    Recorder& r = recorder();
    r.calls.clear();
    r.creations.clear();
    r.deletions = 0;
    r.failures.clear();
    r.hook = nullptr;
}

const std::vector<Call>& calls() { return recorder().calls; }

std::vector<Call> textOuts() {
    std::vector<Call> out;
    for (const Call& c : recorder().calls)
        if (c.kind == Kind::TextOut) out.push_back(c);
    return out;
}

std::vector<int> escapes() {
    std::vector<int> out;
    for (const Call& c : recorder().calls)
        if (c.kind == Kind::Escape) out.push_back(c.escape);
    return out;
}

const std::vector<CreateCall>& creations() { return recorder().creations; }
int deletions() { return recorder().deletions; }

void failNextEscape(int code, int result) { failEscape(code, result, 1); }

void failEscape(int code, int result, int occurrence) {
    recorder().failures.push_back({code, result, std::max(occurrence, 1)});
}
void onCall(std::function<void(const Call&)> hook) { recorder().hook = std::move(hook); }

void postClick(HWND control) {
    QWidget* w = widgetOf(control);
    if (!w) return;
    // Near the left edge: on a check box that is its box, on a button its face.
    QPointF local(4, w->height() / 2.0);
    QPointF global = w->mapToGlobal(local);
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                                   Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                   Qt::NoButton, Qt::NoModifier));
}

void postKey(HWND window, testseam::Key key) {
    QWidget* w = widgetOf(window);
    if (!w) return;
    Qt::KeyboardModifiers mods;
    Qt::Key k = qtKey(key, mods);
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, k, mods));
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, k, mods));
}

}  // namespace printseam
