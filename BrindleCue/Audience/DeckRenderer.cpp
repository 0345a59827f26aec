/*
 * Runs queued closures one at a time on a single thread that owns the document, cache and encoder,
 * so those need no lock. Both load() and render() enqueue their work; load() blocks on a future,
 * while render() returns at once and reports through its completion. queueLock_ guards the queue
 * and the stop flag, urlLock_ the path that other threads may read.
 */
#include "BrindleCue/Audience/DeckRenderer.hpp"

#include <QPdfDocument>

#include <future>

#include <pthread.h>

#include "BrindleCue/Host/RenderPageJPEG.hpp"

namespace brindlecue {

namespace {
constexpr std::size_t cacheLimit = 60;
constexpr double jpegQuality = 0.72;
}  // namespace

// thread_ is declared last, so the members run() uses are constructed before it starts.
DeckRenderer::DeckRenderer() : thread_([this] { run(); }) {}

DeckRenderer::~DeckRenderer() {
    {
        std::scoped_lock lock(queueLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DeckRenderer::run() {
    pthread_setname_np(pthread_self(), "audience.deck");
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(queueLock_);
            wake_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            // Stopping wins over queued work: closures still waiting are discarded without
            // running.
            if (stopping_) break;
            item = std::move(work_.front());
            work_.pop_front();
        }
        // Runs with the lock released, so other threads can enqueue while a page renders.
        item();
    }
    doc_.reset();  // made on this thread, destroyed on it
}

void DeckRenderer::enqueue(std::function<void()> work) {
    {
        std::scoped_lock lock(queueLock_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

int DeckRenderer::load(const std::filesystem::path& pdf) {
    std::promise<int> pages;
    auto result = pages.get_future();
    // The reference captures stay alive because load() waits below; called from a completion, on
    // this same thread, it would wait forever.
    enqueue([&] {
        doc_ = std::make_unique<QPdfDocument>();
        if (doc_->load(QString::fromStdString(pdf.string())) != QPdfDocument::Error::None) doc_.reset();
        cache_.clear();
        const int count = doc_ ? doc_->pageCount() : 0;
        {
            std::scoped_lock lock(urlLock_);
            url_ = count > 0 ? std::optional(pdf) : std::nullopt;
        }
        pages.set_value(count);
    });
    return result.get();
}

void DeckRenderer::render(int index, int width, std::function<void(std::optional<std::string>)> completion) {
    enqueue([this, index, width, completion = std::move(completion)] { completion(renderJPEG(index, width)); });
}

std::optional<std::filesystem::path> DeckRenderer::url() const {
    std::scoped_lock lock(urlLock_);
    return url_;
}

std::optional<std::string> DeckRenderer::renderJPEG(int index, int width) {
    if (auto cached = cache_.find(index); cached != cache_.end()) return cached->second;
    if (!doc_ || index < 0 || index >= doc_->pageCount() || width <= 0) return std::nullopt;
    auto page = renderPageJPEG(*doc_, index, width, jpegQuality, encoder_);
    if (!page) return std::nullopt;
    // Checked before the insert, so the map can reach 61 pages; the next new page then empties it
    // and starts over.
    if (cache_.size() > cacheLimit) cache_.clear();
    std::string jpeg(reinterpret_cast<const char*>(page->data()), page->size());
    cache_[index] = jpeg;
    return jpeg;
}

}  // namespace brindlecue
