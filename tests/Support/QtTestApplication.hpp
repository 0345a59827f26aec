#pragma once

// Qt objects need one GUI application object per test program: made here on the offscreen
// platform with the software scene graph unless the environment names others.
#include <QtGlobal>

template <class Application>
Application* makeTestApplication() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    return new Application(argc, argv);
}
