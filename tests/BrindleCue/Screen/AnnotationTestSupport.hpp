#pragma once

#include "Support/TempFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickItemGrabResult>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BrindleCue/Screen/AnnotationRecorder.hpp"
#include "BrindleCue/Screen/JpegEncoder.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "Support/FakeConnection.hpp"

namespace annotationtest {

/// A JPEG of one flat colour (blue, green, red), for fake snapshots.
inline brindlecue::ScaledJPEG flatJpeg(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
        pixels[i + 3] = 0xFF;
    }
    brindlecue::JpegEncoder encoder;
    auto jpeg = encoder.encode(pixels.data(), width, height, width * 4, brindlecue::JpegEncoder::Layout::bgrx, 0.85);
    return {jpeg.value_or(tetherkit::Bytes{}), width, height};
}

using brindlecue::testing::TempFolder;

/// Services of a recorder that stay in the test: a snapshot of a chosen colour and size, slide
/// numbers and the capture permission set by the test, files in a temporary Documents folder.
struct FakeRecorderServices {
    bool canCapture = true;
    int width = 2560;
    int height = 1440;
    std::uint8_t colour[3] = {200, 40, 30};  // blue, green, red
    std::int64_t slide = 0;
    std::optional<std::filesystem::path> deck;
    std::filesystem::path documents;
    QString date = QStringLiteral("2026-12-17 08.30");
    int snapshots = 0;
    std::vector<std::filesystem::path> revealed;

    brindlecue::AnnotationRecorder::Options options() {
        brindlecue::AnnotationRecorder::Options o;
        o.canCapture = [this] { return canCapture; };
        o.snapshot = [this](brindlecue::DisplayId) -> std::optional<brindlecue::ScaledJPEG> {
            ++snapshots;
            return flatJpeg(width, height, colour[0], colour[1], colour[2]);
        };
        o.slideInfo = [this] { return tetherkit::message::SlideInfo{slide, slide > 0 ? 10 : 0, ""}; };
        o.deckURL = [this] { return deck; };
        o.documents = [this] { return documents; };
        o.dateText = [this] { return date; };
        o.reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        o.onMain = [](std::function<void()> work) { work(); };
        return o;
    }
};

/// One phone's connection: collects what a recorder replies, from its thread.
struct Replies {
    std::mutex mutex;
    std::vector<std::string> notices;
    const std::shared_ptr<testsupport::FakeConnection> connection =
        testsupport::FakeConnection::make([this](const tetherkit::TetherMessage& m) {
            std::scoped_lock lock(mutex);
            auto* notice = m.getIf<tetherkit::message::Notice>();
            notices.push_back(notice ? notice->value : "<other>");
        });
    brindlecue::Reply function() { return connection->reply(); }
    std::vector<std::string> take() {
        std::scoped_lock lock(mutex);
        return std::exchange(notices, {});
    }
};

/// The item as the scene graph draws it, with its alpha; none when no picture came within 10 s.
inline std::optional<QImage> grabItem(QQuickItem* item) {
    auto result = item->grabToImage();
    if (!result) return std::nullopt;
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    QElapsedTimer timer;
    timer.start();
    while (!ready && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!ready) return std::nullopt;
    return result->image();
}

}  // namespace annotationtest
