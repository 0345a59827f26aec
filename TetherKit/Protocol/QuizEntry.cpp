/*
 * Computes a ranking entry's hash from name and score.
 */
#include "TetherKit/Protocol/QuizEntry.hpp"

#include "TetherKit/Support/Text.hpp"

std::size_t std::hash<tetherkit::QuizEntry>::operator()(const tetherkit::QuizEntry& entry) const {
    std::size_t seed = std::hash<std::string>{}(tetherkit::text::nfc(entry.name));
    // Only the name needs normalising; equal integers already hash alike.
    seed ^= std::hash<std::int64_t>{}(entry.score) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
