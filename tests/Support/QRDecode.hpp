#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace brindlecue::test {

/// Every QR code a real reader (zbar) finds in the image, as the bytes they hold.
std::vector<std::string> decodeQRCodes(const QImage& image);

/// The text of the one QR code in the image; none when there is none or more than one.
std::optional<std::string> decodeQR(const QImage& image);

}  // namespace brindlecue::test
