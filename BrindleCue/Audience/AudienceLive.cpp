/*
 * Serves the live extras of the audience page: the current slide, the deck download, reactions,
 * captions and the quiz hand-off. Requests arrive through route and addState, commands through
 * handle, and messages go out through the function given to attach. Slow work such as probing the
 * presentation, capturing the screen or reading the PDF runs on a pool and posts its result back,
 * so the members are changed on the main thread. The slide tracker works only while slides are
 * shared and somebody has recently asked for the state, and a slide comes from the rendered deck
 * when possible, otherwise from a screenshot.
 */
#include "BrindleCue/Audience/AudienceLive.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <sys/stat.h>

#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Audience/AudienceOverlay.hpp"
#include "TetherKit/Protocol/AudienceReactions.hpp"
#include "TetherKit/Support/Files.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Runtime.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

namespace text = tetherkit::text;
namespace message = tetherkit::message;
using tetherkit::AudienceCommand;

namespace {

// capacity is the largest burst and refill the tokens gained per second. Under visitorRule a
// visitor can send six reactions at once, then one more every 0.4 s.
struct BucketRule {
    double capacity;
    double refill;
};
constexpr BucketRule visitorRule{6, 2.5};
constexpr BucketRule addressRule{12, 5};
constexpr BucketRule globalRule{60, 40};
constexpr std::size_t keyCharacters = 64;
constexpr std::size_t captionLimit = 400;
constexpr std::size_t sourceLimit = 16;

/// Refills by the time passed, stamps now, then takes one token when there is one.
bool charge(double& tokens, AudienceLive::TimePoint& at, AudienceLive::TimePoint now, BucketRule rule) {
    const double elapsed = std::chrono::duration<double>(now - at).count();
    // With a refill of 2.5, a bucket holding 0.5 tokens reaches 1.5 after 0.4 s and drops back to
    // 0.5 once charged. Negative elapsed time is treated as zero, so a clock that steps back takes
    // no tokens away.
    tokens = std::min(tokens + std::max(0.0, elapsed) * rule.refill, rule.capacity);
    at = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

// Returns without waiting for the work. Since it runs off the main thread, callers copy what they
// need into the closure and post the outcome back rather than touching members from the pool.
void onPool(std::function<void()> work) {
    boost::asio::post(tetherkit::Runtime::shared().executor(), std::move(work));
}

}  // namespace

// counts_ gets one slot for each allowed reaction, which is also what bounds the index in
// postReaction. The global bucket starts full.
AudienceLive::AudienceLive(const tetherkit::Clock& clock, MainTimers& timers, ReactionStage& stage, Services services,
                           Options options, QObject* parent)
    : QObject(parent),
      clock_(clock),
      timers_(timers),
      stage_(stage),
      services_(std::move(services)),
      options_(options),
      renderer_(std::make_shared<DeckRenderer>()),
      counts_(tetherkit::AudienceReactions::allowed.size(), 0),
      global_{globalRule.capacity, clock.now()} {}

AudienceLive::~AudienceLive() = default;

// The overlay is borrowed, not owned, and is read later by screenSlideFallback, which accepts a
// null pointer.
void AudienceLive::attach(std::function<void(const tetherkit::TetherMessage&)> send, const AudienceOverlay* overlay) {
    send_ = std::move(send);
    overlay_ = overlay;
}

void AudienceLive::deliver(const tetherkit::TetherMessage& message) {
    if (send_) send_(message);
}

const std::set<std::string>& AudienceLive::captionLanguages() {
    static const std::set<std::string> codes{"pt", "en", "es", "fr", "de", "it", "ja", "ko",
                                             "zh-Hans", "ru", "ar", "hi", "nl", "tr", "pl", "uk"};
    return codes;
}

// ---- entry points ----

void AudienceLive::handle(const AudienceCommand& command) {
    std::visit(
        [this](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, AudienceCommand::Slides>) {
                setSlides(payload.value);
            } else if constexpr (std::is_same_v<T, AudienceCommand::Reactions>) {
                setReactions(payload.value);
            } else if constexpr (std::is_same_v<T, AudienceCommand::Quiz>) {
                if (services_.quiz) services_.quiz->handleCommand(payload.value);
            } else if constexpr (std::is_same_v<T, AudienceCommand::CaptionTranslation>) {
                // Checking against the fixed language set keeps translations_ from growing beyond
                // the supported codes. A newer text for the same language replaces the older one.
                if (captionLanguages().contains(payload.language))
                    translations_[payload.language] = text::graphemePrefix(payload.text, captionLimit);
            } else if constexpr (std::is_same_v<T, AudienceCommand::TranslationInfo>) {
                captionSource_ = text::graphemePrefix(payload.source, sourceLimit);
                unavailableLanguages_ = std::set<std::string>(payload.unavailable.begin(), payload.unavailable.end());
            }
        },
        command.payload());
}

// An empty result means the path is not handled here, and the hub turns it into a 404. A known
// path with the wrong method is answered with 405 instead, as with a GET on /react.
std::optional<AudienceHTTPResponse> AudienceLive::route(const AudienceHTTPRequest& request) {
    const auto& method = request.method;
    const auto& path = request.path;
    if (method == "GET" && path == "/slide.jpg") {
        if (slides_.share && slideJPEG_) return AudienceHTTPResponse(200, "image/jpeg", slideJPEG_);
        return refusalAnswer(404, "none");
    }
    if (method == "GET" && path == "/slides.pdf") {
        if (!downloadOpen()) return refusalAnswer(404, "none");
        return AudienceHTTPResponse(200, "application/pdf", pdfData_,
                                    {{"Content-Disposition", contentDisposition(deckName_.empty() ? "slides" : deckName_)}});
    }
    if (method == "POST" && path == "/react") return postReaction(request);
    const bool quizPath = path == "/quiz/join" || path == "/quiz/answer";
    if (method == "POST" && quizPath) {
        if (!services_.quiz) return std::nullopt;  // no quiz built in: not found
        return services_.quiz->handleRequest(request);
    }
    if (path == "/slide.jpg" || path == "/slides.pdf" || path == "/react" || quizPath)
        return refusalAnswer(405, "method");
    return std::nullopt;
}

void AudienceLive::addState(Json& document, const AudienceHTTPRequest& request) {
    const auto& visitor = request.queryValue("v");
    // Noting the visit is what keeps the slide tracker working. Any refresh it starts finishes
    // later, so this document still describes the present slide and a following request sees the
    // new one.
    noteVisit();
    document["slides"] = slidesState();
    document["reactions"] = reactionsOn_;
    document["captions"] = captionsState(visitor, request);
    std::optional<Json> quiz = services_.quiz ? services_.quiz->stateJSON(visitor) : std::nullopt;
    document["quiz"] = quiz ? std::move(*quiz) : Json(nullptr);
}

// ---- slides ----

bool AudienceLive::downloadWanted() const {
    // With downloadAtEnd alone, the file is offered once the last slide has been seen while
    // sharing is on. The download flag offers it from the start, whether or not slides are shared.
    return slides_.download || (slides_.downloadAtEnd && slides_.share && reachedEnd_);
}

bool AudienceLive::downloadOpen() const { return pdfData_ && downloadWanted(); }

Json AudienceLive::slidesState() const {
    if (!slides_.share && !slides_.download) return nullptr;
    return Json{{"on", slides_.share},
                {"n", slideNumber_},
                {"total", slideTotal_},
                {"v", slides_.share && slideJPEG_ ? slideVersion_ : 0},
                {"download", downloadOpen()},
                {"name", deckName_}};
}

void AudienceLive::setSlides(const tetherkit::AudienceSlides& value) {
    const bool wasOn = slides_.share || slides_.download;
    slides_ = value;
    // Ending the sharing forgets that the last slide was reached, so a later session has to reach
    // it again before downloadAtEnd takes effect.
    if (!value.share) reachedEnd_ = false;
    if (value.share || value.download) {
        // The deck is requested when the feature goes from off to on, or when no deck was found
        // before. Changing options while a deck is loading or ready keeps that deck.
        if (!wasOn || deckState_ == DeckState::none || deckState_ == DeckState::missing) {
            deckState_ = DeckState::loading;
            const auto generation = ++exportGeneration_;
            if (services_.deckPDF) {
                // The closure shares ownership of the renderer, so it can load the PDF without
                // reaching into this object. A missing path gives zero pages, which onDeckLoaded
                // treats as no deck.
                services_.deckPDF([main = MainReceiver(this), renderer = renderer_, generation](
                                      std::optional<std::filesystem::path> pdf, std::string name) {
                    const int pages = pdf ? renderer->load(*pdf) : 0;
                    main.post([name = std::move(name), pages, generation](AudienceLive& live) {
                        live.onDeckLoaded(name, pages, generation);
                    });
                });
            } else {
                onDeckLoaded("", 0, generation);
            }
        }
        if (value.share) {
            if (!tracker_) armTracker();
            refreshSlide();
            loadPDFData();
            return;
        }
    }
    // Reached when sharing is off, so there is no slide to follow. A download may still be wanted
    // on its own, hence the call to loadPDFData.
    tracker_.cancel();
    loadPDFData();
}

void AudienceLive::armTracker() {
    tracker_ = timers_.after(options_.trackerInterval, [this] {
        // Each firing arms the next before refreshing, so the tracker goes on until setSlides
        // cancels it.
        armTracker();
        refreshSlide();
    });
}

void AudienceLive::onDeckLoaded(std::string name, int pages, std::uint64_t exportGeneration) {
    (void)exportGeneration;
    deckName_ = std::move(name);
    deckPages_ = pages;
    deckState_ = pages > 0 ? DeckState::ready : DeckState::missing;
    // loadPDFData returns early while bytes are held, so the old ones must go before it is called
    // for the new deck.
    pdfData_.reset();
    // A wanted download needs the file itself, so its absence is always reported. Sharing alone
    // can fall back to screenshots, so that notice is sent only when the screen cannot be
    // captured.
    if (pages == 0) {
        if (slides_.download) {
            deliver(message::Notice{"Não encontrei a apresentação para a plateia baixar. No Mac, escolha o arquivo em "
                                    "“Escolher apresentação…”."});
        } else if (slides_.share && !(services_.canCaptureScreen && services_.canCaptureScreen())) {
            deliver(message::Notice{"Para mostrar o slide à plateia, escolha a apresentação no Mac (“Escolher "
                                    "apresentação…”) ou permita a Gravação de Tela."});
        }
    }
    // Slide numbers start at 1, so 0 matches none and the refresh below renders the current slide
    // even if its number has not changed.
    lastRendered_ = 0;
    loadPDFData();
    refreshSlide();
    Q_EMIT deckLoaded();
}

void AudienceLive::noteVisit() {
    const auto now = clock_.now();
    // After a lull the tracker has been skipping its work, so the first visitor back triggers a
    // refresh at once instead of waiting for the next tick.
    const bool quiet = !lastPageVisit_ || now - *lastPageVisit_ > options_.visitFresh;
    lastPageVisit_ = now;
    if (quiet && slides_.share) refreshSlide();
}

void AudienceLive::refreshSlide() {
    // ticking_ allows one probe at a time, so a slow one does not pile up work on the pool. It is
    // cleared when the result reaches applySlideInfo.
    if (!slides_.share || ticking_) return;
    if (!lastPageVisit_ || clock_.now() - *lastPageVisit_ >= options_.visitRecent) return;
    ticking_ = true;
    tickCount_ += 1;
    onPool([main = MainReceiver(this), probe = services_.currentSlideInfo] {
        auto info = probe ? probe() : message::SlideInfo{0, 0, ""};
        main.post([info](AudienceLive& live) { live.applySlideInfo(info); });
    });
}

void AudienceLive::applySlideInfo(const message::SlideInfo& info) {
    // Cleared before any return below; if it stayed set, refreshSlide would refuse all later
    // ticks.
    ticking_ = false;
    if (!slides_.share) return;
    slideNumber_ = info.number;
    slideTotal_ = info.total;
    const auto number = info.number;
    if (number > 0) {
        // Reaching the last slide can open the download through downloadAtEnd, so the PDF is read
        // now. reachedEnd_ stays set if the presenter goes back.
        if (info.total > 0 && number >= info.total && !reachedEnd_) {
            reachedEnd_ = true;
            loadPDFData();
        }
        // Slide 3 is page index 2 for the renderer. A slide beyond the deck's pages, say 12 in a
        // ten-page PDF, goes on to the screenshot path instead.
        if (deckState_ == DeckState::ready && deckPages_ >= number) {
            if (number == lastRendered_ && slideJPEG_) return;
            lastRendered_ = number;
            renderer_->render(static_cast<int>(number - 1), 1280,
                              [main = MainReceiver(this), number](std::optional<std::string> bytes) {
                                  main.post([number, bytes = std::move(bytes)](AudienceLive& live) mutable {
                                      live.slideRendered(number, std::move(bytes));
                                  });
                              });
            return;
        }
        // While the deck is loading the slide is left alone, as a rendered page may soon be
        // available.
        if (deckState_ == DeckState::loading) return;
    } else if (deckState_ == DeckState::loading) {
        return;
    }
    if (tickCount_ % 2 == 1) return;  // the screen at most every other tick
    screenSlideFallback();
}

void AudienceLive::slideRendered(std::int64_t number, std::optional<std::string> bytes) {
    // The presenter may have moved on during rendering. If slide 4 was requested after slide 3, a
    // late picture of slide 3 no longer matches lastRendered_ and is dropped.
    if (!bytes || lastRendered_ != number) return;
    slideJPEG_ = std::make_shared<const std::string>(std::move(*bytes));
    slideVersion_ += 1;
    Q_EMIT slideChanged();
}

void AudienceLive::screenSlideFallback() {
    if (!services_.canCaptureScreen || !services_.canCaptureScreen()) return;
    // No capture is taken while reaction bubbles, a quiz or the audience overlay are up, which
    // keeps them out of the picture sent as the slide.
    if (!stage_.bubbles().empty()) return;
    if (services_.quiz && !services_.quiz->isIdle()) return;
    if (overlay_ && overlay_->model().isShowingAnything()) return;
    // Resetting the number makes slideRendered drop a page still being rendered, so it cannot
    // replace the screenshot, and lets the same slide be rendered again later.
    lastRendered_ = 0;
    capturing_ = true;
    onPool([main = MainReceiver(this), capture = services_.captureScreenJPEG] {
        auto jpeg = capture ? capture() : std::nullopt;
        main.post([jpeg = std::move(jpeg)](AudienceLive& live) mutable {
            live.capturing_ = false;
            if (jpeg) live.setSlideJPEG(std::move(*jpeg));
        });
    });
}

void AudienceLive::setSlideJPEG(std::string bytes) {
    // A screenshot identical to the previous one returns here, so the version does not rise for an
    // unchanged screen.
    if (!slides_.share || (lastScreenShot_ && *lastScreenShot_ == bytes)) return;
    lastScreenShot_ = bytes;
    slideJPEG_ = std::make_shared<const std::string>(std::move(bytes));
    slideVersion_ += 1;
    Q_EMIT slideChanged();
}

void AudienceLive::loadPDFData() {
    if (!downloadWanted()) return;
    // Several callers ask for the bytes whenever conditions change, and these checks make repeated
    // calls harmless: one read at a time, none once the bytes are held, and none before the deck
    // is ready.
    if (pdfData_ || pdfLoading_ || deckState_ != DeckState::ready) return;
    auto url = renderer_->url();
    if (!url) return;
    pdfLoading_ = true;
    onPool([main = MainReceiver(this), path = *url, limit = options_.pdfSizeLimit] {
        // Read into memory rather than mapped: a deck truncated while mapped would crash the
        // process in the middle of a response.
        std::shared_ptr<const std::string> data;
        struct stat info {};
        // The size is checked before reading to avoid loading a huge file, and again on the bytes
        // read, because the file can change in between.
        if (::stat(path.c_str(), &info) == 0 && info.st_size >= 1 && static_cast<std::uint64_t>(info.st_size) <= limit) {
            try {
                if (auto bytes = tetherkit::files::read(path); bytes && !bytes->empty() && bytes->size() <= limit)
                    data = std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            } catch (const std::exception&) {
            }
        }
        // A failed or oversized read posts a null pointer, which keeps the download closed.
        // Clearing pdfLoading_ lets a later call try again.
        main.post([data](AudienceLive& live) {
            live.pdfLoading_ = false;
            live.pdfData_ = data;
            Q_EMIT live.pdfRead();
        });
    });
}

std::string AudienceLive::asciiFolded(const std::string& name) {
    std::string out;
    for (char32_t c : text::codePoints(name)) {
        // Works by code point, so "é" becomes one underscore although it takes two bytes.
        // Replacing quotes, backslashes and control characters keeps the name from ending the
        // quoted header value or starting a new line.
        if (c < 32 || c >= 127 || c == U'"' || c == U'\\') out += '_';
        else out += static_cast<char>(c);
    }
    return out;
}

std::string AudienceLive::contentDisposition(const std::string& input) {
    std::string name = input;
    std::replace(name.begin(), name.end(), '/', '-');
    std::string encoded;
    static constexpr char digits[] = "0123456789ABCDEF";
    // Encodes the UTF-8 bytes one by one: "é" becomes %C3%A9, and the dot before the extension
    // becomes %2E. The unsigned type matters, since a negative char would give a negative index
    // into digits.
    for (unsigned char c : name + ".pdf") {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0xF];
        }
    }
    // A deck named "Aula/1" yields the plain name "Aula-1.pdf" and the encoded name
    // "Aula%2D1%2Epdf". Clients that understand filename* get the accents back, and others use the
    // folded name.
    return "attachment; filename=\"" + asciiFolded(name) + ".pdf\"; filename*=UTF-8''" + encoded;
}

// ---- reactions ----

void AudienceLive::setReactions(bool on) {
    reactionsOn_ = on;
    if (!on) return;
    // Switching on starts from zero, even if reactions were already on, and the zeros are sent so
    // the phones drop their old totals.
    counts_.assign(tetherkit::AudienceReactions::allowed.size(), 0);
    deliver(message::ReactionCounts{counts_});
}

AudienceHTTPResponse AudienceLive::postReaction(const AudienceHTTPRequest& request) {
    if (!reactionsOn_) return refusalAnswer(409, "closed");
    auto body = parseJSONObject(request.body);
    if (!body) return refusalAnswer(400, "bad");
    auto r = body->find("r");
    if (r == body->end()) return refusalAnswer(400, "bad");
    std::int64_t index = 0;
    try {
        index = tetherkit::json::integer<std::int64_t>(*r);
    } catch (const tetherkit::json::DecodeError&) {
        return refusalAnswer(400, "bad");
    }
    if (index < 0 || index >= static_cast<std::int64_t>(counts_.size())) return refusalAnswer(400, "bad");
    auto v = body->find("v");
    const std::string visitor = v != body->end() && v->is_string()
                                    ? text::graphemePrefix(v->get_ref<const std::string&>(), keyCharacters)
                                    : std::string();
    const auto now = clock_.now();

    auto chargeKeyed = [&](const std::string& key, BucketRule rule) {
        // A new key starts with a full bucket. The "v:" and "ip:" prefixes keep a visitor id that
        // looks like an address out of that address's bucket, and visitors without an id share the
        // bucket "v:".
        auto [entry, inserted] = buckets_.try_emplace(key, Bucket{rule.capacity, now});
        return charge(entry->second.tokens, entry->second.at, now, rule);
    };
    // The order matters: a visitor refused by the first bucket costs the address nothing, while
    // one refused by the address has already spent a visitor token.
    bool admitted = chargeKeyed("v:" + visitor, visitorRule) && chargeKeyed("ip:" + request.remoteIP, addressRule);
    if (admitted) {
        Bucket trial = global_;
        admitted = charge(trial.tokens, trial.at, now, globalRule);
        if (admitted) global_ = trial;  // a refusal leaves the global bucket as it was
    }
    // Pruned on every charge once the table has doubled since the last prune, admitted or not,
    // so a flood of new visitor ids cannot grow it without bound. A bucket idle that long is full
    // again, so dropping it changes no answer.
    if (buckets_.size() > std::max(options_.bucketTableMinimum, 2 * bucketsAfterPrune_)) {
        std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.at >= options_.bucketIdle; });
        bucketsAfterPrune_ = buckets_.size();
    }
    if (!admitted) return refusalAnswer(429, "rate");

    counts_[static_cast<std::size_t>(index)] += 1;
    stage_.show(static_cast<int>(index));
    pushReactionCounts();
    return okAnswer();
}

void AudienceLive::pushReactionCounts() {
    const auto now = clock_.now();
    const auto elapsed = lastCountsSent_ ? now - *lastCountsSent_ : options_.countsInterval;
    if (elapsed >= options_.countsInterval) {
        lastCountsSent_ = now;
        deliver(message::ReactionCounts{counts_});
        return;
    }
    // A send already queued reads counts_ when it fires, so this reaction is included without
    // another timer.
    if (countsPending_) return;
    countsPending_ = true;
    countsSend_ = timers_.after(options_.countsInterval - elapsed, [this] {
        countsPending_ = false;
        lastCountsSent_ = clock_.now();
        deliver(message::ReactionCounts{counts_});
    });
}

// ---- captions ----

void AudienceLive::setCaption(const std::string& captionText) {
    captionText_ = text::graphemePrefix(captionText, captionLimit);
    // An empty caption ends the captions: translations and language requests are dropped, and an
    // empty list is sent if languages had been requested earlier.
    if (!captionText_.empty()) return;
    translations_.clear();
    languageRequests_.clear();
    if (!sentLanguages_.empty()) {
        sentLanguages_.clear();
        deliver(message::CaptionLanguages{{}});
    }
}

Json AudienceLive::captionsState(const std::string& visitor, const AudienceHTTPRequest& request) {
    if (captionText_.empty()) return nullptr;
    Json captions{{"text", captionText_}, {"src", captionSource_}};
    const auto& lang = request.queryValue("lang");
    if (captionLanguages().contains(lang)) {
        // The visitor id separates people behind one address; without an id, they count together
        // as a single requester.
        recordLanguageRequest(lang, visitor.empty() ? request.remoteIP : text::graphemePrefix(visitor, keyCharacters));
        if (auto found = translations_.find(lang); found != translations_.end()) captions["tr"] = found->second;
        if (unavailableLanguages_.contains(lang)) captions["unavailable"] = true;
    }
    return captions;
}

void AudienceLive::recordLanguageRequest(const std::string& lang, const std::string& key) {
    const auto now = clock_.now();
    // Each requester has one entry, so changing language moves their vote instead of adding a
    // second.
    languageRequests_[key] = {lang, now};
    // Requests are recorded every time, but the tally below runs at most once per interval,
    // however many pages are polling.
    if (lastLanguageCheck_ && now - *lastLanguageCheck_ <= options_.languageCheckInterval) return;
    lastLanguageCheck_ = now;
    std::erase_if(languageRequests_, [&](const auto& entry) { return now - entry.second.second >= options_.languageRecent; });
    std::map<std::string, int> tally;
    for (const auto& [requester, request] : languageRequests_) {
        const auto& wanted = request.first;
        if (!wanted.empty() && captionSource_.starts_with(wanted)) continue;  // the talk's own language
        tally[wanted] += 1;
    }
    std::vector<std::pair<std::string, int>> ranked(tally.begin(), tally.end());
    // The map lists codes alphabetically and the sort is stable, so ties go to the earlier code.
    // With de 2, en 5, es 2, fr 2, the three chosen are en, de and es.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) chosen.push_back(ranked[i].first);
    // Sorting by code makes the comparison ignore rank, so two languages swapping places do not
    // cause a new message.
    std::sort(chosen.begin(), chosen.end());
    if (chosen == sentLanguages_) return;
    sentLanguages_ = chosen;
    deliver(message::CaptionLanguages{chosen});
}

}  // namespace brindlecue
