// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <cerrno>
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

// A name as the list shows it: UTF-8 names as they are, any other name's
// bytes read as Windows-1252 (as old archives unpack them).
QString shownName(const QByteArray& raw) {
    std::string_view bytes(raw.constData(), static_cast<std::size_t>(raw.size()));
    return isUtf8(bytes) ? QString::fromUtf8(raw) : qFromAnsi(bytes);
}

// The current directory's bytes; empty when it no longer exists.
QByteArray currentDirectory() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return QByteArray(buf.data());
}

// A path shown readably, each of its names as the lists show it.
QString shownPath(const QByteArray& path) {
    QStringList parts;
    for (const QByteArray& part : path.split('/')) parts << shownName(part);
    QString shown = parts.join('/');
    return shown.isEmpty() && path.startsWith('/') ? QStringLiteral("/") : shown;
}

// "." and ".." taken out, as far as they can be; the bytes stay as they are.
QByteArray cleanPath(const QByteArray& path) {
    const bool absolute = path.startsWith('/');
    std::vector<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    QByteArray out = absolute ? QByteArray("/") : QByteArray();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out.isEmpty() ? QByteArray(".") : out;
}

QByteArray joined(const QByteArray& dir, const QByteArray& name) {
    if (dir.isEmpty()) return name;
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

bool isDirectory(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    QString shown;
    QByteArray raw;  // the name's bytes on disk
};

enum class Kind { Files, Directories, Any };

// The entries of directory `dir`, hidden ones left out, sorted as the user
// reads them.
std::vector<Entry> entriesOf(const QByteArray& dir, Kind kind) {
    std::vector<Entry> out;
    DIR* d = ::opendir(dir.isEmpty() ? "." : dir.constData());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        QByteArray raw(e->d_name);
        if (raw.startsWith('.')) continue;
        if (kind != Kind::Any) {
            struct stat st;
            if (::stat(joined(dir.isEmpty() ? QByteArray(".") : dir, raw).constData(), &st) != 0) continue;
            if (kind == Kind::Directories ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        }
        out.push_back({shownName(raw), raw});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        int c = a.shown.compare(b.shown, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.raw < b.raw;
    });
    return out;
}

// The bytes of a name typed into `dir`: its UTF-8 when such an entry
// exists or none is shown under that name, else the bytes of the entry the
// lists show under it (a name in old bytes).
QByteArray typedName(const QByteArray& dir, const QString& name) {
    QByteArray bytes = name.toUtf8();
    if (name == QStringLiteral(".") || name == QStringLiteral("..") || exists(joined(dir.isEmpty() ? "." : dir, bytes)))
        return bytes;
    for (const Entry& e : entriesOf(dir, Kind::Any))
        if (e.shown == name) return e.raw;
    return bytes;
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

namespace {
QLineEdit* nameEdit(TFileDialog& d) {
    TControl* c = d.childWithId(ID_NAME);
    return c ? qobject_cast<QLineEdit*>(widgetOf(c->HWindow)) : nullptr;
}
QListWidget* listOf(TFileDialog& d, int id) {
    TControl* c = d.childWithId(id);
    return c ? qobject_cast<QListWidget*>(widgetOf(c->HWindow)) : nullptr;
}
}  // namespace

void TFileDialog::SetupWindow() {
    // No transfer: the dialog works on its path itself, as bytes.
    QByteArray start = FilePath ? QByteArray(FilePath) : QByteArray();
    QByteArray nameBytes = start;
    int slash = static_cast<int>(start.lastIndexOf('/'));
    if (slash >= 0) {
        QByteArray dir = slash == 0 ? QByteArray("/") : start.left(slash);
        if (isDirectory(dir)) ::chdir(dir.constData());
        nameBytes = start.mid(slash + 1);
    }
    QString name = shownName(nameBytes);
    spec_ = (hasWildcards(name) ? name : QStringLiteral("*.ADB")).toStdString();
    // The starting file, unchanged, is that very file whatever its bytes.
    chosenShown_ = name.toStdString();
    chosenRaw_ = nameBytes.toStdString();
    if (QListWidget* l = listOf(*this, ID_DIRS)) l->setSortingEnabled(false);
    if (QListWidget* l = listOf(*this, ID_FILES)) l->setSortingEnabled(false);
    if (QLineEdit* e = nameEdit(*this)) {
        // A file name may hold any character, not only the records' ones.
        e->setValidator(nullptr);
        e->setText(name);
        e->selectAll();
    }
    listDirectory();
}

void TFileDialog::listDirectory() {
    const QByteArray cwd = currentDirectory();
    if (TControl* c = childWithId(ID_PATH))
        if (auto* k = dynamic_cast<KStatic*>(widgetOf(c->HWindow))) k->setStaticText(shownPath(cwd));
    if (QListWidget* l = listOf(*this, ID_FILES)) {
        QSignalBlocker block(l);
        l->clear();
        // Case does not matter: adr.adb is one of *.ADB.
        QRegularExpression pattern(
            QRegularExpression::wildcardToRegularExpression(QString::fromStdString(spec_)),
            QRegularExpression::CaseInsensitiveOption);
        for (const Entry& e : entriesOf({}, Kind::Files)) {
            if (!pattern.match(e.shown).hasMatch()) continue;
            auto* item = new QListWidgetItem(e.shown);
            item->setData(Qt::UserRole, e.raw);
            l->addItem(item);
        }
    }
    if (QListWidget* l = listOf(*this, ID_DIRS)) {
        QSignalBlocker block(l);
        l->clear();
        auto add = [l](const QString& shown, const QByteArray& raw) {
            auto* item = new QListWidgetItem(shown);
            item->setData(Qt::UserRole, raw);
            l->addItem(item);
        };
        if (cwd != "/") add(QStringLiteral("[..]"), "..");
        for (const Entry& e : entriesOf({}, Kind::Directories)) add('[' + e.shown + ']', e.raw);
        add(ROOT_ENTRY, "/");
        add(HOME_ENTRY, QFile::encodeName(QDir::homePath()));
    }
}

void TFileDialog::onFileList(WORD code) {
    QListWidget* l = listOf(*this, ID_FILES);
    QLineEdit* e = nameEdit(*this);
    if (!l || !e || !l->currentItem()) return;
    // The entry's own bytes go with its name, so that choosing it opens
    // exactly that file.
    e->setText(l->currentItem()->text());
    chosenShown_ = l->currentItem()->text().toStdString();
    chosenRaw_ = l->currentItem()->data(Qt::UserRole).toByteArray().toStdString();
    if (code == LBN_DBLCLK) Ok();
}

void TFileDialog::onDirList(WORD code) {
    if (code == LBN_DBLCLK) enterChosenDirectory();
}

void TFileDialog::enterChosenDirectory() {
    QListWidget* l = listOf(*this, ID_DIRS);
    if (!l || !l->currentItem()) return;
    // Each entry carries the directory's bytes on disk.
    if (::chdir(l->currentItem()->data(Qt::UserRole).toByteArray().constData()) == 0) listDirectory();
}

void TFileDialog::Ok() {
    // Enter on "Verzeichnisse" goes into the folder chosen there.
    if (QListWidget* dirs = listOf(*this, ID_DIRS); dirs && dirs->hasFocus()) {
        enterChosenDirectory();
        return;
    }
    QLineEdit* e = nameEdit(*this);
    if (!e) return;
    // The name is used as typed: blanks are part of it.
    QString text = e->text();
    if (text.isEmpty()) return;
    const QByteArray cwd = currentDirectory();
    QByteArray path;
    if (!chosenRaw_.empty() && text.toStdString() == chosenShown_) {
        path = joined(cwd, QByteArray::fromStdString(chosenRaw_));
    } else {
        if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
            text = QDir::homePath() + text.mid(1);
        // Relative to the listed directory; when that is gone, the name
        // stays relative (and opening it fails), never one under "/".
        path = text.startsWith('/') ? QByteArray("/") : cwd;
        const QStringList parts = text.split('/');
        for (const QString& part : parts) {
            if (part.isEmpty()) continue;
            path = joined(path, typedName(path, part));
        }
        if (text.endsWith('/')) path += '/';
    }
    path = cleanPath(path);
    int slash = static_cast<int>(path.lastIndexOf('/'));
    QByteArray dirBytes = slash < 0 ? QByteArray() : slash == 0 ? QByteArray("/") : path.left(slash);
    QByteArray nameBytes = path.mid(slash + 1);
    QString name = shownName(nameBytes);
    if (hasWildcards(name)) {
        // A pattern: list with it (in its directory, if it names one).
        if (dirBytes.isEmpty() || ::chdir(dirBytes.constData()) == 0) {
            spec_ = name.toStdString();
            e->setText(name);
            listDirectory();
        }
        return;
    }
    if (isDirectory(path)) {
        if (::chdir(path.constData()) == 0) {
            e->setText(QString::fromStdString(spec_));
            e->selectAll();
            listDirectory();
        }
        return;
    }
    // Opening a name that does not exist as typed: a file that differs
    // from it only in case is the one meant.  Saving under a name takes it
    // exactly as typed.
    if (ResourceId == SD_FILEOPEN && !exists(path)) {
        const std::vector<Entry> files = entriesOf(dirBytes, Kind::Files);
        for (const Entry& f : files) {
            if (f.shown.compare(name, Qt::CaseInsensitive) == 0) {
                nameBytes = f.raw;
                break;
            }
        }
        path = joined(dirBytes == "/" ? QByteArray("/") : dirBytes, nameBytes);
    }
    if (static_cast<std::size_t>(path.size()) + 1 > FilePathSize) {
        MessageBox(HWindow, "Der Pfad ist zu lang.", "Datei", MB_OK | MB_ICONSTOP);
        return;
    }
    std::memcpy(FilePath, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    CloseWindow(IDOK);
}
