#include "BrindleCue/Audience/DeckRenderer.hpp"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <future>

#include <pthread.h>

namespace brindlecue {

namespace {
constexpr std::size_t cacheLimit = 60;
constexpr int jpegQuality = 72;
}  // namespace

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
            if (stopping_) break;
            item = std::move(work_.front());
            work_.pop_front();
        }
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
    const QSizeF points = doc_->pagePointSize(index);
    if (points.width() <= 0 || points.height() <= 0) return std::nullopt;
    const QSize size(width, std::max(1, static_cast<int>(std::lround(width * points.height() / points.width()))));
    const QImage page = doc_->render(index, size);
    if (page.isNull()) return std::nullopt;
    QImage onWhite(size, QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    {
        QPainter painter(&onWhite);
        painter.drawImage(0, 0, page);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!onWhite.save(&buffer, "JPEG", jpegQuality)) return std::nullopt;
    if (cache_.size() > cacheLimit) cache_.clear();
    std::string jpeg(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    cache_[index] = jpeg;
    return jpeg;
}

}  // namespace brindlecue
