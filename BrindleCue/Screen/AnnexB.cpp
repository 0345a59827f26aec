/*
 * Cuts a byte stream into units at its Annex B start codes, and rebuilds a packet with uniform
 * four-byte codes, parameter sets first on a keyframe. The units are views into the caller's
 * bytes, which must outlive them, while the rebuilt packet is a copy.
 */
#include "BrindleCue/Screen/AnnexB.hpp"

namespace brindlecue {

std::vector<tetherkit::ByteView> nalUnits(tetherkit::ByteView stream) {
    std::vector<tetherkit::ByteView> units;
    const std::size_t n = stream.size();
    auto at = [&](std::size_t i) { return std::to_integer<std::uint8_t>(stream[i]); };
    std::size_t begin = 0;
    bool inUnit = false;
    std::size_t i = 0;
    while (i + 3 <= n) {
        std::size_t codeLength = 0;
        // Testing for the four-byte code at its first zero keeps that zero off the end of the
        // previous unit.
        if (at(i) == 0 && at(i + 1) == 0) {
            if (at(i + 2) == 1)
                codeLength = 3;
            else if (at(i + 2) == 0 && i + 4 <= n && at(i + 3) == 1)
                codeLength = 4;
        }
        if (codeLength == 0) {
            ++i;
            continue;
        }
        // Bytes before the first start code belong to no unit and are dropped.
        if (inUnit) units.push_back(stream.subspan(begin, i - begin));
        begin = i + codeLength;
        inUnit = true;
        i = begin;
    }
    if (inUnit) units.push_back(stream.subspan(begin));
    return units;
}

tetherkit::Bytes annexBAccessUnit(tetherkit::ByteView packet, bool keyframe, tetherkit::ByteView sps,
                                  tetherkit::ByteView pps) {
    static constexpr std::byte startCode[] = {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}};
    tetherkit::Bytes out;
    out.reserve(packet.size() + sps.size() + pps.size() + 64);
    auto put = [&](tetherkit::ByteView unit) {
        tetherkit::append(out, startCode);
        tetherkit::append(out, unit);
    };
    if (keyframe) {
        put(sps);
        put(pps);
    }
    for (auto unit : nalUnits(packet))
        if (!unit.empty()) put(unit);
    return out;
}

}  // namespace brindlecue
