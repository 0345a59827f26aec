#pragma once

#include <optional>

#include "TetherKit/Support/Bytes.hpp"

class QImage;
class QPdfDocument;

namespace brindlecue {

/// One page of `document` (from 0) as JPEG: `width` pixels wide (fraction dropped), the height
/// following the page's shown proportions (rotation applied), on white, at `quality` (0 to 1).
/// None when the page has no size or anything on the way fails. Keeps no shared state; the
/// document must belong to the calling thread.
std::optional<tetherkit::Bytes> renderPageJPEG(QPdfDocument& document, int page, double width, double quality);

/// An opaque picture as JPEG at `quality` (0 to 1); none when encoding fails.
std::optional<tetherkit::Bytes> encodeJPEG(const QImage& image, double quality);

}  // namespace brindlecue
