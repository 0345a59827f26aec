/*
 * Builds the address of a relay endpoint from the base address, the room and the endpoint's query
 * items, and derives room names from public keys. Room and item values pass through one strict
 * percent-encoding, so a "&" or "=" inside a value cannot split the query. A base that does not
 * parse and a failure while putting the address together both come out as the same address error.
 */
#include "TetherKit/Relay/RelayEndpoint.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <exception>

#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Text.hpp"

namespace tetherkit {
namespace {

static_assert(RelayEndpoint::roomLabel.size() == 17);

TetherError invalidAddress() { return TetherError::relay("Endereço do servidor inválido."); }

// Takes an unsigned byte, so the bytes of multi-byte characters, 0x80 and up, fall outside the
// ranges and get encoded.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string RelayEndpoint::percentEncoded(std::string_view value) {
    if (!text::isValidUTF8(value)) return {};
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high four bits come first: "é" is the bytes C3 A9 and becomes "%C3%A9".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

boost::urls::url RelayEndpoint::makeURL(std::string_view path, const QueryItems& items) const {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw invalidAddress();

    std::string query = "room=" + percentEncoded(room);
    for (const auto& [key, value] : items) {
        query += '&';
        // Keys go in as they stand; only values are encoded. Room "ab" and a token "a b" give
        // "room=ab&token=a%20b".
        query += key;
        query += '=';
        query += percentEncoded(value);
    }

    try {
        boost::urls::url result(*parsed);
        result.set_path(path);
        auto encodedQuery = boost::urls::make_pct_string_view(query);
        if (!encodedQuery) throw invalidAddress();
        result.set_encoded_query(*encodedQuery);
        // The finished address must read back as an absolute URL.
        if (!boost::urls::parse_uri(result.buffer())) throw invalidAddress();
        return result;
    } catch (const TetherError&) {
        throw;
    } catch (const std::exception&) {
        throw invalidAddress();
    }
}

std::string RelayEndpoint::roomName(ByteView publicKey) {
    Bytes input = toBytes(roomLabel);
    append(input, publicKey);
    auto digest = crypto::sha256(input);
    return hexLower(ByteView(digest).first(16));
}

}  // namespace tetherkit
