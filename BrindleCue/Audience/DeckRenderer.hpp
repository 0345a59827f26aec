#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "BrindleCue/Screen/JpegEncoder.hpp"

class QPdfDocument;

namespace brindlecue {

/// Renders the pages of the exported deck as JPEGs on its own thread ("audience.deck"), so the
/// PDF document never changes thread; pages are cached by index.
class DeckRenderer {
public:
    DeckRenderer();
    ~DeckRenderer();
    DeckRenderer(const DeckRenderer&) = delete;
    DeckRenderer& operator=(const DeckRenderer&) = delete;

    /// Loads the deck on the renderer's thread and waits for it; returns its page count (0 when
    /// it cannot be read).
    int load(const std::filesystem::path& pdf);
    /// Renders page `index` (from 0) at `width` pixels, quality 0.72; `completion` runs on the
    /// renderer's thread with the JPEG, or none.
    void render(int index, int width, std::function<void(std::optional<std::string>)> completion);
    /// The loaded deck when it has pages; any thread.
    std::optional<std::filesystem::path> url() const;

private:
    void run();
    void enqueue(std::function<void()> work);
    std::optional<std::string> renderJPEG(int index, int width);

    std::mutex queueLock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;

    // Touched on the renderer's thread only.
    std::unique_ptr<QPdfDocument> doc_;
    std::map<int, std::string> cache_;
    JpegEncoder encoder_;

    mutable std::mutex urlLock_;
    std::optional<std::filesystem::path> url_;

    std::thread thread_;
};

}  // namespace brindlecue
