// SPDX-License-Identifier: GPL-3.0-or-later
// The list benchmarks' reference: a plain Qt program that opens an address
// file into a QTableView over a model reading each row's record from the
// file when the view asks for it (nothing of the file is loaded).
//
//   list_reference FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QTableView>
#include <cstdio>
#include <cstring>

namespace {

constexpr int RECORD = 304;
// Offset and width of the shown fields: number, Name, Vorname, Straße,
// Land, PLZ, Ort, Telefon, Bemerkung.
constexpr int FIELDS[][2] = {{0, 0}, {13, 24}, {37, 24}, {61, 24}, {85, 4}, {89, 9}, {98, 27}, {125, 17}, {142, 160}};
const char* const HEADINGS[] = {"Nr.", "Name", "Vorname", "Straße", "Land", "PLZ", "Ort", "Telefon", "Bemerkung"};

class FileModel : public QAbstractTableModel {
public:
    FileModel(int fd, int rows) : fd_(fd), rows_(rows) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 9; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole) return QString::fromUtf8(HEADINGS[section]);
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (index.column() == 0) return index.row() + 1;
        if (index.row() != cached_) {
            if (pread(fd_, record_, RECORD, off_t(index.row()) * RECORD) != RECORD) std::memset(record_, 0, RECORD);
            cached_ = index.row();
        }
        const int* f = FIELDS[index.column()];
        return QString::fromLatin1(record_ + f[0], static_cast<qsizetype>(strnlen(record_ + f[0], f[1])));
    }

private:
    int fd_;
    int rows_;
    mutable int cached_ = -1;
    mutable char record_[RECORD];
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_reference FILE\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    FileModel model(fd, static_cast<int>(st.st_size / RECORD));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kartolin"));
    window.resize(640, 420);
    auto* view = new QTableView(&window);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setModel(&model);
    // The program's own column widths.
    const int widths[] = {6, 14, 10, 17, 3, 5, 13, 11, 20};
    const int average = view->fontMetrics().horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    for (int c = 0; c < 9; ++c) view->horizontalHeader()->resizeSection(c, widths[c] * average + 12);
    window.setCentralWidget(view);
    window.show();
    return app.exec();
}
