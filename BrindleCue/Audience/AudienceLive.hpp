#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "BrindleCue/Audience/AudienceJSON.hpp"
#include "BrindleCue/Audience/AudienceQuizPart.hpp"
#include "BrindleCue/Audience/DeckRenderer.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "TetherKit/Protocol/AudienceCommand.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

class AudienceOverlay;

/// The limits of `AudienceLive`, each with its usual value.
struct AudienceLiveOptions {
    tetherkit::Clock::Duration trackerInterval = std::chrono::milliseconds(1500);
    tetherkit::Clock::Duration visitFresh = std::chrono::seconds(15);
    tetherkit::Clock::Duration visitRecent = std::chrono::seconds(20);
    std::uint64_t pdfSizeLimit = 150'000'000;
    tetherkit::Clock::Duration countsInterval = std::chrono::milliseconds(400);
    tetherkit::Clock::Duration bucketIdle = std::chrono::seconds(10);
    std::size_t bucketTableMinimum = 4000;
    tetherkit::Clock::Duration languageCheckInterval = std::chrono::seconds(2);
    tetherkit::Clock::Duration languageRecent = std::chrono::seconds(20);
};

/// The audience page's live features on the GUI thread: the shared slide and the deck
/// download, reactions, captions with the phone's translations, and the hand-over to the quiz.
class AudienceLive : public QObject, public AudienceCaptions {
    Q_OBJECT
public:
    using TimePoint = tetherkit::Clock::TimePoint;
    using Duration = tetherkit::Clock::Duration;

    enum class DeckState { none, loading, ready, missing };

    /// What the live features need of the rest of the application. Every function may be
    /// left empty: the feature then behaves as when that facility answers nothing.
    struct Services {
        /// Finds the current presentation as a PDF and calls back (on any thread) with its
        /// file, none when there is no deck, and the deck's name.
        std::function<void(std::function<void(std::optional<std::filesystem::path>, std::string)>)> deckPDF;
        /// The presentation's slide number, count and notes; blocks (run off the GUI thread).
        std::function<tetherkit::message::SlideInfo()> currentSlideInfo;
        /// A JPEG of the screen at most 1280 wide at quality 0.6, or none; blocks.
        std::function<std::optional<std::string>()> captureScreenJPEG;
        /// Screen capture is permitted.
        std::function<bool()> canCaptureScreen;
        /// The quiz; without one its routes are not found and its commands are ignored.
        AudienceQuizPart* quiz = nullptr;
    };

    using Options = AudienceLiveOptions;

    AudienceLive(const tetherkit::Clock& clock, MainTimers& timers, ReactionStage& stage, Services services,
                 Options options = {}, QObject* parent = nullptr);
    ~AudienceLive() override;

    /// Connects the live features to the hub's way to the phones and its overlay.
    void attach(std::function<void(const tetherkit::TetherMessage&)> send, const AudienceOverlay* overlay);

    void handle(const tetherkit::AudienceCommand& command);
    std::optional<AudienceHTTPResponse> route(const AudienceHTTPRequest& request);
    /// Adds "slides", "reactions", "captions" and "quiz" to the state document.
    void addState(Json& document, const AudienceHTTPRequest& request);

    /// The current caption from the phone; "" ends captions.
    void setCaption(const std::string& text) override;

    /// The attachment header value for a deck name.
    static std::string contentDisposition(const std::string& name);
    /// One "_" per scalar below 32 or above 126, and for the double quote and the backslash.
    static std::string asciiFolded(const std::string& name);
    /// The sixteen codes accepted as a caption language.
    static const std::set<std::string>& captionLanguages();

    // Read by tests and by the overlay.
    const tetherkit::AudienceSlides& slides() const { return slides_; }
    DeckState deckState() const { return deckState_; }
    std::int64_t slideVersion() const { return slideVersion_; }
    bool reactionsOn() const { return reactionsOn_; }
    const std::vector<std::int64_t>& counts() const { return counts_; }
    std::size_t bucketCount() const { return buckets_.size(); }
    bool hasTracker() const { return static_cast<bool>(tracker_); }
    /// A slide probe or a screen capture is under way.
    bool probing() const { return ticking_ || capturing_; }
    bool pdfLoaded() const { return pdfData_ != nullptr; }
    const std::string& captionText() const { return captionText_; }

Q_SIGNALS:
    /// A deck was loaded, a slide taken or the PDF read (tests wait for these).
    void deckLoaded();
    void slideChanged();
    void pdfRead();

private:
    struct Bucket {
        double tokens;
        TimePoint at;
    };

    void deliver(const tetherkit::TetherMessage& message);
    // slides
    void setSlides(const tetherkit::AudienceSlides& value);
    void armTracker();
    void noteVisit();
    void refreshSlide();
    void applySlideInfo(const tetherkit::message::SlideInfo& info);
    void screenSlideFallback();
    void setSlideJPEG(std::string bytes);
    void slideRendered(std::int64_t number, std::optional<std::string> bytes);
    void onDeckLoaded(std::string name, int pages, std::uint64_t exportGeneration);
    void loadPDFData();
    bool downloadWanted() const;
    bool downloadOpen() const;
    Json slidesState() const;
    // reactions
    void setReactions(bool on);
    AudienceHTTPResponse postReaction(const AudienceHTTPRequest& request);
    void pushReactionCounts();
    // captions
    Json captionsState(const std::string& visitor, const AudienceHTTPRequest& request);
    void recordLanguageRequest(const std::string& lang, const std::string& key);

    const tetherkit::Clock& clock_;
    MainTimers& timers_;
    ReactionStage& stage_;
    Services services_;
    Options options_;
    std::function<void(const tetherkit::TetherMessage&)> send_;
    const AudienceOverlay* overlay_ = nullptr;

    tetherkit::AudienceSlides slides_{false, false, true};
    std::int64_t slideNumber_ = 0;
    std::int64_t slideTotal_ = 0;
    std::shared_ptr<const std::string> slideJPEG_;
    std::int64_t slideVersion_ = 0;
    bool reachedEnd_ = false;
    std::string deckName_;
    int deckPages_ = 0;
    DeckState deckState_ = DeckState::none;
    std::shared_ptr<const std::string> pdfData_;
    MainTimers::Handle tracker_;
    bool ticking_ = false;
    bool capturing_ = false;
    std::uint64_t tickCount_ = 0;
    std::optional<TimePoint> lastPageVisit_;
    std::optional<std::string> lastScreenShot_;
    std::shared_ptr<DeckRenderer> renderer_;
    bool pdfLoading_ = false;
    std::int64_t lastRendered_ = 0;
    std::uint64_t exportGeneration_ = 0;

    std::string captionText_;
    std::string captionSource_;
    std::map<std::string, std::string> translations_;
    std::set<std::string> unavailableLanguages_;
    std::unordered_map<std::string, std::pair<std::string, TimePoint>> languageRequests_;
    std::vector<std::string> sentLanguages_;
    std::optional<TimePoint> lastLanguageCheck_;

    bool reactionsOn_ = false;
    std::vector<std::int64_t> counts_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::size_t bucketsAfterPrune_ = 0;
    Bucket global_;
    bool countsPending_ = false;
    std::optional<TimePoint> lastCountsSent_;
    MainTimers::Handle countsSend_;
};

}  // namespace brindlecue
