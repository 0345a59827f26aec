/*
 * Checks how one IPv4 address is chosen to reach this machine on the local network. Hand-written
 * interface lists go through chooseLANAddress, with and without a default-route interface, and
 * routing tables as text go through defaultRouteInterface, which finds such an interface name. The
 * last test runs localIPv4Address on the machine's real interfaces, so it can only check
 * properties of the answer.
 */
#include "BrindleCue/Host/LANAddress.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace brindlecue {
namespace {

// Builds an entry that passes every usability check: up, running, not loopback and IPv4. The
// helpers further down start from it and spoil one property each.
InterfaceAddress up(std::string name, std::string address) {
    return {std::move(name), true, true, false, true, std::move(address)};
}

struct ChoiceCase {
    const char* what;
    std::vector<InterfaceAddress> list;
    // A view is enough here because the cases pass string literals, which outlive the stored
    // parameters.
    std::optional<std::string_view> defaultRoute;
    std::optional<std::string> expected;
};

class LANAddressChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LANAddressChoice, PicksTheReachableAddress) {
    const auto& c = GetParam();
    EXPECT_EQ(chooseLANAddress(c.list, c.defaultRoute), c.expected) << c.what;
}

// One of five entries that must be passed over. They stand ahead of the good entry in the table's
// list, so one that slipped through could win by its name or its place.
InterfaceAddress notUp() {
    auto e = up("eth1", "10.0.0.2");
    e.up = false;
    return e;
}
InterfaceAddress notRunning() {
    auto e = up("eth2", "10.0.0.3");
    e.running = false;
    return e;
}
// The address is an ordinary private one, so only the flag can rule this entry out.
InterfaceAddress loopbackFlag() {
    auto e = up("en0", "10.0.0.4");
    e.loopback = true;
    return e;
}
InterfaceAddress ipv6() {
    auto e = up("en0", "fe80::1");
    e.ipv4 = false;
    return e;
}
// Removes the optional address altogether, for an interface that has none assigned.
InterfaceAddress noAddress() {
    auto e = up("en0", "");
    e.address.reset();
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LANAddressChoice,
    ::testing::Values(
        ChoiceCase{"empty list", {}, std::nullopt, std::nullopt},
        ChoiceCase{"one candidate", {up("vnic0", "10.1.1.1")}, std::nullopt, "10.1.1.1"},
        ChoiceCase{"Wi-Fi before a tunnel", {up("utun3", "10.8.0.2"), up("en0", "192.168.1.20")}, std::nullopt,
                   "192.168.1.20"},
        ChoiceCase{"bridge then tunnel", {up("bridge0", "192.168.2.1"), up("utun3", "10.8.0.2")}, std::nullopt,
                   "192.168.2.1"},
        ChoiceCase{"tunnel then bridge", {up("utun3", "10.8.0.2"), up("bridge0", "192.168.2.1")}, std::nullopt,
                   "10.8.0.2"},
        ChoiceCase{"en1 over en5", {up("en5", "10.0.5.1"), up("en1", "10.0.1.1")}, std::nullopt, "10.0.1.1"},
        ChoiceCase{"en0 over en1", {up("en1", "10.0.1.1"), up("en0", "10.0.0.1")}, std::nullopt, "10.0.0.1"},
        ChoiceCase{"en5 over another name", {up("vnic0", "10.2.0.1"), up("en5", "10.0.5.1")}, std::nullopt,
                   "10.0.5.1"},
        ChoiceCase{"another name over awdl", {up("awdl0", "10.3.0.1"), up("vnic0", "10.2.0.1")}, std::nullopt,
                   "10.2.0.1"},
        ChoiceCase{"wired and Wi-Fi names over other names",
                   {up("vnic0", "10.2.0.1"), up("wlp2s0", "192.168.1.7"), up("eth0", "192.168.0.9")},
                   std::nullopt, "192.168.1.7"},
        ChoiceCase{"link-local and loopback addresses never",
                   {up("en0", "169.254.3.4"), up("en1", "127.0.0.1"), up("awdl0", "10.3.0.1")}, std::nullopt,
                   "10.3.0.1"},
        ChoiceCase{"only link-local", {up("en0", "169.254.3.4")}, std::nullopt, std::nullopt},
        ChoiceCase{"docker0 listed before eth0", {up("docker0", "172.17.0.1"), up("eth0", "192.168.0.9")},
                   std::nullopt, "192.168.0.9"},
        ChoiceCase{"container and VM interfaces are never candidates",
                   {up("docker0", "172.17.0.1"), up("virbr0", "192.168.122.1"), up("br-1a2b", "172.18.0.1"),
                    up("veth12ab", "172.19.0.1"), up("tun0", "10.8.0.1"), up("wg0", "10.9.0.1")},
                   std::nullopt, std::nullopt},
        ChoiceCase{"wg0 alone", {up("wg0", "10.9.0.1")}, std::nullopt, std::nullopt},
        ChoiceCase{"the default route's interface first",
                   {up("en0", "10.0.0.1"), up("eth0", "192.168.0.9"), up("wlp3s0", "192.168.1.7")}, "wlp3s0",
                   "192.168.1.7"},
        ChoiceCase{"a default route through a tunnel is still skipped", {up("wg0", "10.9.0.1"), up("eth0", "192.168.0.9")},
                   "wg0", "192.168.0.9"},
        ChoiceCase{"a default route's interface without a usable address",
                   {up("eth0", "169.254.9.9"), up("wlan0", "192.168.1.7")}, "eth0", "192.168.1.7"},
        ChoiceCase{"unusable entries are skipped",
                   {notUp(), notRunning(), loopbackFlag(), ipv6(), noAddress(), up("vnic0", "10.2.0.1")},
                   std::nullopt, "10.2.0.1"},
        ChoiceCase{"several addresses on one interface: the first",
                   {up("eth0", "192.168.0.9"), up("eth0", "192.168.0.10")}, std::nullopt, "192.168.0.9"}));

struct RouteCase {
    const char* what;
    std::string table;
    std::optional<std::string> expected;
};

class DefaultRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DefaultRoute, ReadsTheInterface) {
    EXPECT_EQ(defaultRouteInterface(GetParam().table), GetParam().expected) << GetParam().what;
}

// Column titles of the Linux kernel's route table in /proc/net/route, whose fields are separated
// by tabs. A table with this line alone has no routes.
const std::string header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Destination and mask are hexadecimal, and a default route has zeros in both. Flag bit 1 means up
// and bit 2 means gateway, so 0003 counts and 0002 does not. Among default routes the smallest
// metric wins: enp3s0 with 100 beats wlp2s0 with 600, while docker0 with 0 is out because its
// destination is a subnet. In the garbled case the "bad" row has metric 1 and would beat eth1 with
// 5 if its destination 0000000G were accepted; the eth1 row also shows that the last line needs no
// newline.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultRoute,
    ::testing::Values(
        RouteCase{"none", header, std::nullopt},
        RouteCase{"empty", "", std::nullopt},
        RouteCase{"one default route",
                  header + "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                           "wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
                  "wlp2s0"},
        RouteCase{"only a subnet route", header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
                  std::nullopt},
        RouteCase{"the lowest metric",
                  header + "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                           "enp3s0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                           "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n",
                  "enp3s0"},
        RouteCase{"a route that is not up", header + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
                  std::nullopt},
        RouteCase{"garbled lines are ignored",
                  header + "eth0 zz\nbad\t0000000G\t0\t0003\t0\t0\t1\t00000000\n"
                           "eth1\t00000000\t0100A8C0\t0003\t0\t0\t5\t00000000\t0\t0\t0",
                  "eth1"}));

TEST(LocalIPv4Address, IsAUsableIPv4AddressWhenThereIsOne) {
    // The machine's own list: whatever it holds, the answer is dotted-decimal and reachable.
    auto address = localIPv4Address();
    // A machine without a network is a valid place to run the tests, so an empty answer skips
    // rather than fails.
    if (!address) GTEST_SKIP() << "no usable IPv4 address on this machine";
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
    // With a start position of 0, rfind can match only at the front, so a result of 0 would mean
    // that the address begins with this prefix.
    EXPECT_NE(address->rfind("127.", 0), 0u);
    EXPECT_NE(address->rfind("169.254.", 0), 0u);
}

}  // namespace
}  // namespace brindlecue
