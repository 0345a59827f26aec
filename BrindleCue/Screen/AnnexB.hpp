#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

/// The NAL units of an H.264 byte stream whose units stand behind 3- or 4-byte start codes
/// (00 00 01, 00 00 00 01); the bytes of each unit untouched. Bytes before the first start code
/// are dropped.
std::vector<tetherkit::ByteView> nalUnits(tetherkit::ByteView stream);

/// One access unit as it travels to the phone: for a key frame first the sequence and then the
/// picture parameter set, then every NAL unit of `packet` in order, each behind 00 00 00 01.
tetherkit::Bytes annexBAccessUnit(tetherkit::ByteView packet, bool keyframe, tetherkit::ByteView sps,
                                  tetherkit::ByteView pps);

}  // namespace brindlecue
