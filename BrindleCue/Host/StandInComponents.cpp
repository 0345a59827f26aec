/*
 * Implements the host's component interfaces with nothing behind them, so a caller gets an object
 * it can use rather than a null pointer. Commands are ignored, and questions get an empty, zero or
 * null answer at once. Where a callback is used, it runs inside the call, before the method
 * returns; no thread, timer or queue is involved. standInComponents gathers the objects into a
 * HostComponents, while the audience address source is made apart, by its own function.
 */
#include "BrindleCue/Host/StandInComponents.hpp"

#include <mutex>

namespace brindlecue {
namespace {

using tetherkit::TetherMessage;
namespace message = tetherkit::message;

class StandInInput final : public InputInjection {
public:
    void handle(const TetherMessage&) override {}
    std::vector<tetherkit::AppEntry> installedApps() override { return {}; }
};

class StandInScreen final : public ScreenStreaming {
public:
    void handle(const tetherkit::ScreenRequest&, Reply) override {}
    void stop() override {}
    // The latest call wins, even when its deadline is earlier than the stored one, because the two
    // are not compared. The lock lets callers on different threads set it without a data race.
    void setBoostUntil(tetherkit::Clock::TimePoint deadline) override {
        std::scoped_lock lock(lock_);
        boostUntil_ = deadline;
    }

private:
    std::mutex lock_;
    tetherkit::Clock::TimePoint boostUntil_{};
};

class StandInCamera final : public CameraStreaming {
public:
    void handle(const tetherkit::ScreenRequest&, Reply) override {}
};

class StandInAnnotations final : public AnnotationDrawing {
public:
    void handle(const tetherkit::AnnotationCommand&) override {}
};

// Nothing is ever drawn, so the recording stays empty.
class StandInRecorder final : public AnnotationRecording {
public:
    void capture() override {}
    // A quiet request gets no answer at all; any other gets one notice, in Portuguese, that there
    // are no drawings to save yet and that the user should draw on a slide and try again.
    void requestExport(bool quiet, Reply reply) override {
        if (!quiet) reply(message::Notice{"Ainda não há desenhos para salvar. Desenhe num slide e tente de novo."});
    }
};

class StandInMagnifier final : public Magnifying {
public:
    void update(double, double, double) override {}
    void hide() override {}
};

class StandInPhoneCamera final : public PhoneCameraDisplay {
public:
    void show(const tetherkit::Bytes&, std::int64_t) override {}
    void hide() override {}
};

class StandInCaptions final : public CaptionDisplay {
public:
    void show(const std::string&) override {}
    void hide() override {}
};

class StandInWaitingScreen final : public WaitingDisplay {
public:
    void show(const std::string&, double, bool) override {}
    void close() override {}
};

// As when the audience server cannot start: the phone learns there is no audience address.
class StandInAudience final : public AudienceFeatures {
public:
    // Must come before start, which looks at send_ only once per call: a function set later is not
    // told about the address until start runs again.
    void setSend(BroadcastFunction send) override { send_ = std::move(send); }
    void start() override {
        if (send_) send_(message::AudienceInfo{""});
    }
    void handle(const tetherkit::AudienceCommand&) override {}

private:
    BroadcastFunction send_;
};

class NoAudienceAddress final : public AudienceAddressSource {
public:
    void start() override {}
    std::string address() override { return {}; }
};

class StandInAudienceCaptions final : public AudienceCaptions {
public:
    void setCaption(const std::string&) override {}
};

class StandInScriptDecoder final : public ScriptDecoding {
public:
    // Null for every input, valid or not, so the caller has to test the result before using it.
    std::shared_ptr<const RemoteScripts> decode(tetherkit::ByteView) const override { return nullptr; }
};

class StandInScripts final : public ScriptsStore {
public:
    void mergeRemote(std::shared_ptr<const RemoteScripts>) override {}
    std::optional<tetherkit::Bytes> importFromKeynote() override { return std::nullopt; }
    // The text of an empty JSON list rather than zero bytes, which would not parse as JSON. The
    // characters are copied into a Bytes that the caller owns.
    tetherkit::Bytes snapshotData() const override {
        auto empty = tetherkit::asBytes("[]");
        return tetherkit::Bytes(empty.begin(), empty.end());
    }
    void setOnLocalChange(std::function<void(tetherkit::Bytes)>) override {}
};

// No presentation file chosen and no presentation application answering.
class StandInDeck final : public PresentationChoice {
public:
    std::optional<std::string> chosenPath() const override { return std::nullopt; }
    void choose() override {}
    void clear() override {}
    void setOnChange(std::function<void()>) override {}
    void startPresentation(Reply) override {}
    // Answers with a single DeckBegin holding an empty string and 0, so the requester is not left
    // waiting. startPresentation, by contrast, drops its Reply without calling it.
    void sendDeck(Reply reply) override { reply(message::DeckBegin{"", 0}); }
};

class StandInProbes final : public SlideProbes {
public:
    message::SlideInfo currentSlideInfo() override { return {0, 0, ""}; }
    // No value means that the state is unknown, which is not the same answer as false.
    std::optional<bool> presentationPlayingState() override { return std::nullopt; }
    std::vector<std::string> wakeMACAddresses() override { return {}; }
};

class StandInFiles final : public FileReceiving {
public:
    void handle(const TetherMessage&, Reply) override {}
};

class StandInFocus final : public FocusMode {
public:
    void setEnabled(bool) override {}
    bool isInstalled() override { return false; }
    // Reports failure before install returns, in line with isInstalled staying false. The
    // completion must hold a callable, since calling an empty std::function throws
    // std::bad_function_call.
    void install(std::function<void(bool)> completion) override { completion(false); }
};

class StandInUpdates final : public UpdateChecking {
public:
    // The check is over by the time this returns: done has already run, and available still gives
    // no offer.
    void check(std::function<void()> done) override { done(); }
    std::optional<Available> available() const override { return std::nullopt; }
    void openOffer() override {}
};

class StandInSettings final : public SettingsWindow {
public:
    void open() override {}
};

}  // namespace

std::shared_ptr<AudienceAddressSource> standInAudienceAddress() { return std::make_shared<NoAudienceAddress>(); }

// Each call builds new objects, so two results share no state, such as the send function kept by
// the audience component.
HostComponents standInComponents() {
    HostComponents c;
    c.input = std::make_shared<StandInInput>();
    c.screen = std::make_shared<StandInScreen>();
    c.camera = std::make_shared<StandInCamera>();
    c.annotations = std::make_shared<StandInAnnotations>();
    c.recorder = std::make_shared<StandInRecorder>();
    c.magnifier = std::make_shared<StandInMagnifier>();
    c.phoneCamera = std::make_shared<StandInPhoneCamera>();
    c.captions = std::make_shared<StandInCaptions>();
    c.waitingScreen = std::make_shared<StandInWaitingScreen>();
    c.audience = std::make_shared<StandInAudience>();
    c.audienceCaptions = std::make_shared<StandInAudienceCaptions>();
    c.scriptDecoder = std::make_shared<StandInScriptDecoder>();
    c.scripts = std::make_shared<StandInScripts>();
    c.deck = std::make_shared<StandInDeck>();
    c.probes = std::make_shared<StandInProbes>();
    c.files = std::make_shared<StandInFiles>();
    c.focus = std::make_shared<StandInFocus>();
    c.updates = std::make_shared<StandInUpdates>();
    c.settings = std::make_shared<StandInSettings>();
    return c;
}

}  // namespace brindlecue
