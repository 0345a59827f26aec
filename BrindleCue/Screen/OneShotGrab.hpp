#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/ScreenGrabber.hpp"
#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

/// The monitors as the one-shot grabber reads them now; empty without a display. Any thread.
std::vector<Monitor> monitorsNow();

/// Whether the screen can be captured now (the one-shot grabber's check). Any thread.
bool canCaptureScreen();

/// The id of the monitor a Qt screen shows (they share their name), else the main display's.
DisplayId displayIdOfScreen(const QString& screenName);

/// Runs `use` with the pixels of display `id` (the main display when `id` is unknown) through the
/// process's one grabber for single pictures, under its lock. False when the screen cannot be
/// captured or the grab failed. Any thread.
bool grabDisplay(DisplayId id, const std::function<void(const Monitor&, const BgrxImage&)>& use);

/// The display's pixels as an opaque image (the pixels' undefined fourth byte made 0xFF), or
/// none. Any thread.
std::optional<QImage> snapshotDisplay(DisplayId id);

/// A picture at most `maxWidth` wide (height in proportion, at least 1), scaled with the box
/// filter and encoded as JPEG at `quality`.
struct ScaledJPEG {
    tetherkit::Bytes jpeg;
    int width = 0;
    int height = 0;
};
std::optional<ScaledJPEG> downscaledJPEG(const BgrxImage& image, int maxWidth, double quality);

}  // namespace brindlecue
