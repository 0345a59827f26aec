#pragma once

#include <cstddef>

#include "TetherKit/Protocol/Protocol.hpp"

namespace brindlecue {

/// The largest picture (JPEG or H.264 access unit) a message to the phone may carry. A picture
/// travels base64-encoded (4 bytes per 3) inside a JSON message of at most 256 further bytes,
/// sealed with a 16-byte tag, and the whole must fit one frame of the link: larger messages would
/// be dropped by the channel.
inline constexpr std::size_t maxPictureBytes = 780'000;

static_assert(16 + 256 + 4 * ((maxPictureBytes + 2) / 3) <= tetherkit::Protocol::maxFrameSize,
              "a picture of maxPictureBytes must fit one frame after base64 and JSON");

}  // namespace brindlecue
