/*
 * Builds the pairing link; only the host name is encoded, while the code is appended as given.
 */
#include "BrindleCue/Host/PairingURL.hpp"

#include <string_view>

namespace brindlecue {

std::string pairingURL(const std::string& code, const std::string& hostName) {
    static constexpr std::string_view keep =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, because a negative value shifted right would index outside hex; byte 0xC3 gives 12
    // and 3, hence "%C3".
    for (unsigned char c : hostName) {
        if (keep.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0xF]);
        }
    }
    return "brindlecue://pair?host=" + encoded + "&code=" + code;
}

}  // namespace brindlecue
