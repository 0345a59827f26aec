#pragma once

#include <QFont>
#include <QString>

namespace brindlecue {

/// The largest pixel size from `largest` down to `smallest` at which `text`, set in `font` and
/// wrapped at word boundaries (or anywhere in a word too long for a line), takes at most
/// `maxLines` lines at `width`; `smallest` when none does. Sizes below 1 count as 1.
int largestFittingPixelSize(const QString& text, double width, const QFont& font, int smallest, int largest,
                            int maxLines);

}  // namespace brindlecue
