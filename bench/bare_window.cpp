// The start-up benchmark's reference: a bare Qt program that shows one main
// window of the program's size and waits.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kartolin"));
    window.resize(640, 420);
    window.show();
    return app.exec();
}
