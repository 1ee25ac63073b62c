// The floor for the start-up benchmark: the least a Qt Quick program on this stack does to show
// a window of the program's size with one rectangle in it (named for assistive technology, so
// that it can be found in the accessibility tree the same way as the program's screens).
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
Window {
    visible: true
    width: 1100
    height: 780
    title: "floor"
    color: "#0b0e14"
    Rectangle {
        anchors.centerIn: parent
        width: 120
        height: 120
        radius: 24
        color: "#2f7bff"
        Accessible.role: Accessible.StaticText
        Accessible.name: "floor"
    }
}
)");
    if (engine.rootObjects().isEmpty()) return 1;
    return QGuiApplication::exec();
}
