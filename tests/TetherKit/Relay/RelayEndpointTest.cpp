/*
 * Pins how a relay address becomes a request URL, how a room name is derived from a key and which
 * addresses count as the default host. The cases are mostly tables of input and exact expected
 * text, so a change in escaping, in parameter order or in the digest shows up as a failed row.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/RelayDefaults.hpp"
#include "TetherKit/Relay/RelayEndpoint.hpp"

using namespace tetherkit;

namespace {

TEST(RelayEndpoint, MakeURLTable) {
    struct Case {
        const char* base;
        const char* room;
        const char* path;
        RelayEndpoint::QueryItems items;
        const char* expected;
    };
    const Case cases[] = {
        {"wss://relay.example.com", "r1", "/host", {}, "wss://relay.example.com/host?room=r1"},
        // the base's path and query go; scheme, host and port stay
        {"wss://relay.example.com:8443/old/path?x=1&y=2", "r1", "/session", {{"id", "0123456789abcdef0123456789abcdef"}},
         "wss://relay.example.com:8443/session?room=r1&id=0123456789abcdef0123456789abcdef"},
        {"ws://127.0.0.1:9000/", "r", "/phone", {{"token", "tok+/=en"}}, "ws://127.0.0.1:9000/phone?room=r&token=tok%2B%2F%3Den"},
        // unreserved characters stay, everything else is encoded byte by byte
        {"wss://h", "a b&c=d/é~-._Z9", "/host", {}, "wss://h/host?room=a%20b%26c%3Dd%2F%C3%A9~-._Z9"},
        {"wss://h", "", "/host", {}, "wss://h/host?room="},
        // user and fragment stay
        {"wss://user@h.example/p#frag", "r", "/host", {}, "wss://user@h.example/host?room=r#frag"},
        {"wss://[::1]:7000", "r", "/phone", {{"token", "t"}}, "wss://[::1]:7000/phone?room=r&token=t"},
        // a value that is not UTF-8 cannot be encoded and is written empty
        {"wss://h", "r", "/phone", {{"token", "\xff\xfe"}}, "wss://h/phone?room=r&token="},
    };
    for (const auto& c : cases) {
        // The third field must not leak into the URL: "ignored-token" appears in no expected text,
        // and a token is written only when the items carry one.
        RelayEndpoint endpoint{c.base, c.room, "ignored-token"};
        // The raw text is compared, so even a change in the case of an escape, such as %2b for
        // %2B, fails the row.
        EXPECT_EQ(endpoint.makeURL(c.path, c.items).buffer(), c.expected) << c.base;
    }
}

TEST(RelayEndpoint, AddressesThatAreNoAbsoluteURLAreRefused) {
    // The last entry has a valid scheme and host but a broken escape in its path. It is refused
    // although makeURL() would replace that path, so the base is checked as a whole.
    for (const char* base : {"", "relay.example.com", "not a url", "wss://exa mple.com", "://h", "wss://h/%zz"}) {
        RelayEndpoint endpoint{base, "r", ""};
        try {
            endpoint.makeURL("/host");
            ADD_FAILURE() << "accepted " << base;
        } catch (const TetherError& error) {
            EXPECT_EQ(error.kind(), TetherError::Kind::relay);
            EXPECT_EQ(error.description(), "Endereço do servidor inválido.") << base;
        }
    }
}

TEST(RelayEndpoint, RoomNameIsAFixedDigestOfTheKey) {
    Bytes counting(32);
    // Gives the bytes 00, 01, 02 up to 1f, so a digest that skipped or reordered key bytes would
    // not match the pinned name.
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::byte>(i);
    // Pinned: phones keep the room they were given, so the label and the layout must not drift.
    EXPECT_EQ(RelayEndpoint::roomName(counting), "0dd4cfc7baa5bb6e27cb2c53cc94f324");
    EXPECT_EQ(RelayEndpoint::roomName(Bytes(32)), "819fb458cabea35ec18ef4665411f765");

    auto name = RelayEndpoint::roomName(counting);
    EXPECT_EQ(name.size(), 32u);
    // The cast matters because std::isdigit is undefined for negative values, which a plain char
    // can hold.
    for (char c : name) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << name;
    EXPECT_EQ(RelayEndpoint::roomName(counting), name);
}

TEST(RelayDefaults, DefaultAddressIsAReservedPlaceholder) {
    EXPECT_EQ(RelayDefaults::url, "wss://relay.brindlecue.invalid");
    // The .invalid top-level domain is reserved, so the default cannot resolve to a real server in
    // public DNS.
    EXPECT_TRUE(RelayDefaults::host.ends_with(".invalid"));
}

// The host must match exactly, including case, while ws or wss, a port, a path and a query make no
// difference. Text that merely contains the name does not count: a longer host that starts with
// it, a bare name without a scheme, a mailto address, or the name in the path after an empty host.
TEST(RelayDefaults, IsDefaultHostTable) {
    const std::pair<const char*, bool> cases[] = {
        {"wss://relay.brindlecue.invalid", true},
        {"wss://relay.brindlecue.invalid:443/path?q=1", true},
        {"ws://relay.brindlecue.invalid", true},
        {"wss://RELAY.brindlecue.invalid", false},
        {"wss://relay.brindlecue.invalid.example.com", false},
        {"wss://other.example.com", false},
        {"relay.brindlecue.invalid", false},
        {"not a url", false},
        {"", false},
        {"mailto:relay.brindlecue.invalid", false},
        {"wss:///relay.brindlecue.invalid", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(RelayDefaults::isDefaultHost(text), expected) << text;
}

}  // namespace
