/*
 * Checks that a host name is percent-encoded when it is put into the pairing link.
 */
#include <gtest/gtest.h>

#include "BrindleCue/Host/PairingURL.hpp"

using brindlecue::pairingURL;

TEST(PairingURL, PercentEncodesEverythingButTheUnreservedCharacters) {
    struct Row {
        std::string name;
        std::string host;
    };
    // Encoding "&" and "=" stops a name from adding its own code parameter, and "ç" becomes its
    // two UTF-8 bytes, C3 and A7.
    const Row rows[] = {
        {"Mac-da_Ana.local~1", "Mac-da_Ana.local~1"},
        {"Mac de Ana", "Mac%20de%20Ana"},
        {"Praça", "Pra%C3%A7a"},
        {"a&code=000000", "a%26code%3D000000"},
        {"100%/?#", "100%25%2F%3F%23"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(pairingURL("042137", row.name), "brindlecue://pair?host=" + row.host + "&code=042137") << row.name;
}
