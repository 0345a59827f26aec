#pragma once

// Components for the host model's tests: each records, in one shared journal, every call it
// gets ("screen.stop", "input.handle key", ...) with the thread it came on, and answers what
// the test sets.

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/HostName.hpp"
#include "BrindleCue/Platform/UserDefaults.hpp"

namespace brindlecue::testing {

/// Every call to a fake, in order.
class Journal {
public:
    // onMain tells whether the call came on the thread the QCoreApplication lives in. It is false
    // when there is no application object.
    struct Entry {
        std::string call;
        bool onMain = false;
    };

    void add(std::string call) {
        // Worked out before the lock is taken, because it concerns the calling thread and needs
        // none of the shared state.
        const bool main = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
        std::scoped_lock lock(mutex_);
        entries_.push_back({std::move(call), main});
    }
    // Returns a copy, so a test can walk through it while other threads go on adding.
    std::vector<Entry> entries() const {
        std::scoped_lock lock(mutex_);
        return entries_;
    }
    // Goes through entries() and takes no lock of its own; locking here as well would deadlock, as
    // the mutex is not recursive.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& e : entries()) out.push_back(e.call);
        return out;
    }
    // Lets a test drop the calls of its set-up and compare only what follows.
    void clear() {
        std::scoped_lock lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

using Journalled = std::shared_ptr<Journal>;

inline std::string kindName(const tetherkit::TetherMessage& m) { return std::string(tetherkit::caseName(m.kind())); }

struct FakeInput final : InputInjection {
    explicit FakeInput(Journalled j) : journal(std::move(j)) {}
    void handle(const tetherkit::TetherMessage& m) override { journal->add("input.handle " + kindName(m)); }
    std::vector<tetherkit::AppEntry> installedApps() override {
        journal->add("input.installedApps");
        return apps;
    }
    void phoneDisconnected() override { journal->add("input.phoneDisconnected"); }
    Journalled journal;
    // What installedApps() answers; empty until the test fills it.
    std::vector<tetherkit::AppEntry> apps;
};

// Keeps two layers of state: the system values, which a test sets, and the values last seen, which
// the host reads. After systemTrusted = true, trusted() still answers false until refresh() copies
// the value over. A test can so check that the host refreshes before it relies on an answer.
struct FakePermissions final : AccessPermissions {
    explicit FakePermissions(Journalled j) : journal(std::move(j)) {}
    void refresh() override {
        journal->add("permissions.refresh");
        trustedNow = systemTrusted.load();
        captureNow = systemCapture.load();
    }
    bool trusted() const override { return trustedNow; }
    bool canCaptureScreen() const override { return captureNow; }
    void resetPrivacyPermission(std::string_view service) override {
        journal->add("permissions.reset " + std::string(service));
    }
    void requestAccessibility() override { journal->add("permissions.requestAccessibility"); }
    void requestScreenRecording() override { journal->add("permissions.requestScreenRecording"); }
    Journalled journal;
    // Atomic, so a test can change them while another thread refreshes or reads.
    std::atomic<bool> systemTrusted{false}, systemCapture{false};
    std::atomic<bool> trustedNow{false}, captureNow{false};
};

struct FakeScreen final : ScreenStreaming {
    explicit FakeScreen(Journalled j) : journal(std::move(j)) {}
    void handle(const tetherkit::ScreenRequest&, Reply) override { journal->add("screen.handle"); }
    void stop() override { journal->add("screen.stop"); }
    void setBoostUntil(tetherkit::Clock::TimePoint deadline) override {
        // The entry is made before the deadline is stored, so seeing "screen.boost" in the journal
        // does not yet prove that boostUntil has its new value.
        journal->add("screen.boost");
        std::scoped_lock lock(mutex);
        boostUntil = deadline;
    }
    Journalled journal;
    // Guards boostUntil only. A test that reads the deadline while the host may still set it has
    // to hold this too.
    std::mutex mutex;
    std::optional<tetherkit::Clock::TimePoint> boostUntil;
};

struct FakeCamera final : CameraStreaming {
    explicit FakeCamera(Journalled j) : journal(std::move(j)) {}
    void handle(const tetherkit::ScreenRequest&, Reply) override { journal->add("camera.handle"); }
    Journalled journal;
};

struct FakeAnnotations final : AnnotationDrawing {
    explicit FakeAnnotations(Journalled j) : journal(std::move(j)) {}
    void handle(const tetherkit::AnnotationCommand& c) override {
        // Only Close gets an entry of its own; all other commands read "annotations.handle".
        journal->add(c.is<tetherkit::AnnotationCommand::Close>() ? "annotations.close" : "annotations.handle");
    }
    Journalled journal;
};

struct FakeRecorder final : AnnotationRecording {
    explicit FakeRecorder(Journalled j) : journal(std::move(j)) {}
    void capture() override { journal->add("recorder.capture"); }
    // The reply is dropped, so a requested export gets no answer from this fake.
    void requestExport(bool quiet, Reply) override {
        journal->add(quiet ? "recorder.export quiet" : "recorder.export");
    }
    Journalled journal;
};

struct FakeMagnifier final : Magnifying {
    explicit FakeMagnifier(Journalled j) : journal(std::move(j)) {}
    void update(double, double, double) override { journal->add("magnifier.update"); }
    void hide() override { journal->add("magnifier.hide"); }
    Journalled journal;
};

struct FakePhoneCamera final : PhoneCameraDisplay {
    explicit FakePhoneCamera(Journalled j) : journal(std::move(j)) {}
    void show(const tetherkit::Bytes&, std::int64_t) override { journal->add("phoneCamera.show"); }
    void hide() override { journal->add("phoneCamera.hide"); }
    Journalled journal;
};

struct FakeCaptions final : CaptionDisplay {
    explicit FakeCaptions(Journalled j) : journal(std::move(j)) {}
    void show(const std::string& text) override { journal->add("captions.show " + text); }
    void hide() override { journal->add("captions.hide"); }
    Journalled journal;
};

struct FakeWaitingScreen final : WaitingDisplay {
    explicit FakeWaitingScreen(Journalled j) : journal(std::move(j)) {}
    // Only the title reaches the journal; the number and the flag cannot be checked through it.
    void show(const std::string& title, double, bool) override { journal->add("waiting.show " + title); }
    void close() override { journal->add("waiting.close"); }
    Journalled journal;
};

struct FakeBlackout final : ScreenCovering {
    explicit FakeBlackout(Journalled j) : journal(std::move(j)) {}
    void setEnabled(bool on) override { journal->add(on ? "blackout.on" : "blackout.off"); }
    Journalled journal;
};

struct FakeAudience final : AudienceFeatures {
    explicit FakeAudience(Journalled j) : journal(std::move(j)) {}
    void setSend(BroadcastFunction s) override {
        journal->add("audience.setSend");
        // Kept so that a test can call send itself and act as the audience side. It is empty until
        // the host has called setSend, and calling it before then throws.
        send = std::move(s);
    }
    void start() override { journal->add("audience.start"); }
    void handle(const tetherkit::AudienceCommand&) override { journal->add("audience.handle"); }
    Journalled journal;
    BroadcastFunction send;
};

struct FakeAudienceCaptions final : AudienceCaptions {
    explicit FakeAudienceCaptions(Journalled j) : journal(std::move(j)) {}
    void setCaption(const std::string& text) override { journal->add("audienceCaptions.set " + text); }
    Journalled journal;
};

struct FakePresenters final : PresenterRoll {
    explicit FakePresenters(Journalled j) : journal(std::move(j)) {}
    void setSend(BroadcastFunction s) override {
        journal->add("presenters.setSend");
        send = std::move(s);
    }
    // Records the name alone, so entries for the same name look alike whatever the flag was.
    void note(const std::string& name, bool) override { journal->add("presenters.note " + name); }
    Journalled journal;
    BroadcastFunction send;
};

// Carries the decoded text along unchanged, so that the merge entry in the journal shows which
// scripts arrived.
struct FakeDecodedScripts final : RemoteScripts {
    std::string text;
};

struct FakeScriptDecoder final : ScriptDecoding {
    explicit FakeScriptDecoder(Journalled j) : journal(std::move(j)) {}
    // "[...]" decodes; anything else does not.
    std::shared_ptr<const RemoteScripts> decode(tetherkit::ByteView json) const override {
        journal->add("scripts.decode");
        auto text = tetherkit::toString(json);
        // The empty check comes first, because front() on an empty string is undefined. "[1]"
        // gives an object with the text "[1]"; "{}" and empty input give null, the answer for data
        // that cannot be decoded.
        if (text.empty() || text.front() != '[') return nullptr;
        auto decoded = std::make_shared<FakeDecodedScripts>();
        decoded->text = text;
        return decoded;
    }
    Journalled journal;
};

struct FakeScripts final : ScriptsStore {
    explicit FakeScripts(Journalled j) : journal(std::move(j)) {}
    void mergeRemote(std::shared_ptr<const RemoteScripts> s) override {
        // The cast is unchecked: the argument must be non-null and come from FakeScriptDecoder.
        // Decoding "[1]" and merging the result leaves "scripts.decode" and then "scripts.merge
        // [1]" in the journal.
        journal->add("scripts.merge " + static_cast<const FakeDecodedScripts&>(*s).text);
    }
    std::optional<tetherkit::Bytes> importFromKeynote() override {
        journal->add("scripts.import");
        // Stays nullopt, an import that yields nothing, until the test sets it.
        return imported;
    }
    tetherkit::Bytes snapshotData() const override {
        auto b = tetherkit::asBytes(snapshot);
        return {b.begin(), b.end()};
    }
    void setOnLocalChange(std::function<void(tetherkit::Bytes)> cb) override {
        journal->add("scripts.setOnLocalChange");
        // Stored so that a test can call it with new bytes, as if the scripts had been edited on
        // this computer.
        onLocalChange = std::move(cb);
    }
    Journalled journal;
    std::optional<tetherkit::Bytes> imported;
    // The default starts with '[', so FakeScriptDecoder accepts this snapshot as it stands.
    std::string snapshot = "[]";
    std::function<void(tetherkit::Bytes)> onLocalChange;
};

struct FakeDeck final : PresentationChoice {
    explicit FakeDeck(Journalled j) : journal(std::move(j)) {}
    std::optional<std::string> chosenPath() const override { return path; }
    void choose() override { journal->add("deck.choose"); }
    void clear() override {
        journal->add("deck.clear");
        // The path goes before the callback runs, so a listener that asks chosenPath() from inside
        // onChange already gets none. Setting path directly from a test calls no listener.
        path.reset();
        if (onChange) onChange();
    }
    void setOnChange(std::function<void()> cb) override { onChange = std::move(cb); }
    void startPresentation(Reply) override { journal->add("deck.start"); }
    void sendDeck(Reply) override { journal->add("deck.send"); }
    Journalled journal;
    std::optional<std::string> path;
    std::function<void()> onChange;
};

struct FakeProbes final : SlideProbes {
    explicit FakeProbes(Journalled j) : journal(std::move(j)) {}
    tetherkit::message::SlideInfo currentSlideInfo() override {
        journal->add("probes.slideInfo");
        return slide;
    }
    // Leaves no journal entry, so repeated polling does not disturb a comparison of calls. nullopt
    // means that the state is not known.
    std::optional<bool> presentationPlayingState() override { return playing; }
    std::vector<std::string> wakeMACAddresses() override { return macs; }
    Journalled journal;
    tetherkit::message::SlideInfo slide{0, 0, ""};
    std::optional<bool> playing;
    std::vector<std::string> macs{"a4:83:e7:00:11:22"};
};

// Has no journal, so reads of the front application leave no trace, and Fakes builds it without an
// argument.
struct FakeFrontApp final : FrontApplication {
    std::optional<std::string> frontmostID() override { return front; }
    std::optional<std::string> front;
};

struct FakeFiles final : FileReceiving {
    explicit FakeFiles(Journalled j) : journal(std::move(j)) {}
    void handle(const tetherkit::TetherMessage& m, Reply) override { journal->add("files.handle " + kindName(m)); }
    Journalled journal;
};

struct FakeFocus final : FocusMode {
    explicit FakeFocus(Journalled j) : journal(std::move(j)) {}
    void setEnabled(bool on) override { journal->add(on ? "focus.on" : "focus.off"); }
    // Turns true at the call numbered installedAtCheck. With 3, the first two calls answer false
    // and the third and later ones true, which plays an installation that finishes while the host
    // polls.
    bool isInstalled() override {
        ++checks;
        return checks.load() >= installedAtCheck;
    }
    void install(std::function<void(bool)> completion) override {
        journal->add("focus.install");
        // Reports failure at once, on the caller's thread and before install() returns, so the
        // caller must be ready for its callback to run inside the call.
        completion(false);
    }
    Journalled journal;
    std::atomic<int> checks{0};
    // 1 << 30 is more calls than a test will make, so by default the mode counts as not installed.
    int installedAtCheck = 1 << 30;
};

struct FakeUpdates final : UpdateChecking {
    explicit FakeUpdates(Journalled j) : journal(std::move(j)) {}
    void check(std::function<void()> done) override {
        journal->add("updates.check");
        // The check stays open until the test calls pending(). That leaves time to set offer
        // first, or to look at the host while it waits. A second check replaces the callback of
        // the first.
        pending = std::move(done);
    }
    std::optional<Available> available() const override { return offer; }
    void openOffer() override { journal->add("updates.open"); }
    Journalled journal;
    std::function<void()> pending;
    std::optional<Available> offer;
};

struct FakeLoginItem final : LoginItem {
    explicit FakeLoginItem(Journalled j) : journal(std::move(j)) {}
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        journal->add(on ? "login.on" : "login.off");
        // Remembered, so isEnabled() reflects the last change, as a test of a toggle needs.
        enabled = on;
    }
    Journalled journal;
    bool enabled = false;
};

struct FakeSettings final : SettingsWindow {
    explicit FakeSettings(Journalled j) : journal(std::move(j)) {}
    void open() override { journal->add("settings.open"); }
    Journalled journal;
};

/// One fake of each kind, sharing a journal, and the components made of them.
struct Fakes {
    // Must stay the first member: members are initialised in order of declaration, and the fakes
    // below copy this pointer.
    Journalled journal = std::make_shared<Journal>();
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>(journal);
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>(journal);
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>(journal);
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>(journal);
    std::shared_ptr<FakeAnnotations> annotations = std::make_shared<FakeAnnotations>(journal);
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>(journal);
    std::shared_ptr<FakeMagnifier> magnifier = std::make_shared<FakeMagnifier>(journal);
    std::shared_ptr<FakePhoneCamera> phoneCamera = std::make_shared<FakePhoneCamera>(journal);
    std::shared_ptr<FakeCaptions> captions = std::make_shared<FakeCaptions>(journal);
    std::shared_ptr<FakeWaitingScreen> waitingScreen = std::make_shared<FakeWaitingScreen>(journal);
    std::shared_ptr<FakeBlackout> blackout = std::make_shared<FakeBlackout>(journal);
    std::shared_ptr<FakeAudience> audience = std::make_shared<FakeAudience>(journal);
    std::shared_ptr<FakeAudienceCaptions> audienceCaptions = std::make_shared<FakeAudienceCaptions>(journal);
    std::shared_ptr<FakePresenters> presenters = std::make_shared<FakePresenters>(journal);
    std::shared_ptr<FakeScriptDecoder> scriptDecoder = std::make_shared<FakeScriptDecoder>(journal);
    std::shared_ptr<FakeScripts> scripts = std::make_shared<FakeScripts>(journal);
    std::shared_ptr<FakeDeck> deck = std::make_shared<FakeDeck>(journal);
    std::shared_ptr<FakeProbes> probes = std::make_shared<FakeProbes>(journal);
    std::shared_ptr<FakeFrontApp> frontApp = std::make_shared<FakeFrontApp>();
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>(journal);
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>(journal);
    std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>(journal);
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>(journal);
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>(journal);

    HostComponents components() const {
        // The list is positional, so its order has to follow the members of HostComponents; a new
        // component there needs its place here as well. The pointers are shared, not the fakes
        // copied, so what a test sets on a fake later also reaches a host that already holds the
        // components.
        return {input,         permissions, screen,      camera,       annotations,    recorder,
                magnifier,     phoneCamera, captions,    waitingScreen, blackout,      audience,
                audienceCaptions, presenters, scriptDecoder, scripts,  deck,           probes,
                frontApp,      files,       focus,       updates,      loginItem,      settings};
    }
};

/// Runs the GUI thread's queued work until `condition` holds; false after a guard time that
/// only stops a hanging test.
template <class F>
bool processUntil(F&& condition, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    // Uses the steady clock, so a change of the system time neither shortens nor stretches the
    // guard.
    const auto deadline = std::chrono::steady_clock::now() + guard;
    // The condition is tested before anything runs, so one that already holds returns true without
    // handling an event. It is also tested again after each pass, ahead of the deadline, so work
    // done in the last pass still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is queued. The half millisecond of sleep
        // keeps the loop from taking a whole core and lets worker threads get on.
        QThread::usleep(500);
    }
    return true;
}

/// Runs the work the GUI thread has queued so far.
inline void drainMainQueue() {
    // Later passes pick up work queued while earlier ones ran. It never waits, so something
    // another thread has yet to post can be missed; processUntil is the one for that.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

/// Settings kept in memory: strings only.
class FakeUserDefaults final : public UserDefaults {
public:
    std::optional<std::string> string(std::string_view key) const override {
        std::scoped_lock hold(mutex_);
        // The map compares std::string keys only, so the view has to become a string for the
        // lookup.
        auto it = strings_.find(std::string(key));
        if (it == strings_.end()) return std::nullopt;
        return it->second;
    }
    // Booleans are not stored: after setBoolean(key, true) this still answers false. Code that
    // needs a flag read back cannot be tested with this class.
    bool boolean(std::string_view) const override { return false; }
    void setString(std::string_view key, std::string_view value) override {
        std::scoped_lock hold(mutex_);
        strings_[std::string(key)] = std::string(value);
    }
    void setBoolean(std::string_view, bool) override {}
    void remove(std::string_view key) override {
        std::scoped_lock hold(mutex_);
        // Erasing a key that is not there does nothing, so a repeated remove is harmless.
        strings_.erase(std::string(key));
    }

private:
    // Mutable, because the const read in string() locks it too; settings may be read and written
    // from different threads.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> strings_;
};

/// A computer whose name is what the test says, or none.
class FixedHostName final : public HostName {
public:
    explicit FixedHostName(std::optional<std::string> name) : name_(std::move(name)) {}
    std::optional<std::string> localizedName() const override { return name_; }

private:
    std::optional<std::string> name_;
};

}  // namespace brindlecue::testing
