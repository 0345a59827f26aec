#pragma once

// The running application object on the offscreen platform, over a data folder and a settings
// file of the test's own, listening on 127.0.0.1 without announcing itself; the audience server
// too listens on 127.0.0.1 only, and its address names 127.0.0.1.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BrindleCue/App/Application.hpp"
#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

namespace brindlecue::testing {

class AppHarness : public ::testing::Test {
protected:
    AppHarness() {
        tetherkit::Bytes random(8);
        tetherkit::crypto::randomBytes(random);
        folder_ = std::filesystem::temp_directory_path() / ("brindlecue-app-" + tetherkit::hexLower(random));
        std::filesystem::create_directories(folder_);
    }
    ~AppHarness() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    Application::Options options(std::optional<HostComponents> components = std::nullopt) const {
        Application::Options o;
        o.dataFolder = folder_ / "data";
        o.settingsFile = QString::fromStdString((folder_ / "settings.conf").string());
        o.listenAddress = boost::asio::ip::make_address("127.0.0.1");
        o.advertise = false;
        // The audience server on a port the system picks, announced on loopback.
        o.audienceBasePort = 0;
        o.audienceLANAddress = [] { return std::optional<std::string>("127.0.0.1"); };
        o.components = std::move(components);
        return o;
    }

    std::unique_ptr<Application> makeApplication(std::optional<HostComponents> components = std::nullopt) {
        return std::make_unique<Application>(options(std::move(components)));
    }

    static bool ready(const Application& app) {
        return app.model()->status() == "Pronto para parear ou conectar";
    }

    std::filesystem::path folder_;
};

/// The panel's item with this object name, or null.
inline QQuickItem* panelItem(const Application& app, const char* name) {
    auto* root = app.panel()->rootObject();
    return root ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

/// The texts the panel shows now: every visible text item and button, in tree order.
inline std::vector<std::string> visibleTexts(QQuickItem* item) {
    std::vector<std::string> out;
    if (!item || !item->isVisible()) return out;
    const QByteArray type = item->metaObject()->className();
    if (type.startsWith("QQuickText") || type.contains("Button")) {
        auto text = item->property("text").toString();
        if (!text.isEmpty()) out.push_back(text.toStdString());
    }
    if (type.contains("Button")) return out;  // its label is an inner text item
    for (auto* child : item->childItems()) {
        auto more = visibleTexts(child);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

inline bool shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/// The visible items named `name` below `item`, in visual tree order (delegates included).
inline std::vector<QQuickItem*> visibleItems(QQuickItem* item, const QString& name) {
    std::vector<QQuickItem*> out;
    if (!item || !item->isVisible()) return out;
    if (item->objectName() == name) out.push_back(item);
    for (auto* child : item->childItems()) {
        auto more = visibleItems(child, name);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

/// The pairing code as the panel shows it, digit cell by digit cell.
inline std::string shownCode(const Application& app) {
    std::string code;
    for (auto* item : visibleItems(app.panel()->rootObject(), QStringLiteral("codeDigit")))
        code += item->property("text").toString().toStdString();
    return code;
}

/// Presses a panel button as a click would.
inline void click(QQuickItem* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
}

}  // namespace brindlecue::testing

using brindlecue::testing::AppHarness;
