// The file dialogs "Datei öffnen" and "Datei speichern als".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/layer.h"

namespace {

constexpr int ID_NAME = 4095;
constexpr int ID_PATH = 4094;
constexpr int ID_FILES = 4093;
constexpr int ID_DIRS = 4092;

// In place of drives the directory list offers the root and the home folder.
const QString ROOT_ENTRY = QStringLiteral("[-/-]");
const QString HOME_ENTRY = QStringLiteral("[-~-]");

bool hasWildcards(const QString& s) { return s.contains('*') || s.contains('?'); }

QString nativeToQ(const char* bytes) { return QString::fromLocal8Bit(bytes); }

bool changeDirectory(const QString& dir) {
    return ::chdir(QFile::encodeName(dir).constData()) == 0;
}

// A name as the list shows it: UTF-8 names as they are, any other name's
// bytes read as Windows-1252 (as old archives unpack them).
QString shownName(const QByteArray& raw) {
    std::string_view bytes(raw.constData(), static_cast<std::size_t>(raw.size()));
    return isUtf8(bytes) ? QString::fromUtf8(raw) : qFromAnsi(bytes);
}

struct Entry {
    QString shown;
    QByteArray raw;  // the name's bytes on disk
};

// The entries of directory `dir` (files or subdirectories), hidden ones left
// out, sorted as the user reads them.
std::vector<Entry> entriesOf(const QByteArray& dir, bool directories) {
    std::vector<Entry> out;
    DIR* d = ::opendir(dir.isEmpty() ? "." : dir.constData());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        QByteArray raw(e->d_name);
        if (raw.startsWith('.')) continue;
        struct stat st;
        QByteArray full = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + raw;
        if (::stat(full.constData(), &st) != 0) continue;
        if (directories ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        out.push_back({shownName(raw), raw});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        int c = a.shown.compare(b.shown, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.raw < b.raw;
    });
    return out;
}

}  // namespace

TFileDialog::TFileDialog(TWindowsObject* parent, int resourceId, char* path, std::size_t pathSize)
    : TDialog(parent, resourceId), FilePath(path), FilePathSize(pathSize) {
    new TEdit(this, ID_NAME, static_cast<WORD>(std::min<std::size_t>(pathSize, 0xFFFF)));
    new TStatic(this, ID_PATH, 0);
    if (resourceId == SD_FILEOPEN) new TListBox(this, ID_FILES);
    new TListBox(this, ID_DIRS);
    respondTo(ID_FILES, &TFileDialog::onFileList);
    respondTo(ID_DIRS, &TFileDialog::onDirList);
}

void TFileDialog::SetupWindow() {
    // No transfer: the dialog works on its path itself.
    QString start = FilePath ? nativeToQ(FilePath) : QString();
    QString name = start;
    int slash = static_cast<int>(start.lastIndexOf('/'));
    if (slash >= 0) {
        QString dir = slash == 0 ? QStringLiteral("/") : start.left(slash);
        if (QFileInfo(dir).isDir()) changeDirectory(dir);
        name = start.mid(slash + 1);
    }
    spec_ = (hasWildcards(name) ? name : QStringLiteral("*.ADB")).toStdString();
    if (auto* lists = qobject_cast<QListWidget*>(widgetOf(childWithId(ID_DIRS)->HWindow)))
        lists->setSortingEnabled(false);
    if (TControl* files = childWithId(ID_FILES))
        if (auto* l = qobject_cast<QListWidget*>(widgetOf(files->HWindow))) l->setSortingEnabled(false);
    if (auto* e = qobject_cast<QLineEdit*>(widgetOf(childWithId(ID_NAME)->HWindow))) {
        e->setText(name);
        e->selectAll();
    }
    listDirectory();
}

void TFileDialog::listDirectory() {
    QDir dir = QDir::current();
    if (auto* l = qobject_cast<QLabel*>(widgetOf(childWithId(ID_PATH)->HWindow)))
        l->setText(dir.absolutePath());
    if (TControl* files = childWithId(ID_FILES)) {
        if (auto* l = qobject_cast<QListWidget*>(widgetOf(files->HWindow))) {
            QSignalBlocker block(l);
            l->clear();
            // Case does not matter: adr.adb is one of *.ADB.
            QRegularExpression pattern(
                QRegularExpression::wildcardToRegularExpression(QString::fromStdString(spec_)),
                QRegularExpression::CaseInsensitiveOption);
            for (const Entry& e : entriesOf({}, false)) {
                if (!pattern.match(e.shown).hasMatch()) continue;
                auto* item = new QListWidgetItem(e.shown);
                item->setData(Qt::UserRole, e.raw);
                l->addItem(item);
            }
        }
    }
    if (auto* l = qobject_cast<QListWidget*>(widgetOf(childWithId(ID_DIRS)->HWindow))) {
        QSignalBlocker block(l);
        l->clear();
        auto add = [l](const QString& shown, const QByteArray& raw) {
            auto* item = new QListWidgetItem(shown);
            item->setData(Qt::UserRole, raw);
            l->addItem(item);
        };
        if (!dir.isRoot()) add(QStringLiteral("[..]"), "..");
        for (const Entry& e : entriesOf({}, true)) add('[' + e.shown + ']', e.raw);
        add(ROOT_ENTRY, "/");
        add(HOME_ENTRY, QFile::encodeName(QDir::homePath()));
    }
}

void TFileDialog::onFileList(WORD code) {
    auto* l = qobject_cast<QListWidget*>(widgetOf(childWithId(ID_FILES)->HWindow));
    auto* e = qobject_cast<QLineEdit*>(widgetOf(childWithId(ID_NAME)->HWindow));
    if (!l || !e || !l->currentItem()) return;
    e->setText(l->currentItem()->text());
    if (code == LBN_DBLCLK) Ok();
}

void TFileDialog::onDirList(WORD code) {
    auto* l = qobject_cast<QListWidget*>(widgetOf(childWithId(ID_DIRS)->HWindow));
    if (!l || !l->currentItem() || code != LBN_DBLCLK) return;
    // Each entry carries the directory's bytes on disk.
    if (::chdir(l->currentItem()->data(Qt::UserRole).toByteArray().constData()) == 0) listDirectory();
}

void TFileDialog::Ok() {
    auto* e = qobject_cast<QLineEdit*>(widgetOf(childWithId(ID_NAME)->HWindow));
    if (!e) return;
    QString text = e->text().trimmed();
    if (text.isEmpty()) return;
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);
    QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(text));
    QFileInfo info(absolute);
    QString name = info.fileName();
    if (hasWildcards(name)) {
        // A pattern: list with it (in its directory, if it names one).
        if (changeDirectory(info.path())) {
            spec_ = name.toStdString();
            e->setText(name);
            listDirectory();
        }
        return;
    }
    if (info.isDir()) {
        if (changeDirectory(absolute)) {
            e->setText(QString::fromStdString(spec_));
            e->selectAll();
            listDirectory();
        }
        return;
    }
    // The name's bytes on disk: a file shown under this name (whatever its
    // bytes), else one that differs from it only in case.
    QByteArray dirBytes = QFile::encodeName(info.path());
    QByteArray nameBytes = QFile::encodeName(name);
    struct stat st;
    if (::stat((dirBytes + '/' + nameBytes).constData(), &st) != 0) {
        const std::vector<Entry> files = entriesOf(dirBytes, false);
        auto same = [&](Qt::CaseSensitivity cs) {
            for (const Entry& f : files)
                if (f.shown.compare(name, cs) == 0) return f.raw;
            return QByteArray();
        };
        QByteArray found = same(Qt::CaseSensitive);
        if (found.isEmpty()) found = same(Qt::CaseInsensitive);
        if (!found.isEmpty()) nameBytes = found;
    }
    QByteArray bytes = (dirBytes == "/" ? QByteArray() : dirBytes) + '/' + nameBytes;
    if (static_cast<std::size_t>(bytes.size()) + 1 > FilePathSize) {
        MessageBox(HWindow, "Der Pfad ist zu lang.", "Datei", MB_OK | MB_ICONSTOP);
        return;
    }
    std::memcpy(FilePath, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    CloseWindow(IDOK);
}
