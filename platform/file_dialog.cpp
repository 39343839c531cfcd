// The file dialogs "Datei öffnen" and "Datei speichern als".
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <cstring>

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
            QDir d = dir;
            d.setNameFilters({QString::fromStdString(spec_)});
            d.setFilter(QDir::Files | QDir::Hidden);  // case does not matter: adr.adb is *.ADB
            d.setSorting(QDir::Name | QDir::IgnoreCase);
            for (const QString& f : d.entryList()) l->addItem(f);
        }
    }
    if (auto* l = qobject_cast<QListWidget*>(widgetOf(childWithId(ID_DIRS)->HWindow))) {
        QSignalBlocker block(l);
        l->clear();
        if (!dir.isRoot()) l->addItem(QStringLiteral("[..]"));
        QDir d = dir;
        d.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
        d.setSorting(QDir::Name | QDir::IgnoreCase);
        for (const QString& sub : d.entryList()) l->addItem('[' + sub + ']');
        l->addItem(ROOT_ENTRY);
        l->addItem(HOME_ENTRY);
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
    QString entry = l->currentItem()->text();
    QString target;
    if (entry == ROOT_ENTRY)
        target = QStringLiteral("/");
    else if (entry == HOME_ENTRY)
        target = QDir::homePath();
    else
        target = QDir::current().absoluteFilePath(entry.mid(1, entry.size() - 2));
    if (changeDirectory(target)) listDirectory();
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
    if (!info.exists()) {
        // Take the spelling on disk of a file that differs only in case.
        QDir d(info.path());
        const QStringList same = d.entryList({name}, QDir::Files | QDir::Hidden);
        for (const QString& candidate : same)
            if (candidate.compare(name, Qt::CaseInsensitive) == 0) {
                absolute = d.absoluteFilePath(candidate);
                break;
            }
    }
    QByteArray bytes = QFile::encodeName(absolute);
    if (static_cast<std::size_t>(bytes.size()) + 1 > FilePathSize) {
        MessageBox(HWindow, "Der Pfad ist zu lang.", "Datei", MB_OK | MB_ICONSTOP);
        return;
    }
    std::memcpy(FilePath, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    CloseWindow(IDOK);
}
