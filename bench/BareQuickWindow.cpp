// The yardstick of the idle memory benchmark: a bare Qt Quick window with one rectangle, on the
// same platform and scene graph as the application. Prints "ready" once its first frame is up.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 300; height: 420; visible: true\n"
                      "Rectangle { anchors.fill: parent; color: \"white\" } }",
                      QUrl());
    QObject* window = component.create();
    if (!window) return 1;
    auto* quick = qobject_cast<QQuickWindow*>(window);
    bool announced = false;
    QObject::connect(quick, &QQuickWindow::frameSwapped, [&] {
        if (announced) return;
        announced = true;
        std::fprintf(stderr, "ready\n");
        std::fflush(stderr);
    });
    return app.exec();
}
