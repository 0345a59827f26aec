// The application on a private Xvfb, tried as a new user would: the panel's "Configurações" row
// opens the settings window, and each page reached through the sidebar is photographed. The
// pictures stay under the build tree (test-artifacts/settings-xvfb) for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "BrindleCue/App/Application.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptsTestSupport.hpp"
#include "BrindleCue/Settings/HomePaneModel.hpp"
#include "BrindleCue/Settings/SettingsModel.hpp"
#include "BrindleCue/Settings/SettingsWindowController.hpp"
#include "Support/TempFolder.hpp"
#include "Support/XvfbQtEnvironment.hpp"
#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Link/PeerStore.hpp"

Q_IMPORT_QML_PLUGIN(BrindleCuePlugin)

namespace brindlecue {
namespace {

// One X server and one widgets application on it for the whole program, with folders of its own
// for what the application keeps.
testing::TempFolder& xdgFolders() {
    static testing::TempFolder folder{"brindlecue-settings-x11"};
    return folder;
}
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new test::XvfbQtEnvironment<QApplication>([] {
        setenv("QT_QUICK_BACKEND", "software", 1);
        // A static switch: it holds for the application made next. Windows come and go in these
        // tests; the application stays.
        QApplication::setQuitOnLastWindowClosed(false);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const auto path = xdgFolders().path() / name;
            std::filesystem::create_directories(path);
            setenv(name, path.c_str(), 1);
        }
    }));

QQuickItem* findItem(QQuickItem* root, const QString& name, const QString& title = {}) {
    if (!root) return nullptr;
    if (root->objectName() == name && (title.isEmpty() || root->property("title").toString() == title)) return root;
    for (auto* child : root->childItems())
        if (auto* found = findItem(child, name, title)) return found;
    return nullptr;
}

// A real click in the middle of an item.
void clickOn(QQuickWindow* window, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The buttons under the slide list lie inside the list's pane, side by side and in order, the
// "−" button at the pane's right edge (less the row's margin of 6). With `labelsWhole`, the room
// is enough for the labels not to be cut.
void expectButtonsInsideTheirPane(QQuickItem* root, bool labelsWhole) {
    auto* pane = findItem(root, QStringLiteral("slidePane"));
    ASSERT_NE(pane, nullptr);
    std::vector<QRectF> buttons;
    for (const char* name : {"addSlideButton", "pasteButton", "removeSlideButton"}) {
        auto* button = findItem(root, QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        const QRectF inPane = button->mapRectToItem(pane, QRectF(0, 0, button->width(), button->height()));
        EXPECT_GT(inPane.width(), 0) << name;
        EXPECT_GE(inPane.left(), 0) << name << " in a pane " << pane->width() << " wide";
        EXPECT_LE(inPane.right(), pane->width()) << name << " in a pane " << pane->width() << " wide";
        buttons.push_back(inPane);
        if (labelsWhole && std::string_view(name) != "removeSlideButton") {
            auto* label = button->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(label, nullptr) << name;
            const QVariant truncated = label->property("truncated");
            ASSERT_TRUE(truncated.isValid()) << name << "'s label is a text that can be cut";
            EXPECT_FALSE(truncated.toBool()) << name;
        }
    }
    EXPECT_LE(buttons[0].right(), buttons[1].left());
    EXPECT_LE(buttons[1].right(), buttons[2].left());
    EXPECT_NEAR(buttons[2].right(), pane->width() - 6, 0.5);
}

// How many different colours a picture holds, sampled on a grid: a drawn page has many.
std::size_t colours(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) seen.insert(image.pixel(x, y));
    return seen.size();
}

TEST(SettingsOnX11, ThePanelOpensTheWindowAndEveryPageIsPhotographed) {
    testing::TempFolder folder("brindlecue-settings-app");
    testing::Fakes fakes;
    auto components = fakes.components();
    components.settings = nullptr;  // the real window
    testing::TemporaryFolders folders(folder.path());
    testing::FakeScriptRunner runner;
    auto scripts = std::make_shared<HostScripts>(folders, runner);
    scripts->upsert(tetherkit::Script(tetherkit::Uuid::random(), "Aula inaugural", std::vector<tetherkit::ScriptSlide>(4),
                                      0, false));

    // One phone paired earlier.
    tetherkit::PeerStore(std::string(tetherkit::PeerStore::defaultService), tetherkit::KeychainStore::platform(),
                         folder.path() / "data")
        .trust(tetherkit::Bytes(32, std::byte{9}), "iPhone de Ana");

    Application::Options options;
    options.dataFolder = folder.path() / "data";
    options.settingsFile = QString::fromStdString((folder.path() / "settings.conf").string());
    options.listenAddress = boost::asio::ip::make_address("127.0.0.1");
    options.advertise = false;
    options.components = components;
    options.scripts = scripts;
    Application app(options);

    // A bare X server has no tray: the panel opens as an ordinary window.
    ASSERT_FALSE(app.hasTrayIcon());
    auto* panel = app.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
    auto* row = findItem(panel->rootObject(), QStringLiteral("settingsRow"));
    ASSERT_NE(row, nullptr);
    clickOn(panel, row);

    auto* controller = app.settingsWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->window() != nullptr; }, 10000))
        << "the settings window opens from the panel";
    QQuickView* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
    EXPECT_EQ(window->size(), QSize(1040, 680));
    EXPECT_EQ(window->title(), "Pocket Steer");

    const auto dir = std::filesystem::path(BRINDLECUE_ARTIFACT_DIR) / "settings-xvfb";
    std::filesystem::create_directories(dir);
    struct Page {
        QString row;
        QString detail;
        const char* file;
    };
    const std::vector<Page> pages{
        {"Início", "home", "home.png"},       {"Roteiros", "scripts", "scripts.png"},
        {"Aula inaugural", "script", "script.png"}, {"iPhones", "devices", "devices.png"},
        {"Sobre", "about", "about.png"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.file);
        clickOn(window, findItem(window->rootObject(), QStringLiteral("sidebarRow"), page.row));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->model()->detail() == page.detail; }, 10000));
        const QImage picture = window->grabWindow();
        ASSERT_EQ(picture.size(), QSize(1040, 680));
        EXPECT_GT(colours(picture), 20u) << "a drawn page, not an empty window";
        ASSERT_TRUE(picture.save(QString::fromStdString((dir / page.file).string())));
    }

    // The script page's buttons row fits the slide list's pane at the window's size, and still
    // when the split's divider is dragged as far left as the pane allows.
    {
        clickOn(window, findItem(window->rootObject(), QStringLiteral("sidebarRow"), "Aula inaugural"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->model()->detail() == "script"; }, 10000));
        QQuickItem* root = window->rootObject();
        auto* pane = findItem(root, QStringLiteral("slidePane"));
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->width() > 0; }, 10000));
        expectButtonsInsideTheirPane(root, /*labelsWhole=*/true);

        const QPoint divider = pane->mapToScene(QPointF(pane->width() + 3, pane->height() / 2)).toPoint();
        const QPoint farLeft = divider - QPoint(200, 0);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, divider);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(window, divider + (farLeft - divider) * step / 10);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, farLeft);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->width() == 260; }, 10000))
            << "the pane at its least width, not " << pane->width();
        expectButtonsInsideTheirPane(root, /*labelsWhole=*/false);
        ASSERT_TRUE(window->grabWindow().save(QString::fromStdString((dir / "script-narrow.png").string())));
    }

    // Closing and opening again from the panel: a new window, on the page it closed on.
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->window() == nullptr; }, 10000));
    clickOn(panel, findItem(panel->rootObject(), QStringLiteral("settingsRow")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->window() != nullptr; }, 10000));
    EXPECT_EQ(controller->model()->detail(), "script");
}

// The application as it runs on this desktop, its network on 127.0.0.1: the checklist reads the
// real system. This X server has XTEST and can be captured, the audience server listens, and
// no tool installs the Do Not Disturb shortcuts here.
TEST(SettingsOnX11, TheChecklistReadsThisDesktop) {
    testing::TempFolder folder("brindlecue-settings-desktop");
    Application::Options options;
    options.dataFolder = folder.path() / "data";
    options.settingsFile = QString::fromStdString((folder.path() / "settings.conf").string());
    options.listenAddress = boost::asio::ip::make_address("127.0.0.1");
    options.advertise = false;
    options.audienceBasePort = 0;
    options.audienceLANAddress = [] { return std::optional<std::string>("127.0.0.1"); };
    Application app(options);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.panel(), 10000));
    clickOn(app.panel(), findItem(app.panel()->rootObject(), QStringLiteral("settingsRow")));
    auto* controller = app.settingsWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->window() != nullptr; }, 10000));
    auto* home = controller->model()->homePane();
    ASSERT_NE(home, nullptr);
    // The page started the audience server; its address follows once it listens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->audienceURL().startsWith("http://127.0.0.1:") &&
                                             !home->audienceURL().endsWith(":8765/"); }, 10000))
        << home->audienceURL().toStdString();
    EXPECT_TRUE(home->readiness().trusted) << "an X display with XTEST";
    EXPECT_TRUE(home->readiness().canCaptureScreen) << "a display that can be captured";
    EXPECT_FALSE(home->readiness().focusReady) << "no shortcuts tool on Linux";
    EXPECT_EQ(home->readyCount(), 3);
    EXPECT_EQ(home->badge(), "3/4");
    const auto dir = std::filesystem::path(BRINDLECUE_ARTIFACT_DIR) / "settings-xvfb";
    std::filesystem::create_directories(dir);
    controller->window()->grabWindow().save(QString::fromStdString((dir / "home-desktop.png").string()));
}

}  // namespace
}  // namespace brindlecue
