// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the layer only: its state, and the Qt windows behind the class
// library's objects.
#pragma once

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QGridLayout>
#include <QVBoxLayout>
#include <deque>
#include <map>
#include <vector>

#include "base/ansi.h"
#include "platform/owl.h"
#include "platform/qt_internal.h"
#include "platform/resource.h"

class KDialog;

// Someone who takes the user's place (a test): message boxes, beeps and
// dialogs go to it instead of the screen.  The program itself has none.
class UserStandIn {
public:
    virtual ~UserStandIn() = default;
    // The answer to a message box (texts Windows-1252, as passed).
    virtual int messageBox(HWND owner, const char* text, const char* caption, UINT style) = 0;
    virtual void beep() = 0;
    // A dialog's window has been made, modal or not.
    virtual void dialogMade(TDialog& dialog) = 0;
    // A modal dialog is about to run its loop on `window`.
    virtual void modalDialogStarts(TDialog& dialog, KDialog& window) = 0;
    // A context menu is about to be shown: the command picked in its place
    // (0: none), or -1 to show it.
    virtual int popupMenu(QMenu&) { return -1; }
    // A drag out of a window with `data` starts: true when it is taken
    // here, instead of by the desktop.
    virtual bool dragStarts(const QMimeData&) { return false; }
    // A preview window of `pages` pages of `widthMm` × `heightMm`, offering
    // the `papers` (as listed), is about to be shown: true when it is taken
    // here instead; a paper put in `choose` is then chosen in it.
    virtual bool previewShown(int, double, double, const std::vector<std::string>&, std::string&) { return false; }
};

struct LayerState {
    UserStandIn* standIn = nullptr;
    int modalDepth = 0;
    // While a job pumps its status window's messages, the application's own
    // key handling (accelerators) stays out.
    int pumpDepth = 0;
};
LayerState& layerState();

// Makes sure a QApplication exists (the program's own, or a test's).
void ensureQtApplication();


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
// at the control's width and never scrolls by itself.  Typing is refused
// with a beep where it would go beyond the limit, outside Windows-1252 or
// below the last visible line.  A stored text with more lines than fit gets
// a vertical scroll bar, so nothing stored is hidden.
class RemarkEdit : public QPlainTextEdit {
public:
    explicit RemarkEdit(QWidget* parent);
    // The program's text (Windows-1252 as a QString, CR LF line breaks).
    void setStoredText(const QString& ansi);
    // The program's text with the user's changes; every character the user
    // did not touch comes back as it was.
    QString storedText() const;
    // Lines the text takes at the control's width, and lines that fit.
    int linesOf(const QString& shown) const;
    int visibleLines() const;
    // Whether the whole text lies inside the control as Qt lays it out now.
    bool wholeTextShown();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString currentShown() const;
    QString storedFor(const QString& shown) const;
    int limit() const;
    void enforce();
    bool enforcing_ = false;
    QString stored_;          // as the program set it
    QString shownStored_;     // how it was shown
    std::vector<int> toStored_;  // shown position -> position in stored_
    QString good_;
    int goodCursor_ = 0;
};

// A one-line edit: what it refuses to take (a character outside
// Windows-1252, or one beyond its limit) gives a beep.
class KLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// A static text.  A text wider than the control is drawn shortened with
// "…" (a path keeps its end, any other text its start), and the whole text
// is its tooltip.
class KStatic : public QLabel {
public:
    KStatic(const QString& text, QWidget* parent);
    void setStaticText(const QString& text);
    QString shownText() const;
    static constexpr int PAD = 3;  // a framed text's space from its frame

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void updateTip();
};

// A push button whose mnemonic acts at once, each press once (Qt's own
// animated click merges presses that come faster than its animation).
class KButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* e) override;
};

// A list box: Up or Down with nothing selected selects the first entry;
// its height is a whole number of entries.
class KListBox : public QListWidget {
public:
    using QListWidget::QListWidget;
    void fitWholeLines();

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// Beeps where an edit refuses what is typed (counted like MessageBeep).
void editBeep();

// Loads Qt's own German texts (context menus, standard buttons).
void loadToolkitTranslations();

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
    // The menu bar takes the keyboard (F10, a lone Alt press).
    void activateMenuBar();
    // A command item of `popup` before `before` (null: at the end); the
    // action of a separator when `id` is 0 and `text` empty.
    QAction* addItem(QMenu* popup, QAction* before, int id, const QString& text, bool grayed);
    // Forgets the item (the action goes with its menu entry).
    void removeItem(QAction* a);
    // The window's menu bar.  It joins the window when the window is first
    // on screen (or when asked for here), so that laying it out, which
    // loads the desktop's fonts, does not hold up the window's mapping.
    QMenuBar* bar();
    // The window's icon: the small pictures at once, all of them together
    // with the menu bar (turning the large ones into the desktop's icon
    // takes longer than mapping the window).
    void setIconPictures(const IconTemplate* icon);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    std::map<int, QAction*> actions_;
    QMenuBar* bar_ = nullptr;  // until it has joined the window
    const IconTemplate* icon_ = nullptr;  // until it is set
    void setIcon(int largest);
};

// The report-style list view behind a TListView: it draws only the rows in
// view, asking the program for their texts, so it costs the same for ten
// rows as for ten million.
class KListView : public QAbstractScrollArea {
public:
    KListView(TListView* owner, QWidget* parent);
    TListView* owner;
    void setColumns();
    void setRowCount(int rows);
    int rowCount() const { return rows_; }
    int selected() const { return selected_; }
    // Makes `row` (-1: none) the current row, alone selected, and keeps it
    // in view; `notify` tells the program.  A row inside a selection of
    // several stays current within it when `keepMany` is set.
    void select(int row, bool notify, bool keepMany = false);
    // The rows selected: ranges first..last, ascending and apart.
    const std::vector<std::pair<int, int>>& selection() const { return ranges_; }
    bool isSelected(int row) const;
    // The texts of `row` as the program gives them (Windows-1252 as QString).
    QStringList rowTexts(int row, bool* grayed = nullptr) const;
    QHeaderView* header() const { return header_; }
    // Shown in the middle while there are no rows.
    void setEmptyText(const QString& text);
    const QString& emptyText() const { return emptyText_; }
    int rowHeight() const { return rowHeight_; }
    int topRow() const;
    int rowsInView() const;
    // The row at a point of the viewport, or -1.
    int rowAt(int y) const;
    QRect cellRect(int row, int column) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void notify(WORD code) const;
    void updateScrollBars();
    void typed(const QString& text);
    bool offerKey(QKeyEvent* e);
    // Shift: the rows from the anchor to `row`; Ctrl: `row` in or out.
    void extendTo(int row, bool notify);
    void scrollToRow(int row);
    void toggle(int row);
    void selectAll();
    std::vector<std::pair<int, int>> ranges_;
    int anchor_ = -1;
    QString emptyText_;
    // A press on a row of a selection of several: the drag's start, or on
    // release the row alone.
    QPoint pressAt_;
    int pressedRow_ = -1;
    bool keepOnPress_ = false;

public:
    // The selected rows dragged out, as the program gives them.
    void startDrag();
    QHeaderView* header_;
    QStandardItemModel* headings_;
    int rows_ = 0;
    int selected_ = -1;
    int rowHeight_ = 18;
    QString typedSoFar_;
    QElapsedTimer sinceTyped_;
};

// The status bar behind a TStatusBar: one shortened static text a part.
class KStatusBar : public QFrame {
public:
    KStatusBar(TStatusBar* owner, QWidget* parent);
    TStatusBar* owner;
    void setParts(const std::vector<int>& widthChars);
    void setPartText(int part, const QString& text);
    QString fullText() const;
    // Null: the parts.
    void setSimpleText(const QString* text);

private:
    std::vector<KStatic*> parts_;
    KStatic* simple_ = nullptr;
    std::vector<int> widths_;  // the least width of each part, in pixels
};

// Tells assistive technology of the layer's own controls (installed once),
// and of a list view's changed rows or moved selection.
void installAccessibility();
// After a layer widget is built: its accessible interface is the layer's.
void claimAccessible(QWidget* w);
void listRowsChanged(KListView* view);
void listSelectionMoved(KListView* view);

// The one-line edit behind a TFilterLine.
class KFilterLine : public QLineEdit {
public:
    KFilterLine(TFilterLine* owner, QWidget* parent);
    TFilterLine* owner;
    // The row that holds the line and its switch "ähnlich": the control's
    // window, shown, hidden and focused as one.
    static QWidget* row(TFilterLine* owner, QWidget* parent);
    QCheckBox* similar = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void notify(WORD code) const;
};

// The scrolled pane behind a TCardPane, on the right of a splitter that
// holds the list of cards on its left.
class KCardPane : public QScrollArea {
public:
    KCardPane(TCardPane* owner, QWidget* parent);
    TCardPane* owner;
    void clear();
    void addLine(const QString& group, const QString& label, const QString& value, int kind);
    bool setPicture(const QByteArray& base64);
    void setButton(const QString& text, int command);
    // The pane's share of the splitter: `pixels` once it is laid out; the
    // width as the user left it since.
    void setWantedWidth(int pixels);
    int shownWidth() const;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QVBoxLayout* column_ = nullptr;
    QWidget* values_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLabel* picture_ = nullptr;
    QPushButton* button_ = nullptr;
    int command_ = 0;
    int rows_ = 0;
    QString lastGroup_;
    void applyWidth();
    int wanted_ = -1;
    bool applied_ = false;
};

// Makes the window of a control that lives in a main window (a list view,
// a status bar) and binds it; false for any other control.
bool createWindowControl(KMainWindow* window, TControl* control);

// Dialog base units of a template's font: average character width and
// character height, in pixels.
struct BaseUnits {
    int cx, cy;
};
BaseUnits baseUnits(const QFont& f);
