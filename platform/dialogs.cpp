// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProxyStyle>
#include <QStyleOption>
#include <QRadioButton>
#include <QLibraryInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QTranslator>
#include <QPointer>
#include <QValidator>
#include <QWindow>
#include <algorithm>
#include <memory>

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

// ---- Beeps and Qt's own texts -------------------------------------------------

void editBeep() { MessageBeep(0); }

void loadToolkitTranslations() {
    static QTranslator* translator = nullptr;
    if (translator || !QCoreApplication::instance()) return;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (t->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(t);
        translator = t;
    } else {
        delete t;
    }
}

// ---- RemarkEdit -----------------------------------------------------------------

namespace {

// How a stored text is shown: CR LF, and a CR or LF alone, each one line
// break.  `map` gets, for each shown position, its position in the stored
// text (and the stored length at the end).
QString shownFromStored(const QString& stored, std::vector<int>& map) {
    QString shown;
    map.clear();
    const int n = static_cast<int>(stored.size());
    for (int i = 0; i < n;) {
        map.push_back(i);
        QChar c = stored[i];
        if (c == '\r' && i + 1 < n && stored[i + 1] == '\n') {
            shown += '\n';
            i += 2;
        } else {
            shown += c == '\r' ? QChar('\n') : c;
            ++i;
        }
    }
    map.push_back(n);
    return shown;
}

}  // namespace

RemarkEdit::RemarkEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { enforce(); });
    shownStored_ = shownFromStored(stored_, toStored_);
}

void RemarkEdit::setStoredText(const QString& ansi) {
    stored_ = ansi;
    shownStored_ = shownFromStored(ansi, toStored_);
    enforcing_ = true;
    // A stored text longer than the control shows a scroll bar; one that
    // fits shows none, and typing keeps it so.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (linesOf(shownStored_) > visibleLines()) setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setPlainText(shownStored_);
    enforcing_ = false;
    good_ = currentShown();
    goodCursor_ = 0;
}

QString RemarkEdit::currentShown() const {
    // The raw text keeps a no-break space (the plain text makes it a blank).
    QString t = document()->toRawText();
    t.replace(QChar::ParagraphSeparator, QChar('\n'));
    t.replace(QChar::LineSeparator, QChar('\n'));
    return t;
}

QString RemarkEdit::storedFor(const QString& shown) const {
    // What lies before and after the user's change keeps its stored
    // characters; only the changed middle is taken from the control.
    const QString& was = shownStored_;
    const qsizetype a = was.size(), b = shown.size();
    qsizetype prefix = 0;
    while (prefix < a && prefix < b && was[prefix] == shown[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < a - prefix && suffix < b - prefix && was[a - 1 - suffix] == shown[b - 1 - suffix]) ++suffix;
    QString middle = shown.mid(prefix, b - prefix - suffix);
    middle.replace(QChar('\n'), QStringLiteral("\r\n"));
    return stored_.left(toStored_[static_cast<std::size_t>(prefix)]) + middle +
           stored_.mid(toStored_[static_cast<std::size_t>(a - suffix)]);
}

QString RemarkEdit::storedText() const { return storedFor(currentShown()); }

namespace {
// Height of one line as the edit lays it out.
qreal lineHeightOf(const QFont& font, const QTextOption& option) {
    QTextLayout layout(QStringLiteral("X"), font);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(1000);
    layout.endLayout();
    return std::max<qreal>(1, line.height());
}
}  // namespace

int RemarkEdit::linesOf(const QString& shown) const {
    // Laid out as the edit lays out its text: at the width of its viewport
    // less the document's margins.
    qreal margin = document()->documentMargin();
    int width = contentsRect().width();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) width -= verticalScrollBar()->sizeHint().width();
    qreal available = std::max<qreal>(1, width - 2 * margin);
    QTextOption option = document()->defaultTextOption();
    int lines = 0;
    for (const QString& paragraph : shown.split(QChar('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(available);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

int RemarkEdit::visibleLines() const {
    // The first line starts one document margin below the top.
    qreal height = contentsRect().height() - document()->documentMargin();
    return std::max(1, int(height / lineHeightOf(font(), document()->defaultTextOption())));
}

bool RemarkEdit::wholeTextShown() {
    if (verticalScrollBar()->value() != 0) return false;
    QRectF last = blockBoundingGeometry(document()->lastBlock()).translated(contentOffset());
    return last.bottom() <= viewport()->height();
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
    QString t = currentShown();
    // A text the program put there may be longer or have more lines than
    // the control takes; the user may shorten it, but nothing may make it
    // longer than allowed.
    qsizetype stored = storedFor(t).size();
    bool ok = stored <= limit() || stored <= storedFor(good_).size();
    for (QChar c : t)
        if (c != '\n' && !isAnsiChar(c)) ok = false;
    if (ok) {
        int lines = linesOf(t);
        ok = lines <= visibleLines() || lines <= linesOf(good_);
    }
    if (ok) {
        good_ = t;
        goodCursor_ = textCursor().position();
        return;
    }
    enforcing_ = true;
    int scroll = verticalScrollBar()->value();
    setPlainText(good_);
    QTextCursor cur = textCursor();
    cur.setPosition(std::min<int>(goodCursor_, static_cast<int>(good_.size())));
    setTextCursor(cur);
    verticalScrollBar()->setValue(scroll);
    enforcing_ = false;
    editBeep();
}

// ---- KLineEdit, KStatic, KButton, KListBox ------------------------------------------

void KLineEdit::keyPressEvent(QKeyEvent* e) {
    QString typed = e->text();
    bool typing = !typed.isEmpty() && typed.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier);
    QString before = text(), selected = selectedText();
    int cursor = cursorPosition();
    QLineEdit::keyPressEvent(e);
    // Nothing changed: the character was refused (by the character set or
    // the limit).
    if (typing && text() == before && cursorPosition() == cursor && selectedText() == selected) editBeep();
}

KStatic::KStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void KStatic::setStaticText(const QString& text) {
    // The same text again changes nothing (a print job sets the printer's
    // name and port for every record).
    if (text == this->text()) return;
    setText(text);
    updateTip();
    update();
}

QString KStatic::shownText() const {
    QString t = text();
    // A label with a mnemonic names its control and is never shortened.
    if (t.isEmpty() || buddy()) return t;
    int available = contentsRect().width() - (frameWidth() > 0 ? 2 * PAD : 0);
    QFontMetrics fm(font());
    if (fm.horizontalAdvance(t) <= available) return t;
    return fm.elidedText(t, t.contains('/') ? Qt::ElideLeft : Qt::ElideRight, std::max(available, 0));
}

void KStatic::updateTip() {
    QString t = text();
    setToolTip(shownText() != t ? t : QString());
}

void KStatic::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    updateTip();
}

void KStatic::paintEvent(QPaintEvent* e) {
    QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    QRect r = contentsRect();
    if (frameWidth() > 0) r.adjust(PAD, 0, -PAD, 0);
    style()->drawItemText(&p, r, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

bool KButton::event(QEvent* e) {
    if (e->type() == QEvent::Shortcut) {
        auto* se = static_cast<QShortcutEvent*>(e);
        if (!se->isAmbiguous()) {
            if (isEnabled()) click();
            return true;
        }
    }
    return QPushButton::event(e);
}

void KListBox::keyPressEvent(QKeyEvent* e) {
    bool step = e->key() == Qt::Key_Down || e->key() == Qt::Key_Up;
    if (step && e->modifiers() == Qt::NoModifier && count() > 0 && selectedItems().isEmpty()) {
        setCurrentRow(0);
        return;
    }
    QListWidget::keyPressEvent(e);
}

void KListBox::fitWholeLines() {
    bool probe = count() == 0;
    if (probe) addItem(QStringLiteral("X"));
    int row = sizeHintForRow(0);
    if (probe) delete takeItem(0);
    if (row <= 0) return;
    int frame = 2 * frameWidth();
    int lines = std::max(1, (height() - frame) / row);
    resize(width(), lines * row + frame);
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
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
        if (owner) owner->command(IDHELP, BN_CLICKED);
        return;
    }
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

namespace {

// The desktop's font may set some label wider, against its average
// character, than the templates' font did.  Then the whole dialog grows by
// the same factor in both directions, so that no text is cut and the
// proportions stay those of the template.
double dialogScale(const DialogTemplate& t, const QFont& font, const BaseUnits& bu) {
    double scale = 1.0;
    QFontMetrics fm(font);
    for (const ControlTemplate& c : t.controls) {
        bool check = c.kind == ControlKind::BorCheck || c.kind == ControlKind::BorRadio;
        if (!check && c.kind != ControlKind::Static) continue;
        QString text = QString::fromUtf8(c.text).remove(QRegularExpression(QStringLiteral("&(?!&)")));
        if (text.isEmpty()) continue;
        int frame = c.style & WS_BORDER ? 2 + 2 * KStatic::PAD : 2;
        int needed = fm.horizontalAdvance(text) + (check ? fm.height() + 8 : frame);
        int available = (c.cx * bu.cx + 2) / 4;
        if (available > 0) scale = std::max(scale, double(needed) / available);
    }
    return std::min(scale, 1.5);
}

// The controls of one template made in turn: what a control learns from
// those before it (the label that names it, the radio group it joins, the
// Tab order) is kept here between them.
class ControlBuilder {
public:
    ControlBuilder(KDialog* d, const BaseUnits& bu, double scale) : d_(d), bu_(bu), scale_(scale) {}

    int px(int x) const { return int((x * bu_.cx * scale_ + 2) / 4); }
    int py(int y) const { return int((y * bu_.cy * scale_ + 4) / 8); }

    void add(const ControlTemplate& c) {
        bool focusable = false;
        QWidget* w = make(c, focusable);
        w->setGeometry(px(c.x), py(c.y), std::max(px(c.cx), 1), std::max(py(c.cy), 1));
        if (auto* list = dynamic_cast<KListBox*>(w)) list->fitWholeLines();
        w->setObjectName(QStringLiteral("control%1").arg(c.id));
        if (focusable) takeFocus(c, w);
        else w->setFocusPolicy(Qt::NoFocus);
        if (c.kind != ControlKind::BorRadio) radioGroup_ = nullptr;
        if (c.kind != ControlKind::Static) namingLabel_ = nullptr;
        if (c.id != -1) d_->addControl(c.id, w);
    }

private:
    QWidget* make(const ControlTemplate& c, bool& focusable) {
        focusable = true;
        switch (c.kind) {
            case ControlKind::Static: focusable = false; return makeStatic(c);
            case ControlKind::Edit: return makeEdit(c);
            case ControlKind::PushButton: return makeButton(c);
            case ControlKind::BorCheck: return makeCheck(c);
            case ControlKind::BorRadio: return makeRadio(c);
            case ControlKind::GroupBox: focusable = false; return new QGroupBox(labelText(c.text), d_);
            case ControlKind::BorShade: {
                focusable = false;
                int style = c.style & SHADE_HLINE ? 2 : c.style & SHADE_VLINE ? 3 : 1;
                return new BorShade(style, d_);
            }
            case ControlKind::ListBox: return makeList(c);
        }
        focusable = false;
        return new QWidget(d_);
    }

    QWidget* makeStatic(const ControlTemplate& c) {
        if (c.style & SS_BLACKFRAME) {
            auto* f = new QFrame(d_);
            f->setFrameStyle(QFrame::Box | QFrame::Plain);
            return f;
        }
        auto* l = new KStatic(labelText(c.text), d_);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment((c.style & SS_CENTER  ? Qt::AlignHCenter
                         : c.style & SS_RIGHT ? Qt::AlignRight
                                              : Qt::AlignLeft) |
                        Qt::AlignTop);
        if (c.style & WS_BORDER) {
            // A framed text one line high: centred, so the frame takes as
            // much from its top as from its bottom.
            l->setFrameStyle(QFrame::Box | QFrame::Plain);
            l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
            // and its text keeps a little space from the frame
            l->setIndent(KStatic::PAD);
        }
        const QString text = QString::fromUtf8(c.text);
        if (c.id != -1 && namingLabel_) namingLabel_->setBuddy(l);
        namingLabel_ = c.id == -1 && !text.contains('&') && text.endsWith(':') ? l : nullptr;
        if (text.contains('&')) pendingBuddy_ = l;
        return l;
    }

    QWidget* makeEdit(const ControlTemplate& c) {
        if ((c.style & ES_MULTILINE) && (c.style & ES_READONLY)) {
            auto* text = new QPlainTextEdit(d_);
            text->setReadOnly(true);
            text->setLineWrapMode(QPlainTextEdit::NoWrap);
            text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            text->setFrameShape((c.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            // The keys scroll the text, as in any text to read.
            text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
            return text;
        }
        if (c.style & ES_MULTILINE) return new RemarkEdit(d_);
        auto* e = new KLineEdit(d_);
        e->setValidator(new AnsiValidator(c.style & ES_UPPERCASE, e));
        e->setFrame(c.style & WS_BORDER);
        if (c.style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
        return e;
    }

    QWidget* makeButton(const ControlTemplate& c) {
        auto* b = new KButton(labelText(c.text), d_);
        // A push button with the focus takes Enter, else the default one.
        b->setAutoDefault(true);
        if (c.style & BS_DEFPUSHBUTTON) b->setDefault(true);
        QObject::connect(b, &QPushButton::clicked, d_, [d = d_, id = c.id] {
            if (d->owner) d->owner->command(id, BN_CLICKED);
        });
        return b;
    }

    QWidget* makeCheck(const ControlTemplate& c) {
        auto* b = new BorCheck(labelText(c.text), d_);
        QObject::connect(b, &QCheckBox::clicked, d_, [d = d_, id = c.id] {
            if (d->owner) d->owner->command(id, BN_CLICKED);
        });
        claimAccessible(b);
        return b;
    }

    QWidget* makeRadio(const ControlTemplate& c) {
        // Radio buttons next to each other form a group.  Only a click
        // checks one and clears the others; the program may set them as it
        // likes (a file may hold both words as 1).
        if (!radioGroup_) radioGroup_ = std::make_shared<BorRadio::Group>();
        auto* b = new BorRadio(labelText(c.text), d_, radioGroup_);
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, d_, [d = d_, b, group = radioGroup_, id = c.id] {
            for (const QPointer<BorRadio>& other : *group)
                if (other) other->setChecked(other == b);
            if (d->owner) d->owner->command(id, BN_CLICKED);
        });
        claimAccessible(b);
        return b;
    }

    QWidget* makeList(const ControlTemplate& c) {
        auto* l = new KListBox(d_);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->setSortingEnabled(c.style & LBS_SORT);
        l->setVerticalScrollBarPolicy(c.style & WS_VSCROLL ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (c.style & LBS_NOTIFY) {
            QObject::connect(l, &QListWidget::itemSelectionChanged, d_, [d = d_, id = c.id] {
                if (d->owner) d->owner->command(id, LBN_SELCHANGE);
            });
            QObject::connect(l, &QListWidget::itemDoubleClicked, d_, [d = d_, id = c.id] {
                if (d->owner) d->owner->command(id, LBN_DBLCLK);
            });
        }
        return l;
    }

    void takeFocus(const ControlTemplate& c, QWidget* w) {
        // A radio group keeps its one Tab stop itself.
        if (c.kind != ControlKind::BorRadio) w->setFocusPolicy(Qt::StrongFocus);
        // "&" in a static moves the focus to the control behind it, and its
        // text is the control's name.
        if (pendingBuddy_) {
            pendingBuddy_->setBuddy(w);
            QString name = pendingBuddy_->text().remove(QRegularExpression(QStringLiteral("&(?!&)")));
            if (name.endsWith(':')) name.chop(1);
            w->setAccessibleName(name);
            pendingBuddy_ = nullptr;
        }
        if (previousFocusable_) QWidget::setTabOrder(previousFocusable_, w);
        previousFocusable_ = w;
    }

    KDialog* d_;
    BaseUnits bu_;
    double scale_;
    QWidget* previousFocusable_ = nullptr;
    QLabel* pendingBuddy_ = nullptr;
    // A text ending in ":" names the static text right behind it (the
    // record number, the path).
    QLabel* namingLabel_ = nullptr;
    std::shared_ptr<BorRadio::Group> radioGroup_;
};

// A dialog whose template names no default button has none: Qt would make
// the first push button the default.  A hidden stand-in takes that place;
// Enter still gives the OK command (KDialog::keyPressEvent).
void keepWithoutDefault(KDialog* d, const DialogTemplate& t) {
    bool hasDefault = std::any_of(t.controls.begin(), t.controls.end(), [](const ControlTemplate& c) {
        return c.kind == ControlKind::PushButton && (c.style & BS_DEFPUSHBUTTON);
    });
    if (hasDefault) return;
    auto* none = new QPushButton(d);
    none->setObjectName(QStringLiteral("noDefaultButton"));
    none->setFocusPolicy(Qt::NoFocus);
    none->setDefault(true);
    none->hide();
}

}  // namespace

void buildDialog(KDialog* d, const DialogTemplate& t) {
    QFont font = fontFor(t);
    d->setFont(font);
    const BaseUnits bu = baseUnits(font);
    ControlBuilder controls(d, bu, dialogScale(t, font, bu));

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & DS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    d->setWindowFlags(flags);
    d->setWindowTitle(QString::fromUtf8(t.caption));
    d->setFixedSize(controls.px(t.cx), controls.py(t.cy));
    if (QWidget* p = d->parentWidget()) {
        QPoint origin = p->window()->geometry().topLeft();
        d->move(origin + QPoint(controls.px(t.x), controls.py(t.y)));
    }

    installAccessibility();
    for (const ControlTemplate& c : t.controls) controls.add(c);
    keepWithoutDefault(d, t);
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
    // The focus starts on the first control Tab reaches.
    for (const ControlTemplate& c : t->controls) {
        QWidget* w = d->control(c.id);
        if (w && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus();
            break;
        }
    }
    return d;
}

// ---- KMainWindow -------------------------------------------------------------------

namespace {

// The desktop's own look, with the menu bar reached by the keyboard as on
// every desktop: a lone Alt press (pressed and let go with no other key)
// highlights the first menu, the arrow keys move, Escape leaves.
class MenuBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    // The menu the keys are on is drawn highlighted, as an open one is,
    // also while none is open.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_MenuBarItem && (option->state & State_Selected) && !(option->state & State_Sunken))
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem shown(*item);
                shown.state |= State_Sunken;
                QProxyStyle::drawControl(element, &shown, painter, widget);
                return;
            }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

}  // namespace

KMainWindow::KMainWindow(TWindow* o) : owner(o) {
    installAccessibility();
    auto* client = new QWidget(this);
    client->setFocusPolicy(Qt::StrongFocus);
    setCentralWidget(client);
    resize(640, 420);
    // The application's style, for every menu bar (the bar asks the
    // application's style when it watches the keys).
    if (!dynamic_cast<MenuBarStyle*>(QApplication::style()))
        QApplication::setStyle(new MenuBarStyle(QApplication::style()->name()));
    bar_ = new QMenuBar(this);
    bar_->hide();
    // The bar joins the window when the window is first exposed, that is
    // mapped, and before its first paint (see bar()).
    winId();
    windowHandle()->installEventFilter(this);
}

QMenuBar* KMainWindow::bar() {
    if (bar_ != nullptr) {
        QMenuBar* b = bar_;
        bar_ = nullptr;
        setMenuBar(b);
        b->show();
        // Laid out now, so that the first paint shows the window whole.
        if (layout()) layout()->activate();
        return b;
    }
    return menuBar();
}

void KMainWindow::setIconPictures(const IconTemplate* icon) {
    icon_ = icon;
    setIcon(48);
}

// Sets the pictures up to `largest` pixels (all: 0) as the window's icon;
// the full set only once.
void KMainWindow::setIcon(int largest) {
    const IconTemplate* icon = icon_;
    if (largest == 0) icon_ = nullptr;
    if (icon == nullptr) return;
    QIcon qicon;
    for (const IconImage& image : icon->images) {
        if (largest != 0 && image.size > largest) continue;
        QPixmap picture;
        if (picture.loadFromData(image.png.data(), static_cast<uint>(image.png.size()), "PNG"))
            qicon.addPixmap(picture);
    }
    setWindowIcon(qicon);
    QApplication::setWindowIcon(qicon);
}

bool KMainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        if (bar_ != nullptr) bar();
        setIcon(0);
    }
    return QMainWindow::eventFilter(watched, e);
}

void KMainWindow::activateMenuBar() {
    // What a lone Alt press does: the bar takes the keys with its first
    // menu highlighted, none opened.
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != this) target = this;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

QAction* KMainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void KMainWindow::buildMenu(const MenuTemplate& m) {
    QMenu* popup = nullptr;
    for (const MenuItemTemplate& item : m.items) {
        if (item.level == 0) {
            popup = (bar_ ? bar_ : menuBar())->addMenu(QString::fromUtf8(item.text));
            continue;
        }
        if (!popup) continue;
        if (item.id == 0 && item.text[0] == '\0') {
            popup->addSeparator();
            continue;
        }
        addItem(popup, nullptr, item.id, QString::fromUtf8(item.text), item.grayed);
    }
}

QAction* KMainWindow::addItem(QMenu* popup, QAction* before, int id, const QString& text, bool grayed) {
    if (id == 0 && text.isEmpty()) {
        QAction* line = new QAction(popup);
        line->setSeparator(true);
        popup->insertAction(before, line);
        return line;
    }
    // The text after the tab is shown right-aligned as the key hint.
    QAction* a = new QAction(text, popup);
    a->setEnabled(!grayed);
    a->setData(id);
    a->setProperty("kartolinMenuItem", true);
    connect(a, &QAction::triggered, this, [this, a, id] {
        // A grayed command is never delivered.
        if (owner && a->isEnabled()) owner->command(id, 0);
    });
    connect(a, &QAction::hovered, this, [this, id] {
        if (owner) owner->WMMenuSelect(static_cast<UINT>(id));
    });
    if (!popup->property("kartolinMenuWatched").toBool()) {
        popup->setProperty("kartolinMenuWatched", true);
        connect(popup, &QMenu::aboutToHide, this, [this] {
            if (owner) owner->WMMenuSelect(0);
        });
    }
    popup->insertAction(before, a);
    actions_[id] = a;
    return a;
}

void KMainWindow::removeItem(QAction* a) {
    for (auto it = actions_.begin(); it != actions_.end(); ++it)
        if (it->second == a) {
            actions_.erase(it);
            break;
        }
    delete a;
}

void KMainWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (!owner || !owner->CanClose()) return;
    // The window goes, and with it the object (which closes the file and
    // writes the settings).
    owner->ShutDownWindow();
}
