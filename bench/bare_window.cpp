// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up benchmark's reference: a bare Qt program that shows one main
// window of the program's size with the program's five menus on its menu
// bar, and waits.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kartolin"));
    const struct {
        const char* title;
        std::initializer_list<const char*> items;  // "" a separator
    } menus[] = {
        {"&Datei", {"&Öffnen...\tF3", "Speichern &unter...", "", "&Drucken", "", "&Beenden\tALT+F4"}},
        {"&Satz", {"&Bearbeiten...\tF2"}},
        {"&Optionen", {"&Layout...", "&Vorgaben..."}},
        {"D&atenbank", {"&gelöschte Sätze entfernen"}},
        {"&Hilfe", {"Info über Kartolin..."}},
    };
    for (const auto& m : menus) {
        QMenu* menu = window.menuBar()->addMenu(QString::fromUtf8(m.title));
        for (const char* item : m.items) {
            if (*item == '\0') menu->addSeparator();
            else menu->addAction(QString::fromUtf8(item));
        }
    }
    window.resize(640, 420);
    window.show();
    return app.exec();
}
