/*
 * Finds the IPv4 address under which another device on the local network can reach this computer.
 * localIPv4Address reduces the getifaddrs list to InterfaceAddress entries, gets the default
 * route's interface from the routing table text, and hands both to chooseLANAddress. That function
 * filters the entries and ranks the rest with interfacePreference, where a lower class is better.
 * The parsing and choosing functions work only on the text and lists passed to them, and no state
 * is kept between calls.
 */
#include "BrindleCue/Host/LANAddress.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace brindlecue {

namespace {

// substr clamps the length, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The whole text must be hexadecimal digits without a 0x prefix: "0003" gives 3, while a trailing
// character, an overflow or an empty text gives none.
std::optional<unsigned long> parseHex(std::string_view text) {
    unsigned long value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<unsigned long> parseDecimal(std::string_view text) {
    unsigned long value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A file that cannot be opened gives an empty string.
std::string readWholeFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT.
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    bool header = true;
    while (!procNetRoute.empty()) {
        auto newline = procNetRoute.find('\n');
        auto line = procNetRoute.substr(0, newline);
        // The last line may lack a newline. npos + 1 would wrap to 0, remove nothing and keep the
        // loop running forever.
        procNetRoute.remove_prefix(newline == std::string_view::npos ? procNetRoute.size() : newline + 1);
        if (header) {
            header = false;
            continue;
        }
        auto columns = fields(line);
        // Index 7 is the highest one read below; a blank line has no columns and is dropped here
        // too.
        if (columns.size() < 8) continue;
        auto destination = parseHex(columns[1]);
        auto flags = parseHex(columns[3]);
        auto metric = parseDecimal(columns[6]);
        auto mask = parseHex(columns[7]);
        if (!destination || !flags || !metric || !mask) continue;
        if (*destination != 0 || *mask != 0 || (*flags & RTF_UP) == 0) continue;
        // The strict comparison keeps the earlier line on a tie: metrics 600, 100, 100 choose the
        // second line.
        if (!best || *metric < bestMetric) {
            best = std::string(columns[0]);
            bestMetric = *metric;
        }
    }
    return best;
}

bool isSkippedInterface(std::string_view name) {
    // Only the start of the name counts, so "tun0" is skipped but "utun0" is not;
    // interfacePreference puts that one last instead.
    for (std::string_view prefix : {"docker", "virbr", "br-", "veth", "tun", "wg"}) {
        if (startsWith(name, prefix)) return true;
    }
    return false;
}

int interfacePreference(std::string_view name, std::optional<std::string_view> defaultRoute) {
    // Tested first, so even a "bridge0" gets class 0 when it carries the default route. A skipped
    // name never gets here from chooseLANAddress, default route or not.
    if (defaultRoute && name == *defaultRoute) return 0;
    if (name == "en0") return 1;
    if (name == "en1") return 2;
    if (startsWith(name, "en") || startsWith(name, "eth") || startsWith(name, "wl")) return 3;
    for (std::string_view prefix : {"bridge", "utun", "awdl", "llw"}) {
        if (startsWith(name, prefix)) return 5;
    }
    return 4;
}

std::optional<std::string> chooseLANAddress(std::span<const InterfaceAddress> list,
                                            std::optional<std::string_view> defaultRoute) {
    const InterfaceAddress* best = nullptr;
    int bestClass = std::numeric_limits<int>::max();
    for (const auto& entry : list) {
        if (!entry.address || !entry.up || !entry.running || entry.loopback || !entry.ipv4) continue;
        if (startsWith(*entry.address, "169.254.") || startsWith(*entry.address, "127.")) continue;
        if (isSkippedInterface(entry.name)) continue;
        int preference = interfacePreference(entry.name, defaultRoute);
        // Strictly lower, so the first entry of a class stays. With wlan0 before eth0 and no
        // default route both are class 3 and wlan0 wins; with the default route on eth0, that is
        // class 0 and wins.
        if (preference < bestClass) {
            best = &entry;
            bestClass = preference;
        }
    }
    if (!best) return std::nullopt;
    return best->address;
}

std::optional<std::string> localIPv4Address() {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0 || head == nullptr) return std::nullopt;
    // Frees the whole list on leaving the function, also by an exception.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(head, &freeifaddrs);

    std::vector<InterfaceAddress> list;
    for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress item;
        item.name = entry->ifa_name ? entry->ifa_name : "";
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // An interface can be listed without an address, so the pointer is checked before the
        // family is read.
        item.ipv4 = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        if (item.ipv4) {
            std::array<char, 1025> host{};
            // Numeric form only, without a name lookup. On failure the address stays unset and
            // chooseLANAddress passes over the entry.
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                            NI_NUMERICHOST) == 0) {
                item.address = std::string(host.data());
            }
        }
        list.push_back(std::move(item));
    }
    // An unreadable routing table yields no route, and the choice then rests on the interface
    // names alone.
    auto route = defaultRouteInterface(readWholeFile("/proc/net/route"));
    return chooseLANAddress(list, route ? std::optional<std::string_view>(*route) : std::nullopt);
}

}  // namespace brindlecue
