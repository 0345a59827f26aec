// The GUI application object of the Qt test programs.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Support/QtTestApplication.hpp"

namespace {
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = makeTestApplication<QGuiApplication>();
        // As the application sets it, so that views showing the version show a real one.
        QGuiApplication::setApplicationVersion(QStringLiteral(BRINDLECUE_VERSION));
    }
    void TearDown() override { delete app_; }

private:
    QGuiApplication* app_ = nullptr;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace
