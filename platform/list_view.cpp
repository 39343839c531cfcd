// SPDX-License-Identifier: GPL-3.0-or-later
// The controls of a main window's client area: the report-style list view
// whose rows the program supplies, and the status bar below it.  Also the
// window timers and the small window functions they need.
#include <QSplitter>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QUrl>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/layer.h"

namespace {

// The contrast of two colours as WCAG measures it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ink of a card marked deleted: paler than the text, but still at
// least 4.5:1 against the background, as text must be to be read.
QColor deletedInk(const QColor& text, const QColor& base) {
    for (double t = 0.5; t > 0; t -= 0.05) {
        const QColor mixed = QColor::fromRgbF(float(text.redF() * (1 - t) + base.redF() * t),
                                              float(text.greenF() * (1 - t) + base.greenF() * t),
                                              float(text.blueF() * (1 - t) + base.blueF() * t));
        if (contrast(mixed, base) >= 4.5) return mixed;
    }
    return text;
}

// The average width of a letter in `f`, as dialog units measure it.
int averageWidth(const QFontMetrics& fm) {
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return std::max(1, (letters + 51) / 52);
}

}  // namespace

// ---- TListView ------------------------------------------------------------------

TListView::TListView(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

static KListView* viewOf(HWND h) { return dynamic_cast<KListView*>(widgetOf(h)); }

int TListView::InsertColumn(int index, LPCSTR heading, int widthChars) {
    index = std::clamp(index, 0, static_cast<int>(columns_.size()));
    columns_.insert(columns_.begin() + index, Column{heading ? heading : "", widthChars});
    if (KListView* v = viewOf(HWindow)) v->setColumns();
    return index;
}

void TListView::SetItemCount(int count) {
    if (KListView* v = viewOf(HWindow)) v->setRowCount(std::max(count, 0));
}

int TListView::GetItemCount() {
    KListView* v = viewOf(HWindow);
    return v ? v->rowCount() : 0;
}

int TListView::GetSelIndex() {
    KListView* v = viewOf(HWindow);
    return v ? v->selected() : -1;
}

void TListView::SetSelIndex(int index) {
    if (KListView* v = viewOf(HWindow)) v->select(index, false, true);
}

std::vector<std::pair<int, int>> TListView::GetSelRanges() {
    KListView* v = viewOf(HWindow);
    return v ? v->selection() : std::vector<std::pair<int, int>>{};
}

int TListView::GetSelCount() {
    int count = 0;
    for (const auto& [first, last] : GetSelRanges()) count += last - first + 1;
    return count;
}

void TListView::RedrawItems() {
    if (KListView* v = viewOf(HWindow)) v->viewport()->update();
}

void TListView::SetSortIndicator(int column, bool descending) {
    KListView* v = viewOf(HWindow);
    if (!v) return;
    v->header()->setSortIndicatorShown(column >= 0);
    v->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int TListView::GetColumnWidth(int column) {
    KListView* v = viewOf(HWindow);
    return v && column >= 0 && column < v->header()->count() ? v->header()->sectionSize(column) : -1;
}

void TListView::SetColumnWidth(int column, int pixels) {
    KListView* v = viewOf(HWindow);
    if (v && column >= 0 && column < v->header()->count() && pixels > 0) v->header()->resizeSection(column, pixels);
}

void TListView::SetEmptyText(LPCSTR text) {
    if (KListView* v = viewOf(HWindow)) v->setEmptyText(qFromAnsi(text ? text : ""));
}

void TListView::attached() {
    if (KListView* v = viewOf(HWindow)) v->setColumns();
}

// ---- TStatusBar -----------------------------------------------------------------

TStatusBar::TStatusBar(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

static KStatusBar* barOf(HWND h) { return dynamic_cast<KStatusBar*>(widgetOf(h)); }

void TStatusBar::SetParts(const std::vector<int>& widthChars) {
    parts_ = widthChars;
    if (KStatusBar* b = barOf(HWindow)) b->setParts(parts_);
}

void TStatusBar::SetText(int part, LPCSTR text) {
    if (KStatusBar* b = barOf(HWindow)) b->setPartText(part, qFromAnsi(text ? text : ""));
}

void TStatusBar::SetSimpleText(LPCSTR text) {
    KStatusBar* b = barOf(HWindow);
    if (!b) return;
    if (text) {
        const QString t = qFromAnsi(text);
        b->setSimpleText(&t);
    } else {
        b->setSimpleText(nullptr);
    }
}

std::string TStatusBar::GetText() {
    KStatusBar* b = barOf(HWindow);
    return b ? ansiFromQ(b->fullText()) : std::string();
}

void TStatusBar::attached() {
    if (KStatusBar* b = barOf(HWindow)) b->setParts(parts_);
}

// ---- KListView ------------------------------------------------------------------

KListView::KListView(TListView* o, QWidget* parent) : QAbstractScrollArea(parent), owner(o) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    headings_ = new QStandardItemModel(this);
    header_ = new QHeaderView(Qt::Horizontal, this);
    header_->setModel(headings_);
    header_->setSectionsClickable(true);
    header_->setHighlightSections(false);
    header_->setStretchLastSection(true);
    header_->setFocusPolicy(Qt::NoFocus);
    connect(header_, &QHeaderView::sectionClicked, this, [this](int column) {
        if (!owner) return;
        owner->ClickedColumn = column;
        notify(LVN_COLUMNCLICK);
    });
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        updateScrollBars();
        viewport()->update();
    });
    rowHeight_ = fontMetrics().height() + 4;
    sinceTyped_.start();
}

void KListView::notify(WORD code) const {
    if (owner && owner->Parent) owner->Parent->command(owner->Id, code);
}

void KListView::setColumns() {
    if (!owner) return;
    const auto& columns = owner->columns();
    headings_->setColumnCount(static_cast<int>(columns.size()));
    const int average = averageWidth(fontMetrics());
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        headings_->setHorizontalHeaderItem(i, new QStandardItem(qFromAnsi(columns[i].heading)));
        header_->resizeSection(i, columns[i].widthChars * average + 12);
    }
    setViewportMargins(0, header_->sizeHint().height(), 0, 0);
    updateScrollBars();
}

void KListView::setRowCount(int rows) {
    rows_ = rows;
    if (selected_ >= rows_) selected_ = rows_ - 1;
    // The selection keeps the rows that are still there.
    std::erase_if(ranges_, [&](const std::pair<int, int>& r) { return r.first >= rows_; });
    if (!ranges_.empty()) ranges_.back().second = std::min(ranges_.back().second, rows_ - 1);
    if (ranges_.empty() && selected_ >= 0) ranges_ = {{selected_, selected_}};
    if (anchor_ >= rows_) anchor_ = selected_;
    updateScrollBars();
    viewport()->update();
    listRowsChanged(this);
}

int KListView::topRow() const { return verticalScrollBar()->value(); }

int KListView::rowsInView() const { return std::max(1, viewport()->height() / rowHeight_); }

int KListView::rowAt(int y) const {
    if (y < 0) return -1;
    const int row = topRow() + y / rowHeight_;
    return row < rows_ ? row : -1;
}

QRect KListView::cellRect(int row, int column) const {
    const int y = (row - topRow()) * rowHeight_;
    const int x = header_->sectionViewportPosition(column);
    return QRect(x, y, header_->sectionSize(column), rowHeight_);
}

void KListView::updateScrollBars() {
    const int inView = rowsInView();
    verticalScrollBar()->setRange(0, std::max(0, rows_ - inView));
    verticalScrollBar()->setPageStep(inView);
    verticalScrollBar()->setSingleStep(1);
    const int width = header_->length();
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
}

void KListView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QRect vg = viewport()->geometry();
    header_->setGeometry(vg.left(), vg.top() - header_->sizeHint().height(), vg.width(),
                         header_->sizeHint().height());
    updateScrollBars();
    // The selected row stays in view when the window's size changes (or
    // the pane beside it takes another share); a selection of several
    // stays as it is.
    if (selected_ >= 0) select(selected_, false, true);
}

void KListView::scrollContentsBy(int, int) {
    header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void KListView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void KListView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

QStringList KListView::rowTexts(int row, bool* grayed) const {
    QStringList out;
    if (!owner || row < 0 || row >= rows_) return out;
    owner->Disp.item = row;
    owner->Disp.text.clear();
    owner->Disp.grayed = false;
    notify(LVN_GETDISPINFO);
    for (const std::string& t : owner->Disp.text) out << qFromAnsi(t);
    if (grayed) *grayed = owner->Disp.grayed;
    return out;
}

bool KListView::isSelected(int row) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), row,
                               [](int r, const std::pair<int, int>& range) { return r < range.first; });
    return it != ranges_.begin() && std::prev(it)->second >= row;
}

void KListView::select(int row, bool tell, bool keepMany) {
    row = std::clamp(row, -1, rows_ - 1);
    const bool many = ranges_.size() > 1 || (!ranges_.empty() && ranges_[0].first != ranges_[0].second);
    if (!(keepMany && many && row >= 0 && isSelected(row))) {
        const std::vector<std::pair<int, int>> alone =
            row < 0 ? std::vector<std::pair<int, int>>{} : std::vector<std::pair<int, int>>{{row, row}};
        if (alone != ranges_) {
            ranges_ = alone;
            viewport()->update();
        }
        anchor_ = row;
    }
    if (row != selected_) {
        selected_ = row;
        viewport()->update();
        listSelectionMoved(this);
        if (tell) notify(LVN_ITEMCHANGED);
    }
    scrollToRow(row);
}

void KListView::extendTo(int row, bool tell) {
    row = std::clamp(row, 0, rows_ - 1);
    if (anchor_ < 0) anchor_ = selected_ < 0 ? row : selected_;
    ranges_ = {{std::min(anchor_, row), std::max(anchor_, row)}};
    viewport()->update();
    if (row != selected_) {
        selected_ = row;
        listSelectionMoved(this);
        if (tell) notify(LVN_ITEMCHANGED);
    }
    scrollToRow(row);
}

void KListView::toggle(int row) {
    if (row < 0 || row >= rows_) return;
    std::vector<std::pair<int, int>> out;
    bool was = false;
    for (const auto& [first, last] : ranges_) {
        if (row < first || row > last) {
            out.push_back({first, last});
            continue;
        }
        was = true;
        if (first < row) out.push_back({first, row - 1});
        if (row < last) out.push_back({row + 1, last});
    }
    if (!was) {
        out.push_back({row, row});
        std::sort(out.begin(), out.end());
        // Neighbours join.
        std::vector<std::pair<int, int>> joined;
        for (const auto& r : out) {
            if (!joined.empty() && joined.back().second + 1 >= r.first)
                joined.back().second = std::max(joined.back().second, r.second);
            else
                joined.push_back(r);
        }
        out = std::move(joined);
    }
    ranges_ = std::move(out);
    anchor_ = row;
    viewport()->update();
    if (row != selected_) {
        selected_ = row;
        listSelectionMoved(this);
        notify(LVN_ITEMCHANGED);
    }
}

void KListView::selectAll() {
    if (rows_ == 0) return;
    ranges_ = {{0, rows_ - 1}};
    viewport()->update();
    listSelectionMoved(this);
}

void KListView::scrollToRow(int row) {
    if (row < 0) return;
    // Kept in view: scrolled only as far as needed.
    const int top = topRow(), inView = rowsInView();
    if (row < top)
        verticalScrollBar()->setValue(row);
    else if (row >= top + inView)
        verticalScrollBar()->setValue(row - inView + 1);
}

void KListView::setEmptyText(const QString& text) {
    if (text == emptyText_) return;
    emptyText_ = text;
    viewport()->update();
}

void KListView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QPalette& pal = palette();
    p.fillRect(viewport()->rect(), pal.base());
    if (rows_ == 0 && !emptyText_.isEmpty()) {
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
        return;
    }
    const int top = topRow();
    const int last = std::min(rows_, top + rowsInView() + 1);
    const int columns = headings_->columnCount();
    QFont struck = font();
    struck.setStrikeOut(true);
    for (int row = top; row < last; ++row) {
        bool grayed = false;
        const QStringList texts = rowTexts(row, &grayed);
        const QRect line(0, (row - top) * rowHeight_, viewport()->width(), rowHeight_);
        const bool isSelected = this->isSelected(row);
        if (isSelected)
            p.fillRect(line, pal.brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
        QColor ink = isSelected ? pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText)
                                : pal.color(QPalette::Text);
        if (grayed && !isSelected) ink = deletedInk(pal.color(QPalette::Text), pal.color(QPalette::Base));
        p.setPen(ink);
        p.setFont(grayed ? struck : font());
        for (int c = 0; c < columns && c < texts.size(); ++c) {
            QRect cell = cellRect(row, c).adjusted(4, 0, -4, 0);
            if (cell.right() < 0 || cell.left() > viewport()->width()) continue;
            const QString shown = p.fontMetrics().elidedText(texts[c], Qt::ElideRight, cell.width());
            p.drawText(cell, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        }
        if (row == selected_ && hasFocus()) {
            p.setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
            p.drawRect(line.adjusted(0, 0, -1, -1));
        }
    }
}

void KListView::keyPressEvent(QKeyEvent* e) {
    // Ctrl+Home and Ctrl+End go to the ends as Home and End do.
    int to = selected_;
    const QString text = e->text();
    const bool letter = !text.isEmpty() && text[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    // Any other key ends a name being typed.
    if (!letter) typedSoFar_.clear();
    switch (e->key()) {
        case Qt::Key_Up: to = selected_ < 0 ? 0 : selected_ - 1; break;
        case Qt::Key_Down: to = selected_ < 0 ? 0 : selected_ + 1; break;
        case Qt::Key_PageUp: to = (selected_ < 0 ? 0 : selected_) - (rowsInView() - 1); break;
        case Qt::Key_PageDown: to = (selected_ < 0 ? 0 : selected_) + (rowsInView() - 1); break;
        case Qt::Key_Home: to = 0; break;
        case Qt::Key_End: to = rows_ - 1; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selected_ >= 0) notify(LVN_ITEMACTIVATE);
            return;
        case Qt::Key_Left:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        default:
            if (offerKey(e)) return;
            if (letter)
                typed(text);
            else
                QAbstractScrollArea::keyPressEvent(e);
            return;
    }
    if (rows_ == 0) return;
    if (e->modifiers() & Qt::ShiftModifier)
        extendTo(std::clamp(to, 0, rows_ - 1), true);
    else
        select(std::clamp(to, 0, rows_ - 1), true);
}

// Ctrl with a letter, Insert and Delete go to the program.
bool KListView::offerKey(QKeyEvent* e) {
    if (!owner) return false;
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    int key = 0;
    if (e->key() == Qt::Key_Insert)
        key = LVK_INSERT;
    else if (e->key() == Qt::Key_Delete)
        key = LVK_DELETE;
    else if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
        key = 'A' + (e->key() - Qt::Key_A);
    if (key == 0) return false;
    owner->KeyDown = {key, (mods & Qt::ControlModifier) != 0, (mods & Qt::ShiftModifier) != 0, false};
    notify(LVN_KEYDOWN);
    return owner->KeyDown.taken;
}

// Letters typed in quick succession name the row to go to: the first from
// the selected one on whose name begins with them (a single letter: from the
// next one, so that pressing it again steps through the rows).
void KListView::typed(const QString& text) {
    if (!owner || rows_ == 0) return;
    const bool continuing =
        !typedSoFar_.isEmpty() && sinceTyped_.elapsed() < QApplication::keyboardInputInterval();
    sinceTyped_.restart();
    typedSoFar_ = continuing ? typedSoFar_ + text : text;
    const bool sameLetterAgain = typedSoFar_.size() > 1 && typedSoFar_.count(typedSoFar_[0]) == typedSoFar_.size();
    QString looked = sameLetterAgain ? QString(typedSoFar_[0]) : typedSoFar_;
    const int from = selected_ < 0 ? 0 : (typedSoFar_.size() == 1 || sameLetterAgain ? selected_ + 1 : selected_);
    owner->Find.text = ansiFromQ(looked);
    owner->Find.start = from % rows_;
    owner->Find.result = -1;
    notify(LVN_ODFINDITEM);
    if (owner->Find.result >= 0 && owner->Find.result < rows_)
        select(owner->Find.result, true);
    else
        MessageBeep(0);
}

void KListView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(e->position().toPoint().y());
    if (row < 0) return;
    if (e->button() == Qt::LeftButton) {
        pressAt_ = e->position().toPoint();
        pressedRow_ = row;
        const bool many = ranges_.size() > 1 || (!ranges_.empty() && ranges_[0].first != ranges_[0].second);
        keepOnPress_ = false;
        if (e->modifiers() & Qt::ShiftModifier) {
            extendTo(row, true);
        } else if (e->modifiers() & Qt::ControlModifier) {
            toggle(row);
        } else if (many && isSelected(row)) {
            // Maybe the start of a drag of them all: decided on release.
            keepOnPress_ = true;
            select(row, true, true);
        } else {
            select(row, true);
        }
    } else if (e->button() == Qt::RightButton && !isSelected(row)) {
        // A right click on a row outside the selection picks that row.
        select(row, true);
    }
}

void KListView::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || pressedRow_ < 0 || !isSelected(pressedRow_)) return;
    if ((e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    pressedRow_ = -1;
    keepOnPress_ = false;
    startDrag();
}

void KListView::mouseReleaseEvent(QMouseEvent* e) {
    if (keepOnPress_ && pressedRow_ >= 0 && e->button() == Qt::LeftButton) select(pressedRow_, false);
    keepOnPress_ = false;
    pressedRow_ = -1;
}

void KListView::startDrag() {
    if (!owner) return;
    owner->DragOut = {};
    notify(LVN_BEGINDRAG);
    if (owner->DragOut.file.empty()) return;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QFile::decodeName(owner->DragOut.file.c_str()))});
    if (!owner->DragOut.mimeType.empty())
        data->setData(QString::fromStdString(owner->DragOut.mimeType),
                      QByteArray::fromStdString(owner->DragOut.bytes));
    if (LayerState& s = layerState(); s.standIn && s.standIn->dragStarts(*data)) {
        delete data;
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void KListView::contextMenuEvent(QContextMenuEvent* e) {
    if (!owner) return;
    QPoint at = e->globalPos();
    // From the keyboard: below the current row.
    if (e->reason() == QContextMenuEvent::Keyboard && selected_ >= 0)
        at = viewport()->mapToGlobal(cellRect(selected_, 0).bottomLeft());
    owner->MenuPoint = {at.x(), at.y()};
    notify(LVN_CONTEXTMENU);
}

void KListView::mouseDoubleClickEvent(QMouseEvent* e) {
    const int row = rowAt(e->position().toPoint().y());
    if (row < 0 || e->button() != Qt::LeftButton) return;
    select(row, true);
    notify(LVN_ITEMACTIVATE);
}

// ---- KStatusBar -----------------------------------------------------------------

KStatusBar::KStatusBar(TStatusBar* o, QWidget* parent) : QFrame(parent), owner(o) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(4);
    setAccessibleName(QStringLiteral("Statuszeile"));
}

void KStatusBar::setParts(const std::vector<int>& widthChars) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (KStatic* s : parts_) delete s;
    parts_.clear();
    const int average = averageWidth(fontMetrics());
    widths_.clear();
    for (std::size_t i = 0; i < widthChars.size(); ++i) {
        auto* s = new KStatic(QString(), this);
        s->setFrameShape(QFrame::Panel);
        s->setFrameShadow(QFrame::Sunken);
        s->setIndent(KStatic::PAD);
        const bool last = i + 1 == widthChars.size();
        // A part is as wide as its text, at least as given; the last one
        // takes what is left and shortens its text to fit.
        widths_.push_back(last ? 0 : widthChars[i] * average);
        s->setMinimumWidth(last ? average * 4 : widths_.back());
        s->setSizePolicy(last ? QSizePolicy::Ignored : QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(s, last ? 1 : 0);
        parts_.push_back(s);
    }
}

void KStatusBar::setPartText(int part, const QString& text) {
    if (part < 0 || part >= static_cast<int>(parts_.size())) return;
    KStatic* s = parts_[static_cast<std::size_t>(part)];
    s->setStaticText(text);
    s->setAccessibleName(text);
    if (part + 1 < static_cast<int>(parts_.size())) {
        const int needed = s->fontMetrics().horizontalAdvance(text) + 2 * KStatic::PAD + 2 * s->frameWidth() +
                           s->indent() + 4;
        s->setMinimumWidth(std::max(widths_[static_cast<std::size_t>(part)], needed));
    }
    setAccessibleDescription(fullText());
}

QString KStatusBar::fullText() const {
    if (simple_ && simple_->isVisible()) return simple_->text();
    QStringList texts;
    for (KStatic* s : parts_) texts << s->text();
    return texts.join(QStringLiteral("  "));
}

void KStatusBar::setSimpleText(const QString* text) {
    if (!simple_ && text) {
        simple_ = new KStatic(QString(), this);
        simple_->setFrameShape(QFrame::Panel);
        simple_->setFrameShadow(QFrame::Sunken);
        simple_->setIndent(KStatic::PAD);
        simple_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        static_cast<QHBoxLayout*>(layout())->addWidget(simple_, 1);
    }
    if (!simple_) return;
    // The parts keep their texts underneath, to come back unchanged.
    for (KStatic* s : parts_) s->setVisible(text == nullptr);
    simple_->setVisible(text != nullptr);
    if (text) {
        simple_->setStaticText(*text);
        simple_->setAccessibleName(*text);
    }
    setAccessibleDescription(fullText());
}

// ---- Making them ----------------------------------------------------------------

bool createWindowControl(KMainWindow* window, TControl* control) {
    QWidget* client = window->centralWidget();
    auto* column = qobject_cast<QVBoxLayout*>(client->layout());
    if (!column) {
        column = new QVBoxLayout(client);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    QWidget* made = nullptr;
    if (auto* list = dynamic_cast<TListView*>(control)) {
        made = new KListView(list, client);
        column->insertWidget(0, made, 1);
    } else if (auto* hint = dynamic_cast<TStatic*>(control); hint && !dynamic_cast<TEdit*>(control)) {
        // A short text in the middle of an otherwise empty client area.
        auto* label = new KStatic(QString(), client);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        made = label;
        column->insertWidget(0, made, 1);
    } else if (auto* line = dynamic_cast<TFilterLine*>(control)) {
        made = KFilterLine::row(line, client);
        column->insertWidget(0, made, 0);
    } else if (auto* pane = dynamic_cast<TCardPane*>(control)) {
        // Beside the list, which moves into a splitter with it: the user
        // shares the width between them.
        auto* list = client->findChild<KListView*>(QString(), Qt::FindDirectChildrenOnly);
        auto* split = new QSplitter(Qt::Horizontal, client);
        split->setChildrenCollapsible(false);
        column->insertWidget(list ? column->indexOf(list) : 0, split, 1);
        if (list) split->addWidget(list);
        made = new KCardPane(pane, split);
        split->addWidget(made);
        split->setStretchFactor(0, 1);
        split->setStretchFactor(1, 0);
    } else if (auto* bar = dynamic_cast<TStatusBar*>(control)) {
        made = new KStatusBar(bar, client);
        // At the foot of the window also while the list above is hidden.
        column->addWidget(made, 0, Qt::AlignBottom);
    }
    if (!made) return false;
    control->HWindow = handleOf(made);
    control->attached();
    return true;
}

// ---- Window functions -------------------------------------------------------------

BOOL ShowWindow(HWND window, int command) {
    QWidget* w = widgetOf(window);
    if (!w) return FALSE;
    const bool wasVisible = w->isVisible();
    w->setVisible(command != SW_HIDE);
    // A splitter is shown while any of its windows is.
    if (auto* split = qobject_cast<QSplitter*>(w->parentWidget())) {
        bool any = false;
        for (int i = 0; i < split->count(); ++i) any = any || !split->widget(i)->isHidden();
        split->setVisible(any);
    }
    return wasVisible ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
    QWidget* before = QApplication::focusWidget();
    if (QWidget* w = widgetOf(window)) w->setFocus(Qt::OtherFocusReason);
    return handleOf(before);
}

void UpdateWindow(HWND window) {
    if (QWidget* w = widgetOf(window)) w->repaint();
}

// ---- Timers -----------------------------------------------------------------------

namespace {

TWindowsObject* objectOf(QWidget* w) {
    if (auto* m = dynamic_cast<KMainWindow*>(w)) return m->owner;
    if (auto* d = dynamic_cast<KDialog*>(w)) return d->owner;
    return nullptr;
}

std::map<std::pair<QWidget*, UINT>, QTimer*>& timers() {
    static std::map<std::pair<QWidget*, UINT>, QTimer*> all;
    return all;
}

}  // namespace

UINT SetTimer(HWND window, UINT id, UINT ms) {
    QWidget* w = widgetOf(window);
    if (!w || !objectOf(w)) return 0;
    auto key = std::make_pair(w, id);
    QTimer*& timer = timers()[key];
    if (!timer) {
        timer = new QTimer(w);
        QObject::connect(timer, &QTimer::timeout, w, [w, id] {
            if (TWindowsObject* o = objectOf(w)) o->WMTimer(id);
        });
        QObject::connect(timer, &QObject::destroyed, [key, timer] {
            auto it = timers().find(key);
            if (it != timers().end() && it->second == timer) timers().erase(it);
        });
    }
    timer->start(static_cast<int>(ms));
    return id;
}

BOOL KillTimer(HWND window, UINT id) {
    auto it = timers().find(std::make_pair(widgetOf(window), id));
    if (it == timers().end()) return FALSE;
    QTimer* timer = it->second;
    timers().erase(it);
    timer->stop();
    timer->deleteLater();
    return TRUE;
}
