// SPDX-License-Identifier: GPL-3.0-or-later
// The class library: objects, windows, dialogs, controls, the application.
#include "platform/owl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/layer.h"

namespace {
// Whether TApplication::Run is inside its message loop.  Ending a loop that
// is not running would make every later modal loop return at once.
bool messageLoopRunning = false;
}  // namespace

// ---- TWindowsObject -----------------------------------------------------------

TWindowsObject::TWindowsObject(TWindowsObject* parent) : Parent(parent) {}

TWindowsObject::~TWindowsObject() {
    // The list is moved out first because each ~TControl erases itself from its parent's
    // children_, which would upset a loop running over that same vector. With the list swapped
    // away, that erase finds an empty vector and does nothing.
    std::vector<TControl*> kids;
    kids.swap(children_);
    for (TControl* c : kids) delete c;
}

void TWindowsObject::SetupWindow() {}

BOOL TWindowsObject::CanClose() { return TRUE; }

// The first response entry with this id wins and later duplicates are not reached. DefCommandProc
// sees just the ids that no entry claims.
void TWindowsObject::command(int id, WORD notifyCode) {
    for (const Response& r : responses_) {
        if (r.id == id) {
            r.handler(notifyCode);
            return;
        }
    }
    DefCommandProc(id, notifyCode);
}

void TWindowsObject::DefCommandProc(int, WORD) {}

void TWindowsObject::WMTimer(UINT) {}

void TWindowsObject::WMMenuSelect(UINT) {}

TControl* TWindowsObject::childWithId(int id) const {
    for (TControl* c : children_)
        if (c->Id == id) return c;
    return nullptr;
}

// The object must have been made with new, and a caller may not touch it after this returns.
// TDialog::CloseWindow takes this way for modeless dialogs.
void TWindowsObject::ShutDownWindow() { delete this; }

// ---- TWindow ------------------------------------------------------------------

TWindow::TWindow(TWindowsObject* parent, LPCSTR title)
    : TWindowsObject(parent), Title(title ? title : "") {}

TWindow::~TWindow() {
    if (auto* w = static_cast<KMainWindow*>(widgetOf(HWindow))) {
        // The widget outlives this object, since deleteLater waits for the event loop. Its back
        // pointer is therefore cut before hide(), so that later events find no owner instead of a
        // destroyed one.
        w->owner = nullptr;
        w->hide();
        w->deleteLater();
    }
    HWindow = nullptr;
    TApplication* app = GetApplicationObject();
    // Clearing MainWindow here keeps ~TApplication from deleting the same window a second time
    // when the window went first.
    if (app && app->MainWindow == this) {
        // The main window is gone: the message loop ends with the status.
        app->MainWindow = nullptr;
        // The status makes a round trip: with Status 3, exit(3) makes exec() return 3, and Run
        // stores that 3 in Status again.
        if (messageLoopRunning) QCoreApplication::exit(app->Status);
    }
}

void TWindow::AssignMenu(LPCSTR name) { menuName_ = name ? name : ""; }

LPCSTR TWindow::GetClassName() { return "OWLWindow"; }

void TWindow::GetWindowClass(WNDCLASS& wndClass) {
    wndClass.lpszClassName = GetClassName();
    wndClass.hIcon = nullptr;
}

// A second call is harmless, as an existing handle returns TRUE at once. HWindow is set only after
// the menu was found, so a failed call leaves the object without a handle.
BOOL TWindow::Create() {
    ensureQtApplication();
    if (HWindow) return TRUE;
    auto* w = new KMainWindow(this);
    WNDCLASS wc;
    GetWindowClass(wc);
    // An override of GetWindowClass may leave the class name null; GetClassName then fills in.
    w->setObjectName(QString::fromLatin1(wc.lpszClassName ? wc.lpszClassName : GetClassName()));
    if (wc.hIcon) w->setIconPictures(reinterpret_cast<const IconTemplate*>(wc.hIcon));
    if (!menuName_.empty()) {
        const MenuTemplate* m = findMenuTemplate(menuName_.c_str());
        if (!m) {
            delete w;
            return FALSE;
        }
        w->buildMenu(*m);
    }
    w->setWindowTitle(qFromAnsi(Title));
    // The handle must be in place before the controls are made and SetupWindow runs, since code
    // there reaches the window through HWindow. Showing comes last, so the window appears already
    // filled.
    HWindow = handleOf(w);
    // The window's own controls (a list, a status bar) fill its client area.
    for (TControl* c : children()) createWindowControl(w, c);
    SetupWindow();
    w->show();
    return TRUE;
}

void TWindow::DefCommandProc(int id, WORD) {
    if (id == CM_EXIT) {
        if (QWidget* w = widgetOf(HWindow)) w->close();
    }
}

// ---- TDialog ------------------------------------------------------------------

TDialog::TDialog(TWindowsObject* parent, int resourceId)
    : TWindowsObject(parent), ResourceId(resourceId) {}

TDialog::~TDialog() {
    if (auto* d = static_cast<KDialog*>(widgetOf(HWindow))) {
        d->owner = nullptr;
        d->hide();
        d->deleteLater();
    }
    HWindow = nullptr;
}

// This moves the buffer's contents into the controls. An override that doesn't call it leaves them
// at their initial state.
void TDialog::SetupWindow() { TransferData(TF_SETDATA); }

// The buffer is walked in the order the controls were constructed, because TControl's constructor
// appends to the parent's list. Each transferring control advances the pointer by the size it
// returns, with no padding: a TEdit with TextLen 21 takes bytes 0 to 20 and a check box after it
// starts at byte 21. The caller's structure must match this order and packing exactly.
void TDialog::TransferData(WORD direction) {
    if (!TransferBuffer) return;
    auto* p = static_cast<char*>(TransferBuffer);
    for (TControl* c : children())
        if (c->transfers()) p += c->Transfer(p, direction);
}

void TDialog::Ok() {
    // The controls are read before closing, because closing a modeless dialog destroys this object
    // and its controls. Cancel skips this step, so the buffer keeps its old values.
    TransferData(TF_GETDATA);
    CloseWindow(IDOK);
}

void TDialog::Cancel() { CloseWindow(IDCANCEL); }

// For a modal dialog, done() only ends the exec() in ExecDialog, which then deletes the object. A
// modeless one is deleted right here and the result is dropped, so nothing may use the dialog
// after this call.
void TDialog::CloseWindow(int result) {
    auto* d = static_cast<KDialog*>(widgetOf(HWindow));
    if (modal_) {
        if (d) d->done(result);
    } else {
        ShutDownWindow();
    }
}

void TWindowsObject::WMDropFiles(HDROP) {}

void TDialog::DefCommandProc(int id, WORD) {
    if (id == IDOK) {
        Ok();
    } else if (id == IDCANCEL) {
        Cancel();
    } else if (id == IDHELP) {
        // The manual at the place that names this dialog by its title.
        TApplication* app = GetApplicationObject();
        char title[256];
        GetWindowText(HWindow, title, sizeof title);
        // The tests run left to right, so WinHelp is tried only with an application and a help
        // file. If either is missing, or WinHelp reports failure, the user hears a beep.
        if (!app || app->HelpFile.empty() || !WinHelp(HWindow, app->HelpFile.c_str(), HELP_PARTIALKEY, title))
            MessageBeep(0);
    }
}

// ---- Controls -------------------------------------------------------------------

TControl::TControl(TWindowsObject* parent, int resourceId)
    : TWindowsObject(parent), Id(resourceId) {
    // Joining the list hands ownership to the parent, whose destructor deletes its children, so a
    // control with a parent must be created with new. The position in the list also fixes its
    // place in the transfer buffer.
    if (parent) parent->children_.push_back(this);
}

TControl::~TControl() {
    if (Parent) {
        auto& kids = Parent->children_;
        // Erasing a control that is no longer in the list has no effect, which is the case while
        // the parent's own destructor is deleting it.
        kids.erase(std::remove(kids.begin(), kids.end(), this), kids.end());
    }
}

void TControl::SetAccessibleName(LPCSTR name) {
    if (QWidget* w = widgetOf(HWindow)) w->setAccessibleName(qFromAnsi(name ? name : ""));
}

// A size of 0 means that the control takes no room in the transfer buffer, so the next control
// uses the same position.
WORD TControl::Transfer(void*, WORD) { return 0; }

TStatic::TStatic(TWindowsObject* parent, int resourceId, WORD textLen)
    : TControl(parent, resourceId), TextLen(textLen) {}

void TStatic::SetText(LPCSTR text) { SetWindowText(HWindow, text); }

int TStatic::GetText(LPSTR buffer, int size) { return GetWindowText(HWindow, buffer, size); }

// The field is TextLen bytes wide whatever the text's length, and that width is returned for any
// direction, so the controls that follow keep their offsets.
WORD TStatic::Transfer(void* buffer, WORD direction) {
    char* field = static_cast<char*>(buffer);
    if (direction == TF_GETDATA) {
        // The text and its NUL at the start of the field; the rest stays.
        std::vector<char> text(TextLen);
        int n = GetText(text.data(), TextLen);
        // With TextLen 10 and the text "abc", n is 3 and four bytes are written; the last six
        // bytes of the field keep their contents.
        std::memcpy(field, text.data(), static_cast<std::size_t>(n) + 1);
    } else if (direction == TF_SETDATA) {
        // The scan is bounded by TextLen, so a field filled to its last byte without a NUL is not
        // read beyond its end. The std::string then supplies the missing NUL.
        std::size_t n = 0;
        while (n < TextLen && field[n] != '\0') ++n;
        std::string text(field, n);
        SetText(text.c_str());
    }
    return TextLen;
}

TEdit::TEdit(TWindowsObject* parent, int resourceId, WORD textLen)
    : TStatic(parent, resourceId, textLen) {
    EnableTransfer();
}

void TEdit::attached() {
    QWidget* w = widgetOf(HWindow);
    // One place of the field is kept for the NUL: TextLen 21 allows 20 characters. QLineEdit
    // enforces this itself; other widgets, such as a multi-line edit, get the limit only as a
    // property.
    int limit = TextLen > 0 ? TextLen - 1 : 0;
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setMaxLength(std::max(limit, 0));
    if (w) w->setProperty("kartolinLimit", limit);
}

TButton::TButton(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

TGroupBox::TGroupBox(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

TCheckBox::TCheckBox(TWindowsObject* parent, int resourceId, TGroupBox* group)
    : TControl(parent, resourceId), Group(group) {
    EnableTransfer();
}

void TCheckBox::SetCheck(WORD state) {
    if (auto* b = qobject_cast<QAbstractButton*>(widgetOf(HWindow))) b->setChecked(state == 1);
}

WORD TCheckBox::GetCheck() {
    auto* b = qobject_cast<QAbstractButton*>(widgetOf(HWindow));
    return b && b->isChecked() ? 1 : 0;
}

// The value is copied with memcpy because a preceding text field of odd length can leave the
// buffer position unaligned for a WORD. On the way in, only 1 checks the box; a 2 in the buffer
// unchecks it and reads back as 0.
WORD TCheckBox::Transfer(void* buffer, WORD direction) {
    WORD value;
    if (direction == TF_GETDATA) {
        value = GetCheck();
        std::memcpy(buffer, &value, sizeof value);
    } else if (direction == TF_SETDATA) {
        std::memcpy(&value, buffer, sizeof value);
        SetCheck(value == 1 ? 1 : 0);
    }
    return sizeof(WORD);
}

// Transfer is switched on by the TCheckBox constructor, so each radio button of a group takes a
// WORD of its own in the buffer.
TRadioButton::TRadioButton(TWindowsObject* parent, int resourceId, TGroupBox* group)
    : TCheckBox(parent, resourceId, group) {}

TListBox::TListBox(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

// A widget of another kind gives null, which the list methods answer with -1, 0 or an empty
// string.
static QListWidget* listOf(HWND h) { return qobject_cast<QListWidget*>(widgetOf(h)); }

int TListBox::AddString(LPCSTR text) {
    QListWidget* l = listOf(HWindow);
    if (!l) return -1;
    auto* item = new QListWidgetItem(qFromAnsi(text ? text : ""));
    l->addItem(item);
    // The row is asked for after the insertion because a sorting list may place the item elsewhere
    // than at the end.
    return l->row(item);
}

int TListBox::GetSelIndex() {
    QListWidget* l = listOf(HWindow);
    if (!l) return -1;
    // The selection is asked for, not the current row, since Qt can keep a current row after
    // clearSelection() when nothing is selected.
    auto sel = l->selectedItems();
    return sel.isEmpty() ? -1 : l->row(sel.first());
}

int TListBox::SetSelIndex(int index) {
    QListWidget* l = listOf(HWindow);
    // With three entries, -1 to 2 are accepted. A result of -1 is ambiguous: it is returned both
    // for a cleared selection and for a refused index.
    if (!l || index < -1 || index >= l->count()) return -1;
    QSignalBlocker block(l);  // a program's own selection sends no notification
    if (index < 0)
        l->clearSelection();
    else
        l->setCurrentRow(index);
    return index;
}

void TListBox::ClearList() {
    if (QListWidget* l = listOf(HWindow)) {
        QSignalBlocker block(l);
        l->clear();
    }
}

int TListBox::GetCount() {
    QListWidget* l = listOf(HWindow);
    return l ? l->count() : 0;
}

std::string TListBox::GetString(int index) {
    QListWidget* l = listOf(HWindow);
    // A bad index and an entry without text both give an empty string; compare with GetCount to
    // tell them apart.
    if (!l || index < 0 || index >= l->count()) return {};
    return ansiFromQ(l->item(index)->text());
}

// ---- TApplication ---------------------------------------------------------------

namespace {

// The first application constructed takes this place and keeps it until its destructor runs; later
// ones don't replace it.
TApplication* currentApplication = nullptr;
QObject* keyFilter = nullptr;

// Offers every key press to the application before it is delivered, as the
// message loop does.
class KeyFilter : public QObject {
public:
    explicit KeyFilter(TApplication* app) : app_(app) {}

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        // Qt sends a key press to the QWindow before it reaches a widget. Passing over non-widgets
        // avoids offering the key at that stage and makes the casts to QWidget below valid.
        if (e->type() != QEvent::KeyPress || !target->isWidgetType()) return false;
        // Modal loops and a job's own message pump see no accelerators.
        if (layerState().modalDepth > 0 || layerState().pumpDepth > 0) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        // A key held down triggers its command once; the repeats go straight on to the widget.
        if (key->isAutoRepeat()) return false;
        // F10 reaches the menu bar, as the desktop's keys do in every
        // main window.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier)
            if (auto* main = dynamic_cast<KMainWindow*>(static_cast<QWidget*>(target)->window())) {
                main->activateMenuBar();
                return true;
            }
        // The message only borrows Qt's event, so ProcessAppMsg must not keep the pointer after it
        // returns. A TRUE result stops the event from reaching the widget.
        MSG msg{handleOf(static_cast<QWidget*>(target)), e};
        return app_->ProcessAppMsg(&msg) != FALSE;
    }

private:
    TApplication* app_;
};

}  // namespace

void ensureQtApplication() {
    if (QApplication::instance()) return;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // DISPLAY ":0.0" is cut to "0" and checked as /tmp/.X11-unix/X0. A value with a host name
    // before the colon is taken as reachable without a test.
    bool noX = !display || !*display;
    if (!noX && display[0] == ':') {
        // A local display without its socket cannot be reached.
        std::string number(display + 1);
        number = number.substr(0, number.find('.'));
        noX = !std::filesystem::exists("/tmp/.X11-unix/X" + number);
    }
    // This is checked before QApplication is constructed, because Qt aborts the process when it
    // can't load a platform plugin. Setting QT_QPA_PLATFORM skips the check, so a run without a
    // display stays possible.
    if ((!platform || !*platform) && noX && (!wayland || !*wayland)) {
        std::fputs(
            "Kartolin: Es ist keine grafische Oberfl\xC3\xA4" "che erreichbar (DISPLAY und "
            "WAYLAND_DISPLAY nennen keine erreichbare Anzeige).\nKartolin braucht einen Desktop; "
            "auf einem Rechner ohne Bildschirm starten Sie es mit xvfb-run.\n",
            stderr);
        std::exit(1);
    }
    // QApplication keeps references to argc and argv for as long as it lives, so they must be
    // static and not locals.
    static int argc = 1;
    static char name[] = "kartolin";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    app->setApplicationName(QStringLiteral("kartolin"));
    // The desktop entry's name: the desktop matches the window to its menu entry.
    app->setDesktopFileName(QStringLiteral("de.kartolin.kartolin"));
}

TApplication* GetApplicationObject() {
    if (currentApplication) return currentApplication;
    // Parts of the program used without an application of their own (as in
    // tests) get a plain one, which never becomes the current application.
    static TApplication* fallback = [] {
        auto* app = new TApplication("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
        // The constructor has just claimed the empty place for the fallback. This undoes it, so
        // that a real application constructed later can still become the current one.
        currentApplication = nullptr;
        return app;
    }();
    return fallback;
}

TApplication::TApplication(LPCSTR name, HINSTANCE instance, HINSTANCE prevInstance, LPSTR,
                           int cmdShow)
    : Name(name ? name : ""), hInstance(instance), hPrevInstance(prevInstance), nCmdShow(cmdShow) {
    if (!currentApplication) currentApplication = this;
}

TApplication::~TApplication() {
    // The key filter holds a pointer to this application and must go before it does.
    if (currentApplication == this && keyFilter) {
        delete keyFilter;
        keyFilter = nullptr;
    }
    // This has to happen while currentApplication still points here: ~TWindow looks up the
    // application through GetApplicationObject and would otherwise get the fallback.
    delete MainWindow;
    MainWindow = nullptr;
    if (currentApplication == this) currentApplication = nullptr;
}

void TApplication::InitApplication() {}

void TApplication::InitMainWindow() { MainWindow = new TWindow(nullptr, Name.c_str()); }

void TApplication::InitInstance() {
    ensureQtApplication();
    // What Qt itself draws (an edit's context menu, say) speaks German too.
    if (currentApplication == this) loadToolkitTranslations();
    InitMainWindow();
    if (!MainWindow || !MainWindow->Create()) {
        std::fputs("Kartolin: Das Hauptfenster konnte nicht erzeugt werden.\n", stderr);
        // A nonzero Status is the signal to Run not to enter the message loop.
        Status = 1;
        return;
    }
    if (currentApplication == this && !keyFilter) {
        keyFilter = new KeyFilter(this);
        qApp->installEventFilter(keyFilter);
    }
}

// For a key offered by KeyFilter, IsDialogMessage sees an event that the pump did not take and
// returns FALSE, so the key reaches the dialog by Qt's ordinary delivery.
BOOL TApplication::ProcessAppMsg(MSG* msg) {
    HWND modeless = activeModelessDialog();
    return modeless && IsDialogMessage(modeless, msg);
}

void TApplication::Run() {
    ensureQtApplication();
    if (!hPrevInstance) InitApplication();
    InitInstance();
    if (Status != 0 || !MainWindow) return;
    messageLoopRunning = true;
    Status = QApplication::exec();
    messageLoopRunning = false;
}

HWND TApplication::activeModelessDialog() const {
    QWidget* active = QApplication::activeWindow();
    auto* d = dynamic_cast<KDialog*>(active);
    // The owner is tested because a dialog's widget can outlive its TDialog until deleteLater
    // takes effect.
    if (d && d->owner && !d->owner->isModal()) return handleOf(d);
    return nullptr;
}

// The object is consumed on every path, so the caller may not use it afterwards; entered data
// comes back through the TransferBuffer. The result is -1 when no dialog could be made.
int TApplication::ExecDialog(TWindowsObject* object) {
    auto* dialog = dynamic_cast<TDialog*>(object);
    if (!dialog) {
        delete object;
        return -1;
    }
    // The mode is set before the window is built, so a CloseWindow call from then on ends the
    // dialog through done() instead of deleting it.
    dialog->modal_ = true;
    KDialog* w = createDialogWindow(dialog);
    if (!w) {
        delete dialog;
        return -1;
    }
    LayerState& s = layerState();
    if (s.standIn) {
        s.standIn->dialogMade(*dialog);
        s.standIn->modalDialogStarts(*dialog, *w);
    }
    // A counter rather than a flag, since dialogs can nest: KeyFilter stays quiet until the
    // outermost one has ended.
    ++s.modalDepth;
    int result = w->exec();
    --s.modalDepth;
    delete dialog;
    // Any other code, such as the 0 of QDialog's reject(), counts as cancelled, so -1 stays
    // reserved for a dialog that was never made.
    return result == IDOK || result == IDCANCEL ? result : IDCANCEL;
}

namespace {

// A window shown just before long work that takes no messages: it must be
// on the screen and painted before the work starts.  The window manager
// maps it in its own time, so this waits (a second at most) until the
// window is exposed, then paints it there and waits until the display has
// it.  Input waits until the work is done.
void showBeforeWork(QWidget* w) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QWindow* window = w->windowHandle();
        if (window && window->isExposed()) break;
        // A window that is still not exposed is left unpainted, and the work goes ahead without
        // it.
        if (waited.elapsed() > 1000) return;
        QThread::msleep(2);
    }
    w->repaint();
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// On success the object comes back alive and, unlike with ExecDialog, its window is still open. On
// failure it has been deleted and the result is null, so the caller must go on with the returned
// pointer and not its own.
TWindowsObject* TApplication::MakeWindow(TWindowsObject* object) {
    if (auto* dialog = dynamic_cast<TDialog*>(object)) {
        dialog->modal_ = false;
        KDialog* w = createDialogWindow(dialog);
        if (!w) {
            delete dialog;
            return nullptr;
        }
        if (UserStandIn* standIn = layerState().standIn) standIn->dialogMade(*dialog);
        // Without DS_VISIBLE the dialog is created but stays hidden until someone shows it.
        if (w->tmpl.style & DS_VISIBLE) {
            w->show();
            showBeforeWork(w);
        }
        return dialog;
    }
    if (auto* window = dynamic_cast<TWindow*>(object)) {
        if (window->Create()) return window;
    }
    // Reached when Create failed or the object is neither a dialog nor a window.
    delete object;
    return nullptr;
}

// ---- Icons and accelerators ------------------------------------------------------

HICON LoadIcon(HINSTANCE, LPCSTR name) {
    // The handle is the address of the constant template itself, which TWindow::Create casts back.
    // The const_cast only satisfies the handle type; nothing may write through it.
    return reinterpret_cast<HICON>(const_cast<IconTemplate*>(findIconTemplate(name)));
}

HACCEL LoadAccelerators(HINSTANCE, LPCSTR name) {
    return reinterpret_cast<HACCEL>(
        const_cast<AcceleratorTableTemplate*>(findAcceleratorTemplate(name)));
}

// TRUE means that the key is used up, even where no command ran; FALSE lets it go on to the
// widget.
BOOL TranslateAccelerator(HWND window, HACCEL table, MSG* msg) {
    if (!table || !msg || !msg->event) return FALSE;
    auto* e = static_cast<QEvent*>(msg->event);
    if (e->type() != QEvent::KeyPress) return FALSE;
    auto* key = static_cast<QKeyEvent*>(e);
    const auto* t = reinterpret_cast<const AcceleratorTableTemplate*>(table);
    bool alt = key->modifiers() & Qt::AltModifier;
    bool other = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier);
    for (const AcceleratorTemplate& a : t->keys) {
        // The last branch takes whatever is not F1 to F3 as F4, so a further virtual key needs a
        // case of its own here.
        int qtKey = a.key == VirtualKey::F1   ? Qt::Key_F1
                    : a.key == VirtualKey::F2 ? Qt::Key_F2
                    : a.key == VirtualKey::F3 ? Qt::Key_F3
                                              : Qt::Key_F4;
        // Alt must match the table entry exactly, while Ctrl, Shift or Meta rules out a match: for
        // an entry F3 without Alt, plain F3 fits, but Alt+F3 and Shift+F3 don't.
        if (key->key() != qtKey || alt != a.alt || other) continue;
        auto* main = dynamic_cast<KMainWindow*>(widgetOf(window));
        if (!main || !main->owner) return FALSE;
        // A key whose menu item is grayed is dropped.
        int state = GetMenuState(GetMenu(window), static_cast<UINT>(a.command), MF_BYCOMMAND);
        if (state == MF_GRAYED) return TRUE;
        // The code 1 is what Windows passes for a command that comes from an accelerator, so a
        // handler can tell it from a menu choice.
        main->owner->command(a.command, 1);
        return TRUE;
    }
    return FALSE;
}
