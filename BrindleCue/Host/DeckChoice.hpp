#pragma once

#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/ScriptRunner.hpp"
#include "BrindleCue/Platform/UserDefaults.hpp"
#include "BrindleCue/Platform/Workspace.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

/// Which presentation the presenter means: the chosen file while it exists, else the document in
/// front in Keynote or PowerPoint. Also turns that deck into thumbnails for the phone and a PDF
/// for the audience, and starts its show. `url` and `choose` belong to the GUI thread; the deck
/// operations queue their work on the serial queue "deck-preview" and answer from there.
class DeckChoice final : public QObject, public PresentationChoice {
    Q_OBJECT
    /// The chosen presentation file; an empty URL when nothing is chosen.
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)

public:
    /// The deck as a PDF file (none when there is none) and the deck's name without extension.
    using PDFCompletion = std::function<void(std::optional<std::filesystem::path>, std::string)>;
    /// Asks the presenter for a file; none when cancelled. Runs on the GUI thread.
    using FilePicker = std::function<std::optional<std::filesystem::path>()>;
    /// Presses a key (a Mac virtual key code with its modifier flags) down and up through the
    /// input injector's queue.
    using KeyPresser = std::function<void(int keyCode, std::uint64_t flags)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    /// What the deck operations use of the system. Shared, so that queued work never outlives it.
    struct Services {
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<ScriptRunner> runner;
        /// The user's caches folder.
        std::filesystem::path caches;
        /// The home folder, where the presentation applications keep their container caches.
        std::filesystem::path home;
        /// The process's temporary folder.
        std::filesystem::path temporary;
        KeyPresser pressKey;
        /// Empty: a file dialog.
        FilePicker pickFile;
        /// Empty: the calling thread sleeps.
        Sleeper sleep;
        /// The wait for the viewer to come forward: `viewerPolls` checks, `viewerPollInterval`
        /// apart, then `viewerSettle` before the key press.
        int viewerPolls = 30;
        std::chrono::milliseconds viewerPollInterval{200};
        std::chrono::milliseconds viewerSettle{800};
    };

    static constexpr std::string_view deckFilePathKey = "deckFilePath";
    static constexpr int maxThumbnails = 400;
    static constexpr double thumbnailWidth = 480;
    static constexpr double thumbnailQuality = 0.6;
    /// The key that starts the viewer's slideshow: F with Command and Shift.
    static constexpr int slideshowKeyCode = 3;
    static constexpr std::uint64_t slideshowKeyFlags = 0x120000;

    explicit DeckChoice(Services services, QObject* parent = nullptr);
    ~DeckChoice() override;

    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);

    /// Asks for the presentation file (queued, so the caller's panel can close first); on
    /// confirmation sets `url` and remembers the path.
    Q_INVOKABLE void choose() override;
    /// Forgets the choice: `url` and the remembered path.
    Q_INVOKABLE void clear() override;
    /// The chosen file's path, or none.
    std::optional<std::string> chosenPath() const override;
    /// `callback` runs on the GUI thread whenever `url` changes.
    void setOnChange(std::function<void()> callback) override;

    /// The current deck, asked afresh; may run scripts and block. Background threads only.
    std::optional<std::filesystem::path> currentDeckURL() const;

    /// Answers `requestDeck`: `deckBegin`, then one `deckSlide` per page, from "deck-preview".
    void sendDeck(Reply reply) override;
    /// Hands the deck as a PDF file to `completion`, once, from "deck-preview".
    void deckPDF(PDFCompletion completion);
    /// Opens the deck and starts its show; replies only with a `notice` on failure.
    void startPresentation(Reply reply) override;

    /// JPEG thumbnails of the deck's pages from the cache, rendered afresh when the deck changed;
    /// none when the deck gives no page.
    std::optional<std::vector<tetherkit::Bytes>> pageImages(const std::filesystem::path& deck) const;
    /// caches/"PocketSteer"/"decks".
    std::filesystem::path decksFolder() const;
    /// The deck's cache folder (not created).
    std::filesystem::path cacheFolder(const std::filesystem::path& deck) const;
    /// Exports the deck through the application `applicationID` with `script(deck, out)`, runs
    /// `followUp` on the exported file and removes it; the follow-up's result, or false.
    bool exportWithApp(const std::filesystem::path& deck, std::string_view applicationID,
                       const std::function<std::string(std::string_view, std::string_view)>& script,
                       const std::function<bool(const std::filesystem::path&)>& followUp) const;

    /// Modification time and size of the file as "<seconds>-<bytes>": the seconds as the
    /// shortest decimal that reads back as the same double, always with a fraction.
    static std::string deckStamp(const std::filesystem::path& deck);
    /// The 20 lower-case hexadecimal digits of SHA-256 over the standardized path.
    static std::string cacheKey(const std::filesystem::path& deck);
    /// Thumbnails of the PDF's first 400 pages; none when it cannot be opened or has no page.
    static std::optional<std::vector<tetherkit::Bytes>> pdfPageImages(const std::filesystem::path& pdf);

    /// The queue the deck operations run on (tests wait on it).
    const tetherkit::SerialQueue& queue() const;

Q_SIGNALS:
    void urlChanged();

private:
    struct Core;
    void applyChoice(const std::filesystem::path& file);

    std::shared_ptr<Core> core_;
    QUrl url_;
};

}  // namespace brindlecue
