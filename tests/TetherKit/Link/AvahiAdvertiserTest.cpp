#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TetherKit/Link/AvahiAdvertiser.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Text.hpp"

using namespace tetherkit;

namespace {

// With a system bus an Avahi daemon may answer, and the service would be announced on the real
// network: this test only runs where there is none (as in CI).
bool systemBusPresent() {
    return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") || std::filesystem::exists("/run/dbus/system_bus_socket") ||
           std::filesystem::exists("/var/run/dbus/system_bus_socket");
}

TEST(AvahiAdvertiser, WithoutADaemonLogsOneLineAndKeepsGoing) {
    if (systemBusPresent()) GTEST_SKIP() << "a D-Bus system bus is present; advertising could reach the real network";
    CapturingLogSink log;
    {
        AvahiAdvertiser advertiser;
        EXPECT_TRUE(log.lines().empty()) << "construction does nothing";
        EXPECT_NO_THROW(advertiser.advertise({"Sala 3", std::string(Protocol::serviceType), 51000}));
        EXPECT_NO_THROW(advertiser.withdraw());
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("TetherKit: Bonjour advertising unavailable: ", 0), 0u) << lines[0];
}

TEST(AvahiAdvertiser, InstanceNamesFitOneDnsLabelWithoutCuttingACharacter) {
    EXPECT_EQ(AvahiAdvertiser::instanceName("MacBook de Ana"), "MacBook de Ana");
    const std::string sixtyThree(63, 'a');
    EXPECT_EQ(AvahiAdvertiser::instanceName(sixtyThree), sixtyThree);
    EXPECT_EQ(AvahiAdvertiser::instanceName(sixtyThree + "b"), sixtyThree);
    // 62 ASCII bytes and then a 4-byte emoji: the emoji does not fit and is left out whole.
    const std::string sixtyTwo(62, 'a');
    EXPECT_EQ(AvahiAdvertiser::instanceName(sixtyTwo + "\xF0\x9F\x8E\xA4"), sixtyTwo);
    // A family emoji is one character of many code points: it stays whole or goes whole.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
    const auto cut = AvahiAdvertiser::instanceName(std::string(50, 'x') + family);
    EXPECT_EQ(cut, std::string(50, 'x'));
    EXPECT_TRUE(text::isValidUTF8(AvahiAdvertiser::instanceName("bad \xFF byte")));
}

}  // namespace
