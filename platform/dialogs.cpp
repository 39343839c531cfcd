// Dialogs and the main window, built from their resource templates.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QValidator>

#include "platform/bwcc.h"
#include "platform/layer.h"

namespace {

// One-line edits take only what Windows-1252 can hold; ES_UPPERCASE turns
// letters into capitals as they are typed.
class AnsiValidator : public QValidator {
public:
    AnsiValidator(bool upper, QObject* parent) : QValidator(parent), upper_(upper) {}
    State validate(QString& input, int&) const override {
        for (QChar& c : input) {
            if (!isAnsiChar(c)) return Invalid;
            if (upper_) {
                QChar u = c.toUpper();
                if (u != c && isAnsiChar(u)) c = u;
            }
        }
        return Acceptable;
    }

private:
    bool upper_;
};

QFont fontFor(const DialogTemplate& t) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(t.fontName ? std::max(t.fontSize, 8) : 9);
    return f;
}

// "&" marks the mnemonic, as in Qt; a literal "&&" stays.
QString labelText(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// ---- RemarkEdit -----------------------------------------------------------------

RemarkEdit::RemarkEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { enforce(); });
}

int RemarkEdit::storedLength(const QString& t) { return static_cast<int>(t.size() + t.count('\n')); }

void RemarkEdit::setStoredText(const QString& ansi) {
    QString shown = ansi;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    enforcing_ = true;
    setPlainText(shown);
    enforcing_ = false;
    stored_ = ansi;
    good_ = toPlainText();
    goodCursor_ = 0;
    edited_ = false;
}

QString RemarkEdit::storedText() const {
    // Untouched, the text goes back exactly as it came, whatever it holds.
    if (!edited_) return stored_;
    QString t = toPlainText();
    t.remove(QChar('\r'));
    t.replace(QChar('\n'), QStringLiteral("\r\n"));
    return t;
}

void RemarkEdit::keyPressEvent(QKeyEvent* e) {
    bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && !(e->modifiers() & Qt::ControlModifier)) {
        e->ignore();  // the dialog presses its default button
        return;
    }
    if (enter) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

int RemarkEdit::limit() const {
    QVariant v = property("kartolinLimit");
    return v.isValid() ? v.toInt() : 159;
}

void RemarkEdit::enforce() {
    if (enforcing_) return;
    edited_ = true;
    QString t = toPlainText();
    // A text the program put there may be longer than the limit; the user
    // may shorten it, but nothing may make it longer than allowed.
    bool ok = storedLength(t) <= limit() || storedLength(t) <= storedLength(good_);
    for (QChar c : t)
        if (c != '\n' && !isAnsiChar(c)) ok = false;
    if (ok) {
        good_ = t;
        goodCursor_ = textCursor().position();
        return;
    }
    enforcing_ = true;
    setPlainText(good_);
    QTextCursor cur = textCursor();
    cur.setPosition(std::min<int>(goodCursor_, static_cast<int>(good_.size())));
    setTextCursor(cur);
    enforcing_ = false;
    QApplication::beep();
}



BaseUnits baseUnits(const QFont& f) {
    QFontMetrics fm(f);
    int width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, fm.height()};
}

// ---- KDialog ----------------------------------------------------------------------

KDialog::KDialog(TDialog* o, const DialogTemplate& t, QWidget* parent)
    : QDialog(parent), owner(o), tmpl(t) {
    setObjectName(QStringLiteral("dialog%1").arg(t.id));
}

QWidget* KDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void KDialog::reject() {
    if (owner)
        owner->command(IDCANCEL, BN_CLICKED);
    else
        QDialog::reject();
}

void KDialog::accept() {
    if (owner)
        owner->command(IDOK, BN_CLICKED);
    else
        QDialog::accept();
}

void KDialog::keyPressEvent(QKeyEvent* e) {
    bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && e->modifiers() == Qt::NoModifier) {
        // Without a default button, and with no push button focused, Enter
        // is the OK command.
        bool handled = false;
        for (QPushButton* b : findChildren<QPushButton*>())
            if (b->isVisible() && (b->isDefault() || b->hasFocus())) handled = true;
        if (!handled) {
            if (owner) owner->command(IDOK, BN_CLICKED);
            return;
        }
    }
    QDialog::keyPressEvent(e);
}

void KDialog::closeEvent(QCloseEvent* e) {
    // The close box is the Cancel command; whatever it does decides whether
    // the window goes.
    e->ignore();
    if (owner)
        owner->command(IDCANCEL, BN_CLICKED);
}

void buildDialog(KDialog* d, const DialogTemplate& t) {
    QFont font = fontFor(t);
    d->setFont(font);
    BaseUnits bu = baseUnits(font);
    // The desktop's font may set some label wider, against its average
    // character, than the templates' font did.  Then the whole dialog grows
    // by the same factor in both directions, so that no text is cut and the
    // proportions stay those of the template.
    double scale = 1.0;
    QFontMetrics fm(font);
    for (const ControlTemplate& c : t.controls) {
        bool check = c.kind == ControlKind::BorCheck || c.kind == ControlKind::BorRadio;
        if (!check && c.kind != ControlKind::Static) continue;
        QString text = QString::fromUtf8(c.text).remove(QRegularExpression(QStringLiteral("&(?!&)")));
        if (text.isEmpty()) continue;
        int frame = c.style & WS_BORDER ? 6 : 2;
        int needed = fm.horizontalAdvance(text) + (check ? fm.height() + 8 : frame);
        int available = (c.cx * bu.cx + 2) / 4;
        if (available > 0) scale = std::max(scale, double(needed) / available);
    }
    scale = std::min(scale, 1.5);
    auto px = [&](int x) { return int((x * bu.cx * scale + 2) / 4); };
    auto py = [&](int y) { return int((y * bu.cy * scale + 4) / 8); };

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & DS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    d->setWindowFlags(flags);
    d->setWindowTitle(QString::fromUtf8(t.caption));
    d->setFixedSize(px(t.cx), py(t.cy));
    if (QWidget* p = d->parentWidget()) {
        QPoint origin = p->window()->geometry().topLeft();
        d->move(origin + QPoint(px(t.x), py(t.y)));
    }

    QWidget* previousFocusable = nullptr;
    QLabel* pendingBuddy = nullptr;
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = nullptr;
        bool focusable = false;
        switch (c.kind) {
            case ControlKind::Static: {
                if (c.style & SS_BLACKFRAME) {
                    auto* f = new QFrame(d);
                    f->setFrameStyle(QFrame::Box | QFrame::Plain);
                    w = f;
                    break;
                }
                auto* l = new QLabel(labelText(c.text), d);
                l->setTextFormat(Qt::PlainText);
                l->setAlignment((c.style & SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                                Qt::AlignTop);
                if (c.style & WS_BORDER) {
                    // A framed text one line high: centred, so the frame
                    // takes as much from its top as from its bottom.
                    l->setFrameStyle(QFrame::Box | QFrame::Plain);
                    l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
                }
                if (QString::fromUtf8(c.text).contains('&')) pendingBuddy = l;
                w = l;
                break;
            }
            case ControlKind::Edit: {
                if (c.style & ES_MULTILINE) {
                    w = new RemarkEdit(d);
                } else {
                    auto* e = new QLineEdit(d);
                    e->setValidator(new AnsiValidator(c.style & ES_UPPERCASE, e));
                    e->setFrame(c.style & WS_BORDER);
                    w = e;
                }
                focusable = true;
                break;
            }
            case ControlKind::PushButton: {
                auto* b = new QPushButton(labelText(c.text), d);
                // A push button with the focus takes Enter, else the default one.
                b->setAutoDefault(true);
                if (c.style & BS_DEFPUSHBUTTON) b->setDefault(true);
                QObject::connect(b, &QPushButton::clicked, d, [d, id = c.id] {
                    if (d->owner) d->owner->command(id, BN_CLICKED);
                });
                w = b;
                focusable = true;
                break;
            }
            case ControlKind::BorCheck: {
                auto* b = new BorCheck(labelText(c.text), d);
                QObject::connect(b, &QCheckBox::clicked, d, [d, id = c.id] {
                    if (d->owner) d->owner->command(id, BN_CLICKED);
                });
                w = b;
                focusable = true;
                break;
            }
            case ControlKind::BorRadio: {
                auto* b = new BorRadio(labelText(c.text), d);
                b->setAutoExclusive(false);
                if (!radioGroup) {
                    radioGroup = new QButtonGroup(d);
                    radioGroup->setExclusive(true);
                }
                radioGroup->addButton(b);
                QObject::connect(b, &QRadioButton::clicked, d, [d, id = c.id] {
                    if (d->owner) d->owner->command(id, BN_CLICKED);
                });
                w = b;
                focusable = true;
                break;
            }
            case ControlKind::GroupBox: {
                auto* g = new QGroupBox(labelText(c.text), d);
                w = g;
                break;
            }
            case ControlKind::BorShade: {
                int style = c.style & SHADE_HLINE ? 2 : c.style & SHADE_VLINE ? 3 : 1;
                w = new BorShade(style, d);
                break;
            }
            case ControlKind::ListBox: {
                auto* l = new QListWidget(d);
                l->setSelectionMode(QAbstractItemView::SingleSelection);
                l->setSortingEnabled(c.style & LBS_SORT);
                l->setVerticalScrollBarPolicy(c.style & WS_VSCROLL ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
                if (c.style & LBS_NOTIFY) {
                    QObject::connect(l, &QListWidget::itemSelectionChanged, d, [d, id = c.id] {
                        if (d->owner) d->owner->command(id, LBN_SELCHANGE);
                    });
                    QObject::connect(l, &QListWidget::itemDoubleClicked, d, [d, id = c.id] {
                        if (d->owner) d->owner->command(id, LBN_DBLCLK);
                    });
                }
                w = l;
                focusable = true;
                break;
            }
        }
        w->setGeometry(px(c.x), py(c.y), std::max(px(c.cx), 1), std::max(py(c.cy), 1));
        w->setObjectName(QStringLiteral("control%1").arg(c.id));
        if (focusable) {
            w->setFocusPolicy(Qt::StrongFocus);
            // "&" in a static moves the focus to the control behind it.
            if (pendingBuddy) {
                pendingBuddy->setBuddy(w);
                pendingBuddy = nullptr;
            }
            if (previousFocusable) QWidget::setTabOrder(previousFocusable, w);
            previousFocusable = w;
        } else {
            w->setFocusPolicy(Qt::NoFocus);
        }
        if (c.kind != ControlKind::BorRadio) radioGroup = nullptr;
        if (c.id != -1) d->addControl(c.id, w);
    }
}

KDialog* createDialogWindow(TDialog* dialog) {
    ensureQtApplication();
    const DialogTemplate* t = findDialogTemplate(dialog->ResourceId);
    if (!t) return nullptr;
    QWidget* parent = dialog->Parent ? widgetOf(dialog->Parent->HWindow) : nullptr;
    auto* d = new KDialog(dialog, *t, parent ? parent->window() : nullptr);
    buildDialog(d, *t);
    dialog->HWindow = handleOf(d);
    for (TControl* c : dialog->children()) {
        QWidget* w = d->control(c->Id);
        if (!w) continue;
        c->HWindow = handleOf(w);
        c->attached();
    }
    dialog->SetupWindow();
    // The focus starts on the first control that takes it.
    for (const ControlTemplate& c : t->controls) {
        QWidget* w = d->control(c.id);
        if (w && w->focusPolicy() != Qt::NoFocus) {
            w->setFocus();
            break;
        }
    }
    return d;
}

// ---- KMainWindow -------------------------------------------------------------------

KMainWindow::KMainWindow(TWindow* o) : owner(o) {
    auto* client = new QWidget(this);
    client->setFocusPolicy(Qt::StrongFocus);
    setCentralWidget(client);
    resize(640, 420);
}

QAction* KMainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void KMainWindow::buildMenu(const MenuTemplate& m) {
    QMenu* popup = nullptr;
    for (const MenuItemTemplate& item : m.items) {
        if (item.level == 0) {
            popup = menuBar()->addMenu(QString::fromUtf8(item.text));
            continue;
        }
        if (!popup) continue;
        if (item.id == 0 && item.text[0] == '\0') {
            popup->addSeparator();
            continue;
        }
        // The text after the tab is shown right-aligned as the key hint.
        QAction* a = popup->addAction(QString::fromUtf8(item.text));
        a->setEnabled(!item.grayed);
        a->setData(item.id);
        connect(a, &QAction::triggered, this, [this, a, id = item.id] {
            // A grayed command is never delivered.
            if (owner && a->isEnabled()) owner->command(id, 0);
        });
        actions_[item.id] = a;
    }
}

void KMainWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (!owner || !owner->CanClose()) return;
    // The window goes, and with it the object (which closes the file and
    // writes the settings).
    owner->ShutDownWindow();
}
