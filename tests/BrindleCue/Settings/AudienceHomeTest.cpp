// The home page's view of the real audience feature: the address it shows while the server has
// not started, is starting, listens on 127.0.0.1, and after it failed; and the QR test on the
// audience overlay.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "BrindleCue/Audience/AudienceComponents.hpp"
#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;

namespace {

struct Audience {
    explicit Audience(const char* bindAddress, std::optional<std::string> lan = "127.0.0.1") {
        AudienceSetup setup;
        setup.listenAddress = boost::asio::ip::make_address(bindAddress);
        setup.basePort = 0;  // the system picks a free port
        setup.localIPv4Address = [lan] { return lan; };
        home = installAudienceComponents(components, std::move(setup));
        hub = dynamic_cast<AudienceHub*>(components.audience.get());
    }
    HostComponents components;
    std::shared_ptr<AudienceHome> home;
    AudienceHub* hub = nullptr;
};

TEST(AudienceHome, AddressFollowsTheServerAndIsEmptyOnceItFailed) {
    Audience audience("127.0.0.1");
    ASSERT_NE(audience.hub, nullptr);
    QSignalSpy changed(audience.home.get(), &AudienceHome::changed);
    EXPECT_EQ(audience.home->address(), "") << "no server yet";
    audience.home->start();
    EXPECT_EQ(audience.home->address(), "http://127.0.0.1:8765/") << "starting: the usual port";
    ASSERT_TRUE(processUntil([&] { return audience.hub->port().has_value(); }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(audience.home->address(), "http://127.0.0.1:" + std::to_string(*audience.hub->port()) + "/");

    // No LAN address: no address whatever the server does.
    Audience offline("127.0.0.1", std::nullopt);
    offline.home->start();
    ASSERT_TRUE(processUntil([&] { return offline.hub->port().has_value(); }));
    EXPECT_EQ(offline.home->address(), "");
}

TEST(AudienceHome, AServerThatCouldNotListenShowsNoAddress) {
    // An address of no interface here: every one of the ten ports fails to bind, nothing is sent.
    Audience audience("192.0.2.1");
    QSignalSpy changed(audience.home.get(), &AudienceHome::changed);
    audience.home->start();
    ASSERT_TRUE(processUntil([&] { return changed.count() > 0 && !audience.hub->hasServer(); }));
    EXPECT_EQ(audience.home->address(), "") << "not a fallback address on a port nobody serves";
}

TEST(AudienceHome, QRTestShowsAndHidesTheOverlaysQRCardWithTheGivenAddress) {
    Audience audience("127.0.0.1");
    audience.home->showTestQR(true, "http://10.1.2.3:8765/");
    EXPECT_TRUE(audience.hub->hasServer()) << "the test starts the server";
    EXPECT_TRUE(audience.hub->overlay().model().showQR);
    EXPECT_EQ(audience.hub->overlay().model().url, "http://10.1.2.3:8765/");
    audience.home->showTestQR(false, "");
    EXPECT_FALSE(audience.hub->overlay().model().showQR);
    EXPECT_EQ(audience.hub->overlay().model().url, "");
}

}  // namespace
