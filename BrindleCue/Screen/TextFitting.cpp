/*
 * Finds a font size by laying the text out with `QTextLayout` at trial sizes, counting the lines,
 * and halving the range of sizes until one is left.
 */
#include "BrindleCue/Screen/TextFitting.hpp"

#include <QTextLayout>

#include <algorithm>

namespace brindlecue {

int largestFittingPixelSize(const QString& text, double width, const QFont& font, int smallest, int largest,
                            int maxLines) {
    const auto lines = [&](int size) {
        QFont sized(font);
        sized.setPixelSize(size);
        QTextLayout layout(text, sized);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        int count = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A line takes up its text only when given a width, so this must come before the next
            // `createLine`.
            line.setLineWidth(std::max(1.0, width));
            ++count;
        }
        layout.endLayout();
        return count;
    };
    largest = std::max(1, largest);
    smallest = std::max(1, smallest);
    // With an empty or reversed range `largest` is returned without a layout.
    if (smallest >= largest || lines(largest) <= maxLines) return largest;
    // Fewer lines as the size goes down: a search for the last size that fits.
    int low = smallest;
    int high = largest;
    while (low < high) {
        // Rounds up so that `low = mid` always advances: for 10 and 11 it tries 11, where rounding
        // down would try 10 forever. If 14 is the last fit in 10 to 20, the trials are 15, 12, 13,
        // 14.
        const int mid = low + (high - low + 1) / 2;
        if (lines(mid) <= maxLines)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

}  // namespace brindlecue
