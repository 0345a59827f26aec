// Qt objects need one GUI application object per test program: this one runs on the offscreen
// platform with the software scene graph unless the environment names others.
#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
        // As the application sets it, so that views showing the version show a real one.
        QGuiApplication::setApplicationVersion(QStringLiteral(BRINDLECUE_VERSION));
    }
    void TearDown() override { delete app_; }

private:
    QGuiApplication* app_ = nullptr;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace
