#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TetherKit/Client/AvahiBrowser.hpp"
#include "TetherKit/Client/HostBrowser.hpp"
#include "TetherKit/Support/Log.hpp"

using namespace tetherkit;

namespace {

// With a system bus an Avahi daemon may answer, and browsing would send multicast queries on the
// real network: these tests only run where there is none (as in CI).
bool systemBusPresent() {
    return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") || std::filesystem::exists("/run/dbus/system_bus_socket") ||
           std::filesystem::exists("/var/run/dbus/system_bus_socket");
}

TEST(AvahiBrowser, WithoutADaemonLogsOneLineAndReportsNothing) {
    if (systemBusPresent()) GTEST_SKIP() << "a D-Bus system bus is present; browsing could reach the real network";
    CapturingLogSink log;
    int reports = 0;
    {
        HostBrowser browser(AvahiBrowser::factory());
        EXPECT_NO_THROW(browser.start([&](std::vector<HostDevice>) { ++reports; }));
        browser.queue().sync([] {});
    }
    const auto lines = log.linesStartingWith("TetherKit: Bonjour browsing ");
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0].rfind("TetherKit: Bonjour browsing unavailable: ", 0), 0u) << lines[0];
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(reports, 0);
}

}  // namespace
