/*
 * Prepares the process environment, builds the Qt application and then the shell on top of it, and
 * runs the event loop until the shell quits.
 */
#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <string>

#include "BrindleCue/App/Application.hpp"
#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"
#include "TetherKit/Support/FrameMemory.hpp"
#include "TetherKit/Support/Log.hpp"

Q_IMPORT_QML_PLUGIN(BrindleCuePlugin)

int main(int argc, char** argv) {
    tetherkit::keepFrameBuffersInHeap();
    // Before any thread starts: phones, audience connections and transfers all hold descriptors.
    brindlecue::raiseOpenFileLimit();
    // A machine without a display (a server, CI) runs the application on Qt's offscreen platform.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Qt picks its platform while QApplication is constructed, so this must come first. An empty
    // DISPLAY counts as none, but a QT_QPA_PLATFORM that is set, even to nothing, is kept.
    if (!std::getenv("QT_QPA_PLATFORM") && !(display && *display) && !(wayland && *wayland))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BrindleCue"));
    QApplication::setApplicationVersion(QStringLiteral(BRINDLECUE_VERSION));
    // With a tray icon the panel is usually hidden, so closing another window must not end the
    // event loop.
    QApplication::setQuitOnLastWindowClosed(false);

    // Declared after `application` so that it is destroyed first, while Qt can still tear down its
    // windows.
    brindlecue::Application shell;
    tetherkit::log("PocketSteer: BrindleCue " BRINDLECUE_VERSION " started on the " +
                   QGuiApplication::platformName().toStdString() + " platform");
    if (auto port = shell.model()->server()->port())
        tetherkit::log("PocketSteer: listening for phones on TCP port " + std::to_string(*port));
    return QApplication::exec();
}
