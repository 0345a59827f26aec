/*
 * Finds the presenter's deck, turns it into page images or a PDF, and starts its show. The GUI
 * side keeps the URL and writes the chosen path to the defaults; the queued operations read that
 * path again each time they run, so they share no URL across threads. Decks other than PDFs are
 * exported by their own application through a script, and the results are cached in one folder per
 * deck. A stamp of time and size, written last, marks a cached result as complete and current.
 */
#include "BrindleCue/Host/DeckChoice.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPdfDocument>
#include <QTimer>
#include <QUuid>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <thread>

#include "BrindleCue/Host/PresentationScripts.hpp"
#include "BrindleCue/Host/RenderPageJPEG.hpp"
#include "BrindleCue/Host/SlideProbes.hpp"
#include "BrindleCue/Screen/JpegEncoder.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Files.hpp"

namespace brindlecue {
namespace fs = std::filesystem;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

// "Talk.PPTX" gives "pptx", and a name without an extension gives an empty string. The lambda
// takes `unsigned char` because `std::tolower` is undefined for negative values, which a plain
// `char` of a UTF-8 name can have.
std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The overload with an error code does not throw on a failing lookup; such a path counts as not
// existing.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

/// A folder deck (a Keynote package) often comes with a trailing "/", as the presentation
/// applications write folder paths: without it the deck's name and extension are the folder's,
/// not empty, so it goes the way of its kind.
fs::path withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return fs::path(std::move(path));
}

/// The deck a path names, read once here for every deck feature: none when the text is empty or
/// names nothing that exists.
std::optional<fs::path> existingDeck(const std::optional<std::string>& path) {
    if (!path || path->empty() || !existsAt(*path)) return std::nullopt;
    return withoutTrailingSlash(*path);
}

// None means the file could not be read, which differs from an empty text. A missing stamp
// therefore never equals a computed one, and the cache misses.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<tetherkit::Bytes> readBytes(const fs::path& path) {
    try {
        return tetherkit::files::read(path);
    } catch (const tetherkit::files::FileError&) {
        return std::nullopt;
    }
}

// Closing before the test flushes the buffer, so a write that fails only then, as on a full disk,
// still gives false.
bool writeBytes(const fs::path& path, tetherkit::ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

bool writeAtomically(const fs::path& path, std::string_view text) {
    try {
        tetherkit::files::writeAtomically(path, tetherkit::asBytes(text), 0644);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::string localized(const char* text) { return QCoreApplication::translate("DeckChoice", text).toStdString(); }

constexpr const char* chooseMessage =
    "Escolha o arquivo da apresentação (Keynote, PowerPoint ou PDF) para ver as miniaturas dos slides no iPhone.";
constexpr const char* noDeckNotice =
    "Escolha a apresentação no Mac: clique no BrindleCue na barra de menus e em “Escolher apresentação…”.";
constexpr const char* startFailedNotice =
    "Não consegui iniciar a apresentação no Mac. Abra o arquivo e toque em Iniciar de novo.";

/// The open dialog: one existing file of the presentation types, no folders.
std::optional<fs::path> pickWithDialog() {
    QFileDialog dialog(nullptr, QString::fromUtf8(localized(chooseMessage)));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.pdf *.key *.pptx *.ppt"));
    dialog.setOption(QFileDialog::DontResolveSymlinks, false);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const auto files = dialog.selectedFiles();
    if (files.size() != 1) return std::nullopt;
    return fs::path(files.front().toStdString());
}

// The application that exports a deck of this kind to PDF, and its export script; none for a
// kind no presentation application opens.
struct ExportRoute {
    std::string_view app;
    std::function<std::string(std::string_view, std::string_view)> script;
};

// Both PowerPoint extensions share one route. PDFs have none here, so callers must handle them
// before asking.
std::optional<ExportRoute> exportRoute(const std::string& extension) {
    if (extension == "key") return ExportRoute{presentation::keynoteID, presentation::keynoteExportScript};
    if (extension == "pptx" || extension == "ppt")
        return ExportRoute{presentation::powerPointID, presentation::powerPointExportScript};
    return std::nullopt;
}

}  // namespace

// The state the queued work needs, held by `shared_ptr`: each queued lambda keeps a copy, so an
// operation can finish after its `DeckChoice` is destroyed. It must not touch the `QObject` or its
// URL.
struct DeckChoice::Core {
    explicit Core(Services s) : services(std::move(s)), queue("deck-preview") {}

    Services services;
    tetherkit::SerialQueue queue;

    void sleep(std::chrono::milliseconds duration) const {
        if (duration.count() <= 0) return;
        if (services.sleep) services.sleep(duration);
        else std::this_thread::sleep_for(duration);
    }

    // The remembered file wins while it exists. Otherwise the running presentation applications
    // are asked in turn for their front document, and the first answer that names an existing path
    // is taken.
    std::optional<fs::path> currentDeckURL() const {
        if (auto chosen = existingDeck(services.defaults->string(deckFilePathKey))) return chosen;

        auto running = services.workspace->runningApplicationIDs();
        auto frontmost = services.workspace->frontmostApplicationID();
        std::vector<std::pair<std::string_view, std::string>> order{
            {presentation::keynoteID, presentation::keynoteFrontDocumentScript()},
            {presentation::powerPointID, presentation::powerPointFrontDocumentScript()}};
        // Keynote is already first in the list, so the order changes only when PowerPoint is in
        // front.
        if (frontmost == presentation::powerPointID) std::reverse(order.begin(), order.end());
        for (const auto& [id, script] : order) {
            // Only running applications are asked, so this never launches one.
            if (!running.contains(std::string(id))) continue;
            auto answer = runAppleScript(*services.runner, script);
            // Only an absolute path counts as a document; an empty or other answer moves on to the
            // next application.
            if (!answer || !answer->starts_with('/')) continue;
            if (auto deck = existingDeck(answer)) return deck;
        }
        return std::nullopt;
    }

    fs::path decksFolder() const { return services.caches / "PocketSteer" / "decks"; }
    fs::path cacheFolder(const fs::path& deck) const { return decksFolder() / cacheKey(deck); }

    // Success needs both the script's "ok" and the file itself. The export is deleted as soon as
    // `followUp` returns, so `followUp` must read or copy what it needs and not keep the path.
    bool exportWithApp(const fs::path& deck, std::string_view applicationID,
                       const std::function<std::string(std::string_view, std::string_view)>& script,
                       const std::function<bool(const fs::path&)>& followUp) const {
        fs::path folder = services.home / "Library" / "Containers" / std::string(applicationID) / "Data" / "Library" / "Caches";
        std::error_code error;
        // The application's container cache is used when that folder exists, and the temporary
        // folder otherwise.
        if (!fs::is_directory(folder, error)) folder = services.temporary;
        const fs::path out = folder / ("deck-" + newUUID() + ".pdf");
        auto answer = runAppleScript(*services.runner, script(deck.string(), out.string()));
        bool result = false;
        if (answer == "ok" && existsAt(out)) result = followUp(out);
        fs::remove(out, error);
        return result;
    }

    // A PDF is rendered directly. For other kinds the lambda fills `pages` through its reference,
    // which is sound because `exportWithApp` runs it before returning; if the export fails,
    // `pages` stays none.
    std::optional<std::vector<tetherkit::Bytes>> renderPages(const fs::path& deck) const {
        const auto extension = lowerExtension(deck);
        if (extension == "pdf") return pdfPageImages(deck);
        const auto route = exportRoute(extension);
        if (!route) return std::nullopt;
        std::optional<std::vector<tetherkit::Bytes>> pages;
        exportWithApp(deck, route->app, route->script, [&](const fs::path& exported) {
            pages = pdfPageImages(exported);
            return pages.has_value();
        });
        return pages;
    }

    // The cache is served only when the stamp matches and every listed image can be read;
    // otherwise the deck is rendered again and the folder rebuilt. A failure to write the cache
    // does not fail the call, since the rendered pages are returned anyway.
    std::optional<std::vector<tetherkit::Bytes>> pageImages(const fs::path& deck) const {
        const fs::path folder = cacheFolder(deck);
        const std::string stamp = deckStamp(deck);
        std::error_code error;
        if (readText(folder / "stamp") == stamp) {
            std::vector<std::string> names;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                auto name = it->path().filename().string();
                if (name.ends_with(".jpg")) names.push_back(std::move(name));
            }
            // Directory order is unspecified. The names are padded with zeros, so sorting them as
            // text gives page order: "0002.jpg" comes before "0010.jpg".
            std::sort(names.begin(), names.end());
            std::vector<tetherkit::Bytes> cached;
            for (const auto& name : names)
                if (auto bytes = readBytes(folder / name)) cached.push_back(std::move(*bytes));
            // An image that could not be read leaves `cached` shorter than `names`, and the deck
            // is rendered again instead of losing a page.
            if (!error && !cached.empty() && cached.size() == names.size()) return cached;
        }

        auto pages = renderPages(deck);
        if (!pages || pages->empty()) return std::nullopt;

        // Emptying the folder keeps pages of a longer earlier version from mixing with the new
        // ones. It also removes the cached "deck.pdf" and its stamp, which live here too, so the
        // next PDF request exports again.
        fs::remove_all(folder, error);
        fs::create_directories(folder, error);
        bool allWritten = true;
        for (std::size_t i = 0; i < pages->size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%04zu.jpg", i + 1);
            // `writeBytes` stands on the left of `&&` so that later pages are still written after
            // one has failed.
            allWritten = writeBytes(folder / name, (*pages)[i]) && allWritten;
        }
        // A stamp over a partly written folder would later serve fewer pages than the deck has.
        if (allWritten) writeAtomically(folder / "stamp", stamp);
        return pages;
    }

    // The phone gets an answer in every case: an empty name with a count of 0 stands for no deck
    // or no pages. Slides are numbered from 1 and follow in page order.
    void sendDeck(const Reply& reply) const {
        auto deck = currentDeckURL();
        std::optional<std::vector<tetherkit::Bytes>> pages;
        if (deck) pages = pageImages(*deck);
        if (!pages || pages->empty()) {
            reply(message::DeckBegin{"", 0});
            return;
        }
        reply(message::DeckBegin{deck->filename().string(), static_cast<std::int64_t>(pages->size())});
        for (std::size_t i = 0; i < pages->size(); ++i)
            reply(message::DeckSlide{static_cast<std::int64_t>(i + 1), std::move((*pages)[i])});
    }

    // Each path calls `completion` once. A deck that is already a PDF is handed over as it is,
    // without a copy. With no deck the name is empty too; when only the export fails, the name is
    // still given.
    void exportPDF(const PDFCompletion& completion) const {
        auto deck = currentDeckURL();
        if (!deck) return completion(std::nullopt, "");
        const std::string name = deck->stem().string();
        const auto extension = lowerExtension(*deck);
        if (extension == "pdf") return completion(*deck, name);

        const fs::path folder = cacheFolder(*deck);
        const fs::path pdf = folder / "deck.pdf";
        const std::string stamp = deckStamp(*deck);
        // The PDF has its own stamp, so it can be current while the thumbnails are not, and the
        // reverse.
        if (readText(folder / "pdfstamp") == stamp && existsAt(pdf)) return completion(pdf, name);

        const auto route = exportRoute(extension);
        if (!route) return completion(std::nullopt, name);
        bool copied = exportWithApp(*deck, route->app, route->script, [&](const fs::path& exported) {
            std::error_code error;
            fs::create_directories(folder, error);
            // `copy_file` without options fails when the target exists, so the old PDF has to go
            // first.
            fs::remove(pdf, error);
            return fs::copy_file(exported, pdf, error) && !error;
        });
        if (!copied) return completion(std::nullopt, name);
        // Written only after the copy succeeded. If this write fails, the old stamp no longer
        // matches and the next request exports again.
        writeAtomically(folder / "pdfstamp", stamp);
        completion(pdf, name);
    }

    // Keynote and PowerPoint open and start the deck by script, and a script without an answer
    // sends the notice. Other decks go to the viewer, which is started by a key press and sends no
    // notice.
    void startPresentation(const Reply& reply) const {
        auto deck = currentDeckURL();
        if (!deck) {
            reply(message::Notice{localized(noDeckNotice)});
            return;
        }
        const auto extension = lowerExtension(*deck);
        if (extension == "key") {
            if (!runAppleScript(*services.runner, presentation::keynoteStartScript(deck->string())))
                reply(message::Notice{localized(startFailedNotice)});
            return;
        }
        if (extension == "ppt" || extension == "pptx") {
            if (!runAppleScript(*services.runner, presentation::powerPointStartScript(deck->string())))
                reply(message::Notice{localized(startFailedNotice)});
            return;
        }
        // Any other deck, a PDF among them, opens in the viewer, whose slideshow starts on a key.
        services.workspace->openFile(*deck, std::string(presentation::previewID));
        // With the default services this waits at most 30 × 200 ms = 6 s, and at least one
        // interval, since each check comes after a sleep.
        for (int attempt = 0; attempt < services.viewerPolls; ++attempt) {
            sleep(services.viewerPollInterval);
            if (services.workspace->frontmostApplicationID() == presentation::previewID) break;
        }
        sleep(services.viewerSettle);
        if (services.pressKey) services.pressKey(slideshowKeyCode, slideshowKeyFlags);
    }
};

// Restores the remembered choice straight into `url_`, without `urlChanged`, as nobody can be
// connected yet. A remembered file that no longer exists leaves the URL empty, but its path stays
// in the defaults.
DeckChoice::DeckChoice(Services services, QObject* parent)
    : QObject(parent), core_(std::make_shared<Core>(std::move(services))) {
    if (auto chosen = existingDeck(core_->services.defaults->string(deckFilePathKey)))
        url_ = QUrl::fromLocalFile(QString::fromStdString(chosen->string()));
}

DeckChoice::~DeckChoice() = default;

// An equal URL emits nothing. Only the property changes here; the path the deck operations read is
// stored by `applyChoice`.
void DeckChoice::setUrl(const QUrl& url) {
    if (url == url_) return;
    url_ = url;
    Q_EMIT urlChanged();
}

void DeckChoice::applyChoice(const fs::path& file) {
    setUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    core_->services.defaults->setString(deckFilePathKey, file.string());
}

// With `this` as the timer's context, the call is dropped if the object is destroyed first. A
// cancelled dialog leaves the earlier choice in place.
void DeckChoice::choose() {
    // Queued: the panel that asked closes first, and the dialog's event loop does not run
    // inside the view's handler.
    QTimer::singleShot(0, this, [this] {
        auto picked = core_->services.pickFile ? core_->services.pickFile() : pickWithDialog();
        if (picked) applyChoice(*picked);
    });
}

// The path is removed first, so a listener to `urlChanged` already finds it gone.
void DeckChoice::clear() {
    core_->services.defaults->remove(deckFilePathKey);
    setUrl(QUrl());
}

// Taken from the URL without checking that the file still exists, unlike `currentDeckURL`.
std::optional<std::string> DeckChoice::chosenPath() const {
    if (url_.isEmpty()) return std::nullopt;
    return url_.toLocalFile().toStdString();
}

// Each call adds a connection, so an earlier callback stays active beside the new one.
void DeckChoice::setOnChange(std::function<void()> callback) {
    connect(this, &DeckChoice::urlChanged, this, [callback = std::move(callback)] {
        if (callback) callback();
    });
}

std::optional<fs::path> DeckChoice::currentDeckURL() const { return core_->currentDeckURL(); }

void DeckChoice::sendDeck(Reply reply) {
    core_->queue.async([core = core_, reply = std::move(reply)] { core->sendDeck(reply); });
}

void DeckChoice::deckPDF(PDFCompletion completion) {
    core_->queue.async([core = core_, completion = std::move(completion)] { core->exportPDF(completion); });
}

void DeckChoice::startPresentation(Reply reply) {
    core_->queue.async([core = core_, reply = std::move(reply)] { core->startPresentation(reply); });
}

// Runs on the calling thread and not on the queue, so it blocks for as long as an export and
// rendering take.
std::optional<std::vector<tetherkit::Bytes>> DeckChoice::pageImages(const fs::path& deck) const {
    return core_->pageImages(deck);
}

fs::path DeckChoice::decksFolder() const { return core_->decksFolder(); }
fs::path DeckChoice::cacheFolder(const fs::path& deck) const { return core_->cacheFolder(deck); }

bool DeckChoice::exportWithApp(const fs::path& deck, std::string_view applicationID,
                               const std::function<std::string(std::string_view, std::string_view)>& script,
                               const std::function<bool(const fs::path&)>& followUp) const {
    return core_->exportWithApp(deck, applicationID, script, followUp);
}

const tetherkit::SerialQueue& DeckChoice::queue() const { return core_->queue; }

// A file of 2048 bytes changed at 1700000000 s and 500000000 ns gives "1700000000.5-2048"; on a
// whole second it gives "1700000000.0-2048". When `stat` fails, the result is "0.0-0".
std::string DeckChoice::deckStamp(const fs::path& deck) {
    struct stat info {};
    double seconds = 0;
    long long size = 0;
    if (::stat(deck.c_str(), &info) == 0) {
        seconds = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        size = static_cast<long long>(info.st_size);
    }
    char buffer[64];
    // Fixed notation, shortest text that reads back as the same double (never "1.7e+09").
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text = error == std::errc{} ? std::string(buffer, end) : std::string("0");
    if (text.find('.') == std::string::npos) text += ".0";
    return text + "-" + std::to_string(size);
}

// "/a/./b.key/" and "/a/b.key" give the same key. The normalization works on the text alone, so a
// symbolic link and its target have different keys. The first 10 bytes of the digest make the 20
// digits.
std::string DeckChoice::cacheKey(const fs::path& deck) {
    const std::string path = withoutTrailingSlash(deck.lexically_normal().string()).string();
    auto digest = tetherkit::crypto::sha256(tetherkit::asBytes(path));
    return tetherkit::hexLower(tetherkit::ByteView(digest).first(10));
}

// A document of 500 pages gives at most 400 images. A page that cannot be rendered is left out, so
// the list can be shorter than the page count or even empty, and callers test for that as well as
// for none.
std::optional<std::vector<tetherkit::Bytes>> DeckChoice::pdfPageImages(const fs::path& pdf) {
    QPdfDocument document;
    if (document.load(QString::fromStdString(pdf.string())) != QPdfDocument::Error::None) return std::nullopt;
    const int count = document.pageCount();
    if (count <= 0) return std::nullopt;
    std::vector<tetherkit::Bytes> pages;
    JpegEncoder encoder;  // one for the deck: its buffer serves every page
    for (int i = 0; i < std::min(count, maxThumbnails); ++i)
        if (auto jpeg = renderPageJPEG(document, i, thumbnailWidth, thumbnailQuality, encoder))
            pages.push_back(std::move(*jpeg));
    return pages;
}

}  // namespace brindlecue
