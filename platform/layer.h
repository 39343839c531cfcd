// Inside the layer only: its state, and the Qt windows behind the class
// library's objects.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <deque>
#include <map>
#include <vector>

#include "platform/ansi.h"
#include "platform/owl.h"
#include "platform/qt_internal.h"
#include "platform/resource.h"
#include "platform/testseam.h"

struct LayerState {
    // Scripted mode: tests answer message boxes and dialogs.
    bool scripted = false;
    std::deque<int> messageBoxAnswers;
    std::vector<testseam::MessageBoxCall> messageBoxes;
    int beeps = 0;
    std::map<int, std::deque<testseam::DialogScript>> dialogScripts;
    std::vector<int> unscripted;
    std::vector<int> shown;
    int modalDepth = 0;
    // While a job pumps its status window's messages, the application's own
    // key handling (accelerators) stays out.
    int pumpDepth = 0;
};
LayerState& layerState();

// Makes sure a QApplication exists (the program's own, or a test's).
void ensureQtApplication();

// The object behind a widget made by the layer, or null.
TWindowsObject* objectOf(QWidget* w);
void setObjectOf(QWidget* w, TWindowsObject* object);

// The dialog window of a TDialog.
class KDialog : public QDialog {
public:
    KDialog(TDialog* owner, const DialogTemplate& t, QWidget* parent);
    TDialog* owner;
    const DialogTemplate& tmpl;
    QWidget* control(int id) const;
    void addControl(int id, QWidget* w) { controls_[id] = w; }
    void reject() override;  // Escape and the close box: the Cancel command
    void accept() override;  // the OK command

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::map<int, QWidget*> controls_;
};

// The multi-line edit: Enter presses the default button, Ctrl+Enter types a
// line break (stored as CR LF, two characters of the limit), the text wraps
// at the control's width and shows no scroll bars.  Typing is refused where
// it would go beyond the limit or outside Windows-1252.
class RemarkEdit : public QPlainTextEdit {
public:
    explicit RemarkEdit(QWidget* parent);
    // The program's text (Windows-1252 as a QString, CR LF line breaks).
    void setStoredText(const QString& ansi);
    QString storedText() const;
    // Characters a text counts in the buffer: a line break is CR LF.
    static int storedLength(const QString& t);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    int limit() const;
    void enforce();
    bool enforcing_ = false;
    bool edited_ = false;
    QString stored_;
    QString good_;
    int goodCursor_ = 0;
};

// Builds the controls of `t` into `dialog` (sizes from dialog units).
void buildDialog(KDialog* dialog, const DialogTemplate& t);
// Makes the window of `d` and binds its control objects; null on failure.
KDialog* createDialogWindow(TDialog* d);

// The main window of a TWindow.
class KMainWindow : public QMainWindow {
public:
    explicit KMainWindow(TWindow* owner);
    TWindow* owner;
    QAction* action(int id) const;
    void buildMenu(const MenuTemplate& m);
    // The window's menu bar.  It joins the window when the window is first
    // on screen (or when asked for here), so that laying it out, which
    // loads the desktop's fonts, does not hold up the window's mapping.
    QMenuBar* bar();
    // The window's icon, set together with the menu bar: turning the
    // pictures into the desktop's icon takes longer than mapping the window.
    void setIconPictures(const IconTemplate* icon) { icon_ = icon; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::map<int, QAction*> actions_;
    QMenuBar* bar_ = nullptr;  // until it has joined the window
    const IconTemplate* icon_ = nullptr;  // until it is set
    void setIcon();
};

// Dialog base units of a template's font: average character width and
// character height, in pixels.
struct BaseUnits {
    int cx, cy;
};
BaseUnits baseUnits(const QFont& f);
