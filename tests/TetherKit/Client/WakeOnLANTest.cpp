#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "TetherKit/Client/WakeOnLAN.hpp"

extern char** environ;

using namespace tetherkit;
using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;

namespace {

Bytes expectedPacket(std::initializer_list<unsigned> hardware) {
    Bytes packet(6, std::byte{0xFF});
    for (int i = 0; i < 16; ++i)
        for (unsigned b : hardware) packet.push_back(static_cast<std::byte>(b));
    return packet;
}

TEST(WakeOnLAN, PacketLayout) {
    auto packet = WakeOnLAN::packet("01:23:45:67:89:ab");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->size(), WakeOnLAN::packetSize);
    EXPECT_EQ(*packet, expectedPacket({0x01, 0x23, 0x45, 0x67, 0x89, 0xab}));
    EXPECT_EQ(Bytes(packet->begin() + 6, packet->begin() + 12), (Bytes{std::byte{0x01}, std::byte{0x23}, std::byte{0x45},
                                                                    std::byte{0x67}, std::byte{0x89}, std::byte{0xab}}));
}

TEST(WakeOnLAN, AddressParsingTable) {
    const auto mac = expectedPacket({0xaa, 0xbb, 0xcc, 0x0d, 0xee, 0xff});
    const std::pair<const char*, std::optional<Bytes>> cases[] = {
        {"aa:bb:cc:0d:ee:ff", mac},
        {"AA:BB:CC:0D:EE:FF", mac},           // either letter case
        {"aA:Bb:cc:d:EE:ff", mac},            // one digit is a byte too
        {"::aa:bb::cc:0d:ee:ff:", mac},       // empty parts are dropped
        {"aa:bb:cc:zz:0d:ee:ff", mac},        // seven groups, one not hexadecimal: the six others
        {"aa:bb:cc:100:0d:ee:ff", mac},       // above 255: dropped
        {"aa:bb:cc:0d:ee:ff:11", std::nullopt},  // seven readable groups
        {"aa:bb:cc:0d:ee", std::nullopt},        // five
        {"aa-bb-cc-0d-ee-ff", std::nullopt},
        {"", std::nullopt},
        {"aa:bb:cc:0d:ee: ff", std::nullopt},   // " ff" is no hexadecimal byte
        {"aa:bb:cc:0d:ee:+ff", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(WakeOnLAN::packet(text), expected) << text;
}

TEST(WakeOnLAN, DestinationsTable) {
    using Entry = WakeOnLAN::InterfaceAddress;
    const auto limited = address_v4::broadcast();
    const auto lan = make_address_v4("192.168.1.255");
    const auto other = make_address_v4("10.0.0.255");

    EXPECT_EQ(WakeOnLAN::destinations(std::nullopt), std::vector<address_v4>{limited});
    EXPECT_EQ(WakeOnLAN::destinations(std::vector<Entry>{}), std::vector<address_v4>{limited});
    const std::vector<Entry> list = {
        {true, false, std::nullopt},  // loopback: no broadcast flag
        {true, true, lan},
        {false, true, other},         // not IPv4
        {true, true, std::nullopt},   // flag but no address
        {true, false, other},         // address but no flag
        {true, true, lan},            // duplicate
        {true, true, limited},        // already first
        {true, true, other},
    };
    EXPECT_EQ(WakeOnLAN::destinations(list), (std::vector<address_v4>{limited, lan, other}));
}

/// Records what `send` does instead of touching a network.
class RecordingNetwork final : public WakeOnLAN::Network {
public:
    bool canOpen = true;
    std::optional<std::vector<WakeOnLAN::InterfaceAddress>> interfaces;
    long result = WakeOnLAN::packetSize;
    std::vector<std::tuple<Bytes, address_v4, std::uint16_t>> sent;
    bool open = false;
    int closes = 0;

    bool openBroadcastSocket() override { return open = canOpen; }
    std::optional<std::vector<WakeOnLAN::InterfaceAddress>> interfaceAddresses() override { return interfaces; }
    long sendTo(ByteView datagram, address_v4 address, std::uint16_t port) override {
        EXPECT_TRUE(open);
        sent.emplace_back(Bytes(datagram.begin(), datagram.end()), address, port);
        return result;
    }
    void closeSocket() override {
        open = false;
        ++closes;
    }
};

TEST(WakeOnLAN, SendsEveryPacketToEveryDestinationOnPortNineThenSeven) {
    RecordingNetwork network;
    const auto lan = make_address_v4("192.168.1.255");
    network.interfaces = std::vector<WakeOnLAN::InterfaceAddress>{{true, true, lan}};
    EXPECT_TRUE(WakeOnLAN::send({"01:02:03:04:05:06", "not an address", "0a:0b:0c:0d:0e:0f"}, network));

    const auto first = *WakeOnLAN::packet("01:02:03:04:05:06");
    const auto second = *WakeOnLAN::packet("0a:0b:0c:0d:0e:0f");
    const auto limited = address_v4::broadcast();
    const std::vector<std::tuple<Bytes, address_v4, std::uint16_t>> expected = {
        {first, limited, 9},  {first, limited, 7},  {first, lan, 9},  {first, lan, 7},
        {second, limited, 9}, {second, limited, 7}, {second, lan, 9}, {second, lan, 7},
    };
    EXPECT_EQ(network.sent, expected);
    EXPECT_EQ(network.closes, 1);
}

TEST(WakeOnLAN, ReportsNothingSentWhenNothingWentOut) {
    {
        RecordingNetwork network;
        EXPECT_FALSE(WakeOnLAN::send({}, network));
        EXPECT_TRUE(network.sent.empty());
    }
    {
        RecordingNetwork network;
        EXPECT_FALSE(WakeOnLAN::send({"zz", "01:02:03"}, network));
        EXPECT_TRUE(network.sent.empty());
    }
    {
        RecordingNetwork network;  // every send fails
        network.result = -1;
        EXPECT_FALSE(WakeOnLAN::send({"01:02:03:04:05:06"}, network));
        EXPECT_EQ(network.sent.size(), 2u);  // 255.255.255.255 on both ports: no interface list
        EXPECT_EQ(network.closes, 1);
    }
    {
        RecordingNetwork network;  // no socket
        network.canOpen = false;
        EXPECT_FALSE(WakeOnLAN::send({"01:02:03:04:05:06"}, network));
        EXPECT_TRUE(network.sent.empty());
    }
}

// ---- the real socket, inside a network namespace of our own ----

constexpr const char* childVariable = "TETHERKIT_WAKE_ON_LAN_NAMESPACE";

int runCommand(std::vector<std::string> arguments, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

/// The next datagram of `socket` as (destination address, payload); nullopt when none comes
/// (`wait` false: none is queued now).
std::optional<std::pair<std::string, Bytes>> receiveOne(int socket, bool wait) {
    std::byte buffer[512];
    char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    auto size = recvmsg(socket, &message, wait ? 0 : MSG_DONTWAIT);
    if (size < 0) return std::nullopt;
    std::string destination = "?";
    for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            destination = address_v4(ntohl(info.ipi_addr.s_addr)).to_string();
        }
    }
    return std::pair{destination, Bytes(buffer, buffer + size)};
}

/// `count` datagrams (waiting for each at most the socket's receive time-out), plus any extra
/// that is already queued.
std::multiset<std::pair<std::string, Bytes>> receive(int socket, int count) {
    std::multiset<std::pair<std::string, Bytes>> got;
    for (int i = 0; i < count; ++i)
        if (auto datagram = receiveOne(socket, true)) got.insert(*datagram);
    while (auto extra = receiveOne(socket, false)) got.insert(*extra);
    return got;
}

int boundReceiver(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    timeval guard{5, 0};  // only against a hang
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs in the child, which `unshare` has put into fresh user and network namespaces: one veth
// interface with a broadcast address and a default route, nothing else. The datagrams never
// leave the namespace.
void sendInsideNamespace() {
    // A fresh namespace has nothing but "lo"; anywhere else, do not touch the interfaces.
    auto* names = if_nameindex();
    ASSERT_NE(names, nullptr);
    std::vector<std::string> interfaces;
    for (auto* entry = names; entry->if_index != 0; ++entry) interfaces.emplace_back(entry->if_name);
    if_freenameindex(names);
    ASSERT_EQ(interfaces, std::vector<std::string>{"lo"}) << "not inside a private network namespace";

    for (const auto& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "wol0", "type", "veth", "peer", "name", "wol1"},
             {"ip", "addr", "add", "10.77.0.1/24", "broadcast", "10.77.0.255", "dev", "wol0"},
             {"ip", "link", "set", "wol0", "up"},
             {"ip", "link", "set", "wol1", "up"},
             {"ip", "route", "add", "default", "dev", "wol0"},
         })
        ASSERT_EQ(runCommand(command), 0) << command[1] << " " << command[2];

    int port9 = boundReceiver(9);
    int port7 = boundReceiver(7);
    ASSERT_GE(port9, 0);
    ASSERT_GE(port7, 0);

    EXPECT_TRUE(WakeOnLAN::send({"01:23:45:67:89:ab", "bad"}));

    const auto packet = *WakeOnLAN::packet("01:23:45:67:89:ab");
    const std::multiset<std::pair<std::string, Bytes>> expected = {{"255.255.255.255", packet}, {"10.77.0.255", packet}};
    EXPECT_EQ(receive(port9, 2), expected);
    EXPECT_EQ(receive(port7, 2), expected);
    ::close(port9);
    ::close(port7);
}

TEST(WakeOnLANBroadcast, SendsOnEveryBroadcastAddressInsideAPrivateNetworkNamespace) {
    if (std::getenv(childVariable)) {
        sendInsideNamespace();
        return;
    }
    if (runCommand({"unshare", "--user", "--map-root-user", "--net", "ip", "link", "show", "lo"}, true) != 0)
        GTEST_SKIP() << "cannot create a private network namespace here (unshare --user --net, or ip, unavailable); "
                        "the broadcast send is not run on the real network";

    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    setenv(childVariable, "1", 1);
    int status = runCommand({"unshare", "--user", "--map-root-user", "--net", "--", self,
                             "--gtest_filter=WakeOnLANBroadcast.*"});
    unsetenv(childVariable);
    EXPECT_EQ(status, 0) << "the run inside the namespace failed; its output is above";
}

}  // namespace
