#pragma once

#include <optional>

#include "TetherKit/Support/Bytes.hpp"

class QPdfDocument;

namespace brindlecue {

class JpegEncoder;

/// One page of `document` (from 0) as JPEG: `width` pixels wide (fraction dropped), the height
/// following the page's shown proportions (rotation applied), on white, at `quality` (0 to 1).
/// None when the page has no size or anything on the way fails. Keeps no shared state: the
/// document and the encoder must belong to the calling thread.
std::optional<tetherkit::Bytes> renderPageJPEG(QPdfDocument& document, int page, double width, double quality,
                                               JpegEncoder& encoder);

}  // namespace brindlecue
