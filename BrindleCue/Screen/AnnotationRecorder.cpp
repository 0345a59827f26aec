/*
 * Tracks when a drawing needs saving, stores it as a page, and turns stored pages into a PDF file.
 * `markDirty` gives a drawing that turns dirty an id; `capture` clears the dirty flag and stores
 * the picture under that id, while the slide number for the same id arrives separately from the
 * worker thread. An export copies the pages, orders and renders them, places the file, and drops
 * the copied pages only once that has succeeded. The lock covers just the short steps on shared
 * fields, so the ids tie together what different threads learn about a page.
 */
#include "BrindleCue/Screen/AnnotationRecorder.hpp"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <system_error>

#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"
#include "BrindleCue/Platform/MainThread.hpp"
#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

namespace fs = std::filesystem;
namespace message = tetherkit::message;

namespace {

std::string systemError(int error) { return std::generic_category().message(error); }

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string filled(std::string_view format, const QString& value) { return textOf(format).arg(value).toStdString(); }

// The file manager shows the file; without one on the session bus, its folder opens instead.
void revealInFileManager(const fs::path& file) {
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"))) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << QStringList{uri} << QString();
        // Sent without waiting for an answer, so a slow file manager cannot hold up the thread
        // that asks.
        bus.call(call, QDBus::NoBlock);
        return;
    }
    openWithDefaultApplication(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())).toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace

AnnotationRecorder::Options AnnotationRecorder::desktopOptions(
    std::function<message::SlideInfo()> slideInfo, std::function<std::optional<fs::path>()> deckURL) {
    Options o;
    o.canCapture = canCaptureScreen;
    o.snapshot = [](DisplayId id) {
        std::optional<ScaledJPEG> jpeg;
        // The JPEG is made inside the callback; `jpeg` stays empty when the callback never runs,
        // which `capture` treats as no picture.
        grabDisplay(id, [&](const Monitor&, const BgrxImage& image) {
            jpeg = downscaledJPEG(image, snapshotWidth, snapshotQuality);
        });
        return jpeg;
    };
    o.slideInfo = std::move(slideInfo);
    o.deckURL = std::move(deckURL);
    o.documents = [] {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!documents.isEmpty()) return fs::path(documents.toStdString());
        const char* home = std::getenv("HOME");
        return fs::path(home ? home : "") / "Documents";
    };
    o.dateText = [] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm")); };
    o.reveal = revealInFileManager;
    o.onMain = [](std::function<void()> work) { brindlecue::onMain(std::move(work)); };
    return o;
}

AnnotationRecorder::AnnotationRecorder(Options options)
    : options_(std::move(options)),
      display_(currentDisplayID()),
      thread_(std::make_unique<tetherkit::DedicatedThread>("annotation-recorder")) {}

// Ends the worker before the other fields go, because its jobs reach them through `this`.
AnnotationRecorder::~AnnotationRecorder() { thread_.reset(); }

void AnnotationRecorder::drain() {
    thread_->queue().sync([] {});
}

std::vector<AnnotationRecorder::Page> AnnotationRecorder::pages() const {
    std::scoped_lock guard(lock_);
    return pages_;
}

// Only the change from clean to dirty opens a page; further strokes return early but still update
// the display. Once `capture` has cleared the flag, the next command with content gets a new id
// even on the same slide, and `orderedPages` later keeps the newest snapshot.
void AnnotationRecorder::markDirty(bool hasContent, DisplayId display) {
    std::int64_t newPage = 0;
    {
        std::scoped_lock guard(lock_);
        display_ = display;
        if (!hasContent) {
            dirty_ = false;
            return;
        }
        const bool wasDirty = dirty_;
        dirty_ = true;
        if (wasDirty) return;
        newPage = ++pageID_;
    }
    thread_->queue().async([this, newPage] { noteSlideNumber(newPage); });
}

// The lookup may finish before or after `capture` stores the page. The number goes into `slides_`
// for a page stored later and straight into a page already there, so either order works.
void AnnotationRecorder::noteSlideNumber(std::int64_t pageID) {
    if (!options_.slideInfo) return;
    const auto info = options_.slideInfo();
    if (info.number <= 0) return;
    std::scoped_lock guard(lock_);
    slides_[pageID] = info.number;
    auto page = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == pageID; });
    if (page != pages_.end()) page->slide = info.number;
}

void AnnotationRecorder::capture() {
    DisplayId display = 0;
    std::int64_t pageID = 0;
    {
        std::scoped_lock guard(lock_);
        if (!dirty_) return;
        // Cleared before the grab, so a drawing command arriving meanwhile sets it again and opens
        // a new page.
        dirty_ = false;
        display = display_;
        pageID = pageID_;
    }
    if (options_.canCapture()) {
        if (auto jpeg = options_.snapshot(display)) {
            std::scoped_lock guard(lock_);
            // At the limit the new picture is dropped and the stored ones stay; only a successful
            // export makes room.
            if (pages_.size() >= options_.maxPages) {
                tetherkit::log("PocketSteer: annotation snapshot not kept: " + std::to_string(options_.maxPages) +
                               " pages are waiting for an export");
                return;
            }
            auto slide = slides_.find(pageID);
            pages_.push_back(Page{pageID, slide == slides_.end() ? std::nullopt : std::optional(slide->second),
                                  std::move(jpeg->jpeg), jpeg->width, jpeg->height});
            return;
        }
    }
    // Reached when no picture came back. Only a missing permission is remembered, for the notice
    // in `exportPages`; the probe runs before the lock is taken.
    const bool allowed = options_.canCapture();
    std::scoped_lock guard(lock_);
    if (!allowed) missedForPermission_ = true;
}

void AnnotationRecorder::requestExport(bool quiet, Reply reply) {
    // Runs before the job is queued, so the export's copy already includes the drawing present at
    // the request.
    capture();
    thread_->queue().async([this, quiet, reply = std::move(reply)] { exportPages(quiet, reply); });
}

void AnnotationRecorder::exportPages(bool quiet, const Reply& reply) {
    std::vector<Page> copy;
    bool missed = false;
    {
        std::scoped_lock guard(lock_);
        copy = pages_;
        missed = missedForPermission_;
    }
    if (copy.empty()) {
        // The permission notice goes out even for a quiet request; `quiet` silences only the case
        // where nothing was drawn.
        if (!options_.canCapture() || missed)
            reply(message::Notice{std::string(annotationtexts::permissionMissing)});
        else if (!quiet)
            reply(message::Notice{std::string(annotationtexts::nothingDrawn)});
        return;
    }
    QString deckName = textOf(annotationtexts::defaultDeckName);
    if (auto deck = options_.deckURL ? options_.deckURL() : std::nullopt)
        deckName = QString::fromStdString(deck->stem().string());
    fs::path file;
    try {
        file = writePDF(orderedPages(copy), deckName);
    } catch (const std::exception& error) {
        // The pages stay stored after a failure, so a later request can try again.
        reply(message::Notice{filled(annotationtexts::failedFormat, QString::fromStdString(error.what()))});
        return;
    }
    {
        std::scoped_lock guard(lock_);
        // Removes by id instead of clearing the list, so pages captured during the write wait for
        // the next export.
        std::erase_if(pages_, [&](const Page& page) {
            return std::any_of(copy.begin(), copy.end(), [&](const Page& done) { return done.id == page.id; });
        });
        missedForPermission_ = false;
    }
    // The job carries copies of the function and the path, not `this`, so it does not depend on
    // the recorder still existing.
    if (options_.onMain && options_.reveal) options_.onMain([reveal = options_.reveal, file] { reveal(file); });
    reply(message::Notice{filled(annotationtexts::savedFormat, QString::fromStdString(file.filename().string()))});
}

// Captures of slides 2, 3, 2, 1 become 3, 2, 1 after the older 2 is erased, then 1, 2, 3 after
// sorting. One page without a number leaves them all unsorted, and unnumbered pages never replace
// each other.
std::vector<AnnotationRecorder::Page> AnnotationRecorder::orderedPages(const std::vector<Page>& pages) {
    std::vector<Page> result;
    for (const auto& page : pages) {
        if (page.slide) {
            auto earlier = std::find_if(result.begin(), result.end(), [&](const Page& p) { return p.slide == page.slide; });
            if (earlier != result.end()) result.erase(earlier);
        }
        result.push_back(page);
    }
    if (std::any_of(result.begin(), result.end(), [](const Page& p) { return !p.slide; })) return result;
    std::stable_sort(result.begin(), result.end(), [](const Page& a, const Page& b) { return *a.slide < *b.slide; });
    return result;
}

QString AnnotationRecorder::baseName(const QString& deckName, const QString& dateText) {
    QString deck = deckName;
    deck.replace(QLatin1Char('/'), QLatin1Char('-'));
    deck.replace(QLatin1Char(':'), QLatin1Char('-'));
    // Both values go in with one `arg` call, so a "%2" inside the deck name stays text and is not
    // replaced by the date.
    return QStringLiteral("%1 – anotações %2").arg(deck, dateText);
}

QByteArray AnnotationRecorder::renderPDF(const std::vector<Page>& pages, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    QPdfWriter writer(&buffer);
    writer.setResolution(144);  // two image pixels per point
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("BrindleCue"));
    QPainter painter;
    bool first = true;
    for (const auto& page : pages) {
        const QImage image = QImage::fromData(
            reinterpret_cast<const uchar*>(page.jpeg.data()), static_cast<int>(page.jpeg.size()), "JPEG");
        if (image.isNull() || page.width <= 0 || page.height <= 0) continue;
        // A 2560 by 1440 image gets a page of 1280 by 720 points, which at 144 units per inch is
        // again 2560 by 1440 units. The size must be set before `begin` or `newPage` starts the
        // page, and `ExactMatch` keeps it from snapping to a similar standard size.
        writer.setPageSize(QPageSize(QSizeF(page.width / 2.0, page.height / 2.0), QPageSize::Point, QString(),
                                     QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // `begin` already opens the first page, so `newPage` serves the later ones. Undecodable
        // images are skipped before this point and leave no blank page.
        if (first) {
            if (!painter.begin(&writer)) return {};
            first = false;
        } else if (!writer.newPage()) {
            return {};
        }
        painter.drawImage(QRect(0, 0, writer.width(), writer.height()), image);
    }
    if (first) {
        // Every page failed to decode: an empty document of one blank page is no use to anyone.
        return {};
    }
    // Ending the painter completes the document; before that the buffer does not hold a whole PDF.
    painter.end();
    return bytes;
}

fs::path AnnotationRecorder::placeFile(const fs::path& folder, const QString& base, const QByteArray& bytes,
                                       SyncCall sync) {
    // Created in the target folder because neither a rename nor a hard link works across file
    // systems. `mkostemp` writes the real name over the X characters and gives the file owner-only
    // rights, hence the change of mode below.
    std::string temporary = (folder / ".annotations-XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(systemError(errno));
    // Removes the temporary file and throws. The error is passed by value because `unlink` may
    // change `errno`.
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(systemError(error));
    };
    ::fchmod(fd, 0644);
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    // A write may take only part of the data, so the loop moves on by what was written; an
    // interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail(error);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The descriptor is closed whether or not the flush worked.
    const int synced = sync(fd);
    // Saved at once, because `close` may overwrite `errno`.
    const int syncError = errno;
    const int closed = ::close(fd);
    if (synced != 0) fail(syncError);
    if (closed != 0) fail(errno);

    // The first try is "<base>.pdf", the second "<base> (2).pdf", and so on while names are taken.
    for (int n = 1; n < 100'000; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".pdf") : QStringLiteral("%1 (%2).pdf").arg(base).arg(n);
        const fs::path target = folder / name.toStdString();
        // Never replaces a file that appeared since the name was chosen: a taken name moves on
        // to the next number.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            // Flushes the folder entry too, so the new name survives a crash. A failure here is
            // ignored, since the file is already in place.
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            return target;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) fail(errno);
        // A file system without the flag: a hard link fails on a taken name just the same.
        if (::link(temporary.c_str(), target.c_str()) == 0) {
            ::unlink(temporary.c_str());
            return target;
        }
        if (errno != EEXIST) fail(errno);
    }
    // Every name was taken. `fail` throws, so the return after it is never reached.
    fail(EEXIST);
    return {};
}

fs::path AnnotationRecorder::writePDF(const std::vector<Page>& pages, const QString& deckName) {
    const fs::path folder = options_.documents() / "BrindleCue";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error(error.message());
    const QString base = baseName(deckName, options_.dateText());
    const QByteArray pdf = renderPDF(pages, base);
    // `renderPDF` reports failure only as empty bytes; this turns it into an exception, which
    // `exportPages` reports as a notice.
    if (pdf.isEmpty()) throw std::runtime_error(systemError(EIO));
    return placeFile(folder, base, pdf);
}

}  // namespace brindlecue
