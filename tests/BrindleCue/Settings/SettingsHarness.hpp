#pragma once

// The settings window over a host model made of fakes, a real scripts store and a real peer
// store in a temporary folder, on the offscreen platform; the host listens on 127.0.0.1.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>

#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Host/FakeComponents.hpp"
#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptsTestSupport.hpp"
#include "BrindleCue/Settings/AudienceHome.hpp"
#include "BrindleCue/Settings/SettingsModel.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"
#include "BrindleCue/Settings/SettingsWindowController.hpp"
#include "Support/TempFolder.hpp"
#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Link/PeerStore.hpp"

namespace brindlecue::testing {

/// The audience as the home page sees it: an address the test sets, and a record of every start
/// and QR test.
class FakeAudienceHome final : public AudienceHome {
public:
    void start() override {
        ++starts;
        if (startedAddress) current = *startedAddress;
    }
    std::string address() override { return current; }
    void showTestQR(bool on, const std::string& url) override { qrTests.push_back({on, url}); }

    /// Changes the address and announces it, as a port change would.
    void setAddress(std::string address) {
        current = std::move(address);
        Q_EMIT changed();
    }

    std::string current;
    /// When set, `start` makes this the address (the server came up).
    std::optional<std::string> startedAddress;
    int starts = 0;
    std::vector<std::pair<bool, std::string>> qrTests;
};

/// Every visible text of an item tree, in tree order.
inline std::vector<std::string> textsOf(QQuickItem* item) {
    std::vector<std::string> out;
    if (!item || !item->isVisible()) return out;
    const bool control = item->inherits("QQuickAbstractButton");
    if (item->inherits("QQuickText") || control) {
        auto text = item->property("text").toString();
        if (!text.isEmpty()) out.push_back(text.toStdString());
    }
    if (control) return out;  // its label is an inner text item
    for (auto* child : item->childItems()) {
        auto more = textsOf(child);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/// The visible items named `name`, in tree order.
inline std::vector<QQuickItem*> itemsNamed(QQuickItem* item, const QString& name) {
    std::vector<QQuickItem*> out;
    if (!item || !item->isVisible()) return out;
    if (item->objectName() == name) out.push_back(item);
    for (auto* child : item->childItems()) {
        auto more = itemsNamed(child, name);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

inline QQuickItem* itemNamed(QQuickItem* root, const char* name) {
    auto found = itemsNamed(root, QString::fromLatin1(name));
    return found.empty() ? nullptr : found.front();
}

/// Presses a button, a tile or a switch as a click would.
inline void press(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    if (item->inherits("QQuickSwitch")) {
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "toggle"));
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "toggled"));
    } else if (item->inherits("QQuickAbstractButton")) {
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked"));
    } else if (item->metaObject()->indexOfSignal("activated()") >= 0) {
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "activated"));
    } else {
        FAIL() << "nothing to press in " << item->objectName().toStdString();
    }
}

/// Every warning the views print (a failed binding, a missing property), collected while a
/// test runs: a view that prints one is faulty even when the test's checks pass.
class ViewWarnings {
public:
    ViewWarnings() {
        messages().clear();
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String("qml")))
                messages().push_back(text.toStdString());
        });
    }
    ~ViewWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

class SettingsHarness : public ::testing::Test {
protected:
    SettingsHarness() {
        std::filesystem::create_directories(folder.path() / "peers");
        scripts = std::make_shared<HostScripts>(folders, runner);
    }
    ~SettingsHarness() override {
        settingsWindow.reset();
        if (model) model->shutDown();
        drainMainQueue();
        EXPECT_TRUE(ViewWarnings::messages().empty()) << ViewWarnings::messages().front();
    }

    std::shared_ptr<tetherkit::PeerStore> makeStore() const {
        return std::make_shared<tetherkit::PeerStore>(std::string(tetherkit::PeerStore::defaultService),
                                                      tetherkit::KeychainStore::platform(), folder.path() / "peers");
    }

    /// The host model, the controller and the window, opened on `page` (default: the current one).
    void open(std::optional<SettingsPage> page = std::nullopt) {
        if (!model) makeModel();
        if (!settingsWindow) {
            settingsWindow = std::make_shared<SettingsWindowController>(&nav, scripts, audience);
            settingsWindow->setHost(model.get());
        }
        settingsWindow->open(page);
        ASSERT_NE(settingsWindow->window(), nullptr);
        ASSERT_NE(root(), nullptr) << "the settings view did not load";
        settle();
    }

    void makeModel() {
        HostModel::Environment env;
        env.store = store;
        env.hostName = std::make_shared<FixedHostName>(hostName);
        env.defaults = std::make_shared<FakeUserDefaults>();
        env.serverOptions.listenAddress = boost::asio::ip::make_address("127.0.0.1");
        env.tickInterval = std::chrono::hours(1);
        env.focusPollInterval = std::chrono::milliseconds(1);
        env.screenAspect = [] { return 1.6; };
        auto components = fakes.components();
        if (loginItem) components.loginItem = loginItem;
        model = std::make_unique<HostModel>(std::move(components), std::move(env));
    }

    QQuickItem* root() const {
        return settingsWindow && settingsWindow->window() ? settingsWindow->window()->rootObject() : nullptr;
    }
    std::vector<std::string> texts() const { return textsOf(root()); }
    QQuickItem* item(const char* name) const { return itemNamed(root(), name); }
    std::vector<QQuickItem*> items(const char* name) const { return itemsNamed(root(), QString::fromLatin1(name)); }
    static void settle() { drainMainQueue(); }

    /// The window's picture, also kept under the build tree for people to look at.
    QImage grab(const std::string& name) const {
        QImage image = settingsWindow->window()->grabWindow();
        const auto dir = std::filesystem::path(BRINDLECUE_ARTIFACT_DIR) / "settings-offscreen";
        std::filesystem::create_directories(dir);
        image.save(QString::fromStdString((dir / (name + ".png")).string()));
        return image;
    }

    /// The sidebar row titled `title`.
    QQuickItem* sidebarRow(const std::string& title) const {
        for (auto* row : items("sidebarRow"))
            if (row->property("title").toString().toStdString() == title) return row;
        return nullptr;
    }

    ViewWarnings warnings;
    TempFolder folder{"brindlecue-settings"};
    Fakes fakes;
    TemporaryFolders folders{folder.path()};
    FakeScriptRunner runner;
    std::shared_ptr<HostScripts> scripts;
    std::shared_ptr<tetherkit::PeerStore> store = makeStore();
    std::shared_ptr<FakeAudienceHome> audience = std::make_shared<FakeAudienceHome>();
    std::shared_ptr<LoginItem> loginItem;
    std::optional<std::string> hostName = "Mac de Ana";
    SettingsNav nav;
    std::unique_ptr<HostModel> model;
    std::shared_ptr<SettingsWindowController> settingsWindow;
};

}  // namespace brindlecue::testing
