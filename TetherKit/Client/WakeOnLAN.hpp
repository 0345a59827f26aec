#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit {

/// Wakes a sleeping Mac with magic packets for the hardware addresses of its `wakeInfo`.
struct WakeOnLAN {
    static constexpr std::size_t packetSize = 102;
    /// Every packet goes to each of these UDP ports, in this order.
    static constexpr std::array<std::uint16_t, 2> ports{9, 7};

    /// One entry of the interface address list, as far as it picks a destination.
    struct InterfaceAddress {
        bool isIPv4 = false;
        bool broadcastFlag = false;
        std::optional<boost::asio::ip::address_v4> broadcast;
    };

    /// The system's side of `send`: an IPv4 UDP socket and the interface list. Tests put a
    /// fake here so that no datagram reaches a real network.
    class Network {
    public:
        virtual ~Network() = default;
        /// Opens the socket and allows broadcasting on it; false when no socket can be opened.
        virtual bool openBroadcastSocket() = 0;
        /// The interface address list; nullopt when it cannot be read.
        virtual std::optional<std::vector<InterfaceAddress>> interfaceAddresses() = 0;
        /// Sends one datagram; the number of bytes sent, or a negative number on failure.
        virtual long sendTo(ByteView datagram, boost::asio::ip::address_v4 address, std::uint16_t port) = 0;
        virtual void closeSocket() = 0;
    };

    /// The real socket and `getifaddrs`.
    class SystemNetwork final : public Network {
    public:
        SystemNetwork() = default;
        ~SystemNetwork() override;
        SystemNetwork(const SystemNetwork&) = delete;
        SystemNetwork& operator=(const SystemNetwork&) = delete;
        bool openBroadcastSocket() override;
        std::optional<std::vector<InterfaceAddress>> interfaceAddresses() override;
        long sendTo(ByteView datagram, boost::asio::ip::address_v4 address, std::uint16_t port) override;
        void closeSocket() override;

    private:
        int socket_ = -1;
    };

    /// The magic packet for a hardware address written as hexadecimal bytes separated by ":":
    /// 6 bytes 0xFF, then the 6 address bytes 16 times. Empty parts and parts that are not a
    /// hexadecimal byte are dropped; nullopt unless exactly 6 bytes remain.
    static std::optional<Bytes> packet(std::string_view address);

    /// 255.255.255.255, then the broadcast address of every IPv4 entry that has the broadcast
    /// flag and a broadcast address, each once, in list order. Without a list, only the first.
    static std::vector<boost::asio::ip::address_v4> destinations(
        const std::optional<std::vector<InterfaceAddress>>& interfaces);

    /// Sends the packet of every address that gives one to every destination, port 9 then 7.
    /// True when at least one datagram went out. Synchronous.
    static bool send(const std::vector<std::string>& addresses, Network& network);
    /// The same on the system's network.
    static bool send(const std::vector<std::string>& addresses);
};

}  // namespace tetherkit
