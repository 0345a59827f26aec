/*
 * Computes an application entry's hash from both its texts.
 */
#include "TetherKit/Protocol/AppEntry.hpp"

#include "TetherKit/Support/Text.hpp"

std::size_t std::hash<tetherkit::AppEntry>::operator()(const tetherkit::AppEntry& entry) const {
    std::hash<std::string> hashText;
    std::size_t seed = hashText(tetherkit::text::nfc(entry.name));
    // The shifted seed makes order matter: swapped texts normally hash differently.
    seed ^= hashText(tetherkit::text::nfc(entry.bundleID)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
