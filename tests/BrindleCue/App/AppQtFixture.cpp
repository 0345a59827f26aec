// The application's tests share one QApplication (the tray icon and the About box are widgets),
// on the offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(BrindleCuePlugin)

namespace {
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        // The application's own components keep scripts, settings and caches in the XDG folders:
        // the suite gives them folders of its own, never the user's.
        std::string folder = (std::filesystem::temp_directory_path() / "brindlecue-app-tests-XXXXXX").string();
        if (mkdtemp(folder.data())) {
            folder_ = folder;
            const std::string base(folder);
            for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
                const std::string path = base + "/" + name;
                mkdir(path.c_str(), 0700);
                setenv(name, path.c_str(), 1);
            }
        }
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        delete app_;
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    QApplication* app_ = nullptr;
    std::filesystem::path folder_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace
