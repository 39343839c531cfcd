// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology is told of the layer's windows: the list of
// cards as a table with its column names and the selected row, the status
// bar, check boxes and radio buttons (which clear each other only on a
// click) with their access keys, menu items whose key hint is not part of
// their name but of their keys, and dialogs without the hidden stand-in
// for a default button.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <map>

#include "platform/bwcc.h"
#include "platform/layer.h"

namespace {

QString withoutMnemonic(QString text) {
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// ---- the list of cards ------------------------------------------------------------

class ListViewAccessible;

// A cell of the list, or (row -1) a column's heading.
class ListCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    ListCellAccessible(KListView* view, int row, int column) : view_(view), row_(row), column_(column) {}

    bool isValid() const override { return view_ && row_ < view_->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!view_ || (t != QAccessible::Name && t != QAccessible::Description)) return {};
        if (row_ < 0) return t == QAccessible::Name ? view_->header()->model()->headerData(column_, Qt::Horizontal).toString() : QString();
        bool deleted = false;
        const QStringList texts = view_->rowTexts(row_, &deleted);
        // A card marked deleted is read as such, not only drawn struck through.
        if (t == QAccessible::Description) return deleted ? QStringLiteral("gelöscht") : QString();
        const QString text = column_ < texts.size() ? texts[column_] : QString();
        return deleted && column_ == 0 ? text + QStringLiteral(", gelöscht") : text;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!view_) return {};
        if (row_ < 0) {
            QHeaderView* h = view_->header();
            QRect r(h->sectionViewportPosition(column_), 0, h->sectionSize(column_), h->height());
            return QRect(h->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        QRect r = view_->cellRect(row_, column_);
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!view_) return s;
        if (row_ >= 0) {
            s.selectable = true;
            s.focusable = true;
            s.selected = row_ == view_->selected();
            s.focused = s.selected && view_->hasFocus();
            const int top = view_->topRow();
            s.invisible = row_ < top || row_ >= top + view_->rowsInView();
            s.offscreen = s.invisible;
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return view_ && row_ >= 0 && row_ == view_->selected(); }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<KListView> view_;
    int row_, column_;
};

class ListViewAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListViewAccessible(KListView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~ListViewAccessible() override { forget(); }

    KListView* view() const { return static_cast<KListView*>(widget()); }
    int columns() const { return view()->header()->model()->columnCount(); }

    // The cells handed out are made again after the rows have changed.
    void forget() {
        for (const auto& [key, id] : cells_) QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }
    QAccessibleInterface* cell(int row, int column) const {
        if (column < 0 || column >= columns() || row < -1 || row >= view()->rowCount()) return nullptr;
        auto key = std::make_pair(row, column);
        auto it = cells_.find(key);
        if (it != cells_.end()) return QAccessible::accessibleInterface(it->second);
        // Only the cells someone asked for are kept; a reader that walks a
        // huge list does not keep all of them alive.
        if (cells_.size() > 4096) const_cast<ListViewAccessible*>(this)->forget();
        auto* made = new ListCellAccessible(view(), row, column);
        cells_[key] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    // Children: the headings, then the cells row by row.
    int childCount() const override { return columns() * (view()->rowCount() + 1); }
    QAccessibleInterface* child(int index) const override {
        const int c = columns();
        if (c == 0 || index < 0 || index >= childCount()) return nullptr;
        return cell(index / c - 1, index % c);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const QAccessibleTableCellInterface* cellIface =
            const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cellIface) return -1;
        return (cellIface->rowIndex() + 1) * columns() + cellIface->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint p = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = view()->rowAt(p.y());
        const int column = view()->header()->logicalIndexAt(p.x());
        return row >= 0 && column >= 0 ? cell(row, column) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return view()->selected() >= 0 ? cell(view()->selected(), 0) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return view()->accessibleName();
        if (t == QAccessible::Description) return view()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return row >= 0 ? cell(row, column) : nullptr; }
    int selectedCellCount() const override { return view()->selected() >= 0 ? columns() : 0; }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        for (int c = 0; view()->selected() >= 0 && c < columns(); ++c) out << cell(view()->selected(), c);
        return out;
    }
    QString columnDescription(int column) const override {
        return view()->header()->model()->headerData(column, Qt::Horizontal).toString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return view()->selected() >= 0 ? 1 : 0; }
    int columnCount() const override { return columns(); }
    int rowCount() const override { return view()->rowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        return view()->selected() >= 0 ? QList<int>{view()->selected()} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row == view()->selected(); }
    bool selectRow(int row) override {
        view()->select(row, true);
        return view()->selected() == row;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override { forget(); }

private:
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

QList<QAccessibleInterface*> ListCellAccessible::columnHeaderCells() const {
    auto* table = static_cast<ListViewAccessible*>(QAccessible::queryAccessibleInterface(view_.data()));
    if (!table || row_ < 0) return {};
    return {table->cell(-1, column_)};
}

// ---- check boxes and radio buttons --------------------------------------------

// The template's check boxes and radio buttons with their access keys (Qt
// tells only a push button's).  Radio buttons that only a click makes
// exclusive are still radio buttons (Qt would announce them as check
// boxes).
class CheckAccessible : public QAccessibleWidget {
public:
    CheckAccessible(QAbstractButton* b, QAccessible::Role role) : QAccessibleWidget(b, role) {}
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString action() const { return role() == QAccessible::RadioButton ? pressAction() : toggleAction(); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {action()}; }
    void doAction(const QString& name) override {
        if (name == action() && button()->isEnabled()) button()->click();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        const QKeySequence key = QKeySequence::mnemonic(button()->text());
        return name == action() && !key.isEmpty() ? QStringList{key.toString()} : QStringList();
    }
};

// ---- menu items ---------------------------------------------------------------------

// A menu item's name is its text without the key hint behind the tab; the
// hint is its shortcut.
class MenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MenuItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}
    bool isValid() const override { return menu_ && action_; }
    QObject* object() const override { return action_; }
    QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!action_) return {};
        const QString full = action_->text();
        const qsizetype tab = full.indexOf('\t');
        if (t == QAccessible::Name) return withoutMnemonic(tab < 0 ? full : full.left(tab));
        if (t == QAccessible::Accelerator) return tab < 0 ? QString() : full.mid(tab + 1);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!menu_ || !action_) return {};
        QRect r = menu_->actionGeometry(action_);
        return QRect(menu_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!menu_ || !action_) return s;
        s.disabled = !action_->isEnabled();
        s.focusable = true;
        s.focused = menu_->activeAction() == action_;
        s.invisible = !menu_->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && action_ && action_->isEnabled()) action_->trigger();
    }
    // As screen readers take a menu item's keys: its access key, the whole
    // way from the menu bar, and its shortcut ("Alt+Ö;Alt+D, Ö;F3"); a
    // part it lacks is empty.
    QStringList keyBindingsForAction(const QString&) const override {
        if (!action_) return {};
        const QString hint = text(QAccessible::Accelerator);
        const QKeySequence own = QKeySequence::mnemonic(action_->text());
        const QKeySequence title = menu_ ? QKeySequence::mnemonic(menu_->title()) : QKeySequence();
        QString path;
        if (!own.isEmpty() && !title.isEmpty())
            path = QKeySequence(title[0], QKeyCombination(own[0].key())).toString();
        if (own.isEmpty() && hint.isEmpty()) return {};
        return {own.toString(), path, hint};
    }

private:
    QPointer<QMenu> menu_;
    QPointer<QAction> action_;
};

// ---- dialogs --------------------------------------------------------------------------

// A dialog without its hidden stand-in for a default button, which is no
// control of the user's.
class DialogAccessible : public QAccessibleWidget {
public:
    explicit DialogAccessible(KDialog* d) : QAccessibleWidget(d, QAccessible::Dialog) {}
    QList<QWidget*> kids() const {
        QList<QWidget*> out;
        for (QObject* o : widget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && w->objectName() != QLatin1String("noDefaultButton") &&
                !qobject_cast<QMenu*>(w))
                out << w;
        }
        return out;
    }
    int childCount() const override { return static_cast<int>(kids().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> k = kids();
        return index >= 0 && index < k.size() ? QAccessible::queryAccessibleInterface(k[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(kids().indexOf(qobject_cast<QWidget*>(child->object())));
    }
};

QAccessibleInterface* layerAccessible(const QString&, QObject* object) {
    if (auto* action = qobject_cast<QAction*>(object)) {
        if (!action->property("kartolinMenuItem").toBool()) return nullptr;
        for (QObject* o : action->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(o)) return new MenuItemAccessible(menu, action);
        return nullptr;
    }
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    if (auto* list = dynamic_cast<KListView*>(w)) return new ListViewAccessible(list);
    if (auto* radio = dynamic_cast<BorRadio*>(w)) return new CheckAccessible(radio, QAccessible::RadioButton);
    if (auto* check = dynamic_cast<BorCheck*>(w)) return new CheckAccessible(check, QAccessible::CheckBox);
    if (auto* dialog = dynamic_cast<KDialog*>(w)) return new DialogAccessible(dialog);
    if (auto* bar = dynamic_cast<KStatusBar*>(w)) return new QAccessibleWidget(bar, QAccessible::StatusBar);
    return nullptr;
}

}  // namespace

void installAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(layerAccessible);
}

void listRowsChanged(KListView* view) {
    if (!QAccessible::isActive()) return;
    QAccessibleTableModelChangeEvent reset(view, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&reset);
}

void listSelectionMoved(KListView* view) {
    if (!QAccessible::isActive() || view->selected() < 0) return;
    auto* table = static_cast<ListViewAccessible*>(QAccessible::queryAccessibleInterface(view));
    if (!table) return;
    if (QAccessibleInterface* cell = table->cell(view->selected(), 0)) {
        QAccessibleEvent selection(cell, QAccessible::SelectionAdd);
        QAccessible::updateAccessibility(&selection);
        if (view->hasFocus()) {
            QAccessibleEvent focus(cell, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

void claimAccessible(QWidget* w) {
    // An interface made while the widget was still being built was made for
    // its Qt base class: it is replaced by the layer's own.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(w);
    if (made && (dynamic_cast<BorRadio*>(w) || dynamic_cast<BorCheck*>(w)) && !dynamic_cast<CheckAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
