/*
 * Decides where each phone message is worked on: on the calling thread, in the background pool or
 * on the GUI thread. A message goes first to handleRequest, and one it declines goes on to
 * handleMessage, which passes it to the input component and then queues dispatchOnMain for the
 * parts that need windows or the model. Queued jobs capture copies of the message values and
 * components they need, since the message reference may be gone when they run. The model pointer
 * is shared between threads and is read and written under modelLock_.
 */
#include "BrindleCue/Host/HostRouter.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <boost/asio/post.hpp>

#include <array>
#include <utility>

#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Platform/MainThread.hpp"

namespace brindlecue {

using tetherkit::TetherMessage;
namespace message = tetherkit::message;
using Case = TetherMessage::Case;

// Mouse button changes, pastes and shortcuts have no case here, so they give none just like the
// non-input messages.
std::optional<std::string> lastCommandText(const TetherMessage& m) {
    switch (m.kind()) {
    case Case::mouseMove: return "mover cursor";
    case Case::click: return "clique";
    case Case::scroll: return "rolagem";
    case Case::key: return "tecla";
    case Case::text: return "texto";
    // The matching case label is what allows the unchecked dereference of getIf here and in the
    // switches below.
    case Case::media: return "mídia: " + std::string(tetherkit::rawValue(m.getIf<message::Media>()->value));
    case Case::system: return "sistema: " + std::string(tetherkit::rawValue(m.getIf<message::System>()->value));
    case Case::launchApp: return "abrir app";
    case Case::mouseTo: return "toque na tela";
    case Case::openURL: return "abrir link";
    case Case::annotate: return "desenho";
    default: return std::nullopt;
    }
}

bool closesWaitingScreen(const TetherMessage& m) {
    static constexpr std::array<std::uint16_t, 7> codes{123, 124, 125, 126, 49, 116, 121};
    const auto* key = m.getIf<message::Key>();
    // Only the press counts. For code 49, pressed gives true and the release gives false, so one
    // tap closes the screen once.
    if (!key || !key->pressed) return false;
    for (auto code : codes)
        if (key->code == code) return true;
    return false;
}

// Relative pointer moves, links and clipboard texts are absent from the list, so they leave the
// stream at its current pace, while a jump through mouseTo speeds it up.
bool boostsScreenStream(const TetherMessage& m) {
    switch (m.kind()) {
    case Case::mouseButton:
    case Case::click:
    case Case::scroll:
    case Case::key:
    case Case::text:
    case Case::media:
    case Case::system:
    case Case::launchApp:
    case Case::pasteText:
    case Case::shortcut:
    case Case::mouseTo: return true;
    default: return false;
    }
}

namespace {

// The input messages: the request handler declines them before it looks at anything else.
// The clipboard request sits among them in the case list but is a request, answered here.
bool isInput(Case kind) {
    // The range test rests on the declaration order of the Case enumerators. A new enumerator
    // placed between mouseMove and setClipboard counts as input at once, and handleRequest then
    // declines it before its own switch is reached.
    return static_cast<int>(kind) >= static_cast<int>(Case::mouseMove) &&
           static_cast<int>(kind) <= static_cast<int>(Case::setClipboard) && kind != Case::requestClipboard;
}

}  // namespace

HostRouter::HostRouter(HostComponents components, Options options)
    : components_(std::move(components)), options_(options), background_(options.backgroundThreads) {}

// Without a stop beforehand, join also lets jobs that are still queued finish, so destruction can
// take as long as the slowest probe or import.
HostRouter::~HostRouter() { background_.join(); }

void HostRouter::onMainThread(std::function<void()> work) { onMain(std::move(work)); }

void HostRouter::background(std::function<void()> work) { boost::asio::post(background_, std::move(work)); }

void HostRouter::attach(HostModel* model) {
    std::scoped_lock lock(modelLock_);
    model_ = model;
}

void HostRouter::detach() {
    std::scoped_lock lock(modelLock_);
    model_ = nullptr;
}

// Work queued to the GUI thread holds the router weakly: an event that never ran must not keep
// the router, and with it the overlay windows, alive until the application object is destroyed.
void HostRouter::withModel(std::function<void(HostModel&)> work) {
    // The weak pointer is taken here on the caller's thread, so the router must already be owned
    // by a shared_ptr.
    onMainThread([weak = weak_from_this(), work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        HostModel* model = nullptr;
        {
            // The lock covers only the read of the pointer. Work then runs unlocked and may itself
            // call attach or detach, which would deadlock on this non-recursive mutex otherwise.
            std::scoped_lock lock(self->modelLock_);
            model = self->model_;
        }
        // Only the GUI thread detaches, so the model cannot go while this runs.
        if (model) work(*model);
    });
}

std::optional<TetherMessage> HostRouter::respond(const TetherMessage& m) {
    if (m.kind() != Case::requestApps) return std::nullopt;
    return TetherMessage(message::AppList{components_.input->installedApps()});
}

bool HostRouter::handleRequest(const TetherMessage& m, Reply reply) {
    // False tells the caller to pass the message on to handleMessage, and at this point the reply
    // has not been touched.
    if (isInput(m.kind())) return false;
    const auto& c = components_;
    switch (m.kind()) {
    case Case::fileBegin:
    case Case::fileChunk:
    case Case::fileEnd:
        c.files->handle(m, std::move(reply));
        return true;
    case Case::blackout:
        onMainThread([cover = c.blackout, on = m.getIf<message::Blackout>()->value] { cover->setEnabled(on); });
        return true;
    case Case::screenRequest:
        c.screen->handle(m.getIf<message::ScreenRequest>()->value, std::move(reply));
        return true;
    case Case::scripts: {
        auto decoded = c.scriptDecoder->decode(m.getIf<message::Scripts>()->value);
        // Decoding happens on the calling thread and only the merge is queued. Data that does not
        // decode is dropped, yet the message still counts as taken.
        if (decoded) onMainThread([store = c.scripts, decoded] { store->mergeRemote(decoded); });
        return true;
    }
    case Case::cameraRequest:
        c.camera->handle(m.getIf<message::CameraRequest>()->value, std::move(reply));
        return true;
    case Case::presentMode:
        // Leaving present mode asks for an export, but the result stays false in both directions,
        // because dispatchOnMain must still switch the focus component on or off.
        if (!m.getIf<message::PresentMode>()->value) c.recorder->requestExport(true, std::move(reply));
        return false;
    case Case::waitingScreen:
        onMainThread([screen = c.waitingScreen, info = m.getIf<message::WaitingScreen>()->value] {
            screen->show(info.title, info.secondsLeft, info.showQR);
        });
        return true;
    case Case::requestClipboard:
        onMainThread([reply = std::move(reply)] {
            const auto* clipboard = QGuiApplication::clipboard();
            // The clipboard belongs to the GUI thread, so the answer is sent from there. If no
            // clipboard is available, the phone gets an empty text.
            reply(message::Clipboard{clipboard ? clipboard->text().toStdString() : std::string()});
        });
        return true;
    case Case::requestSlideInfo:
        // One request yields several answers: the active app from the GUI thread, the permissions
        // at once, and the slide info from the pool. Their arrival order is not fixed. The reply
        // is copied here because it is used again below and moved only into the last job.
        onMainThread([front = c.frontApp, reply] { reply(message::ActiveApp{front->frontmostID().value_or("")}); });
        reply(message::Permissions{c.permissions->trusted(), c.permissions->canCaptureScreen()});
        background([probes = c.probes, reply = std::move(reply)] {
            reply(probes->currentSlideInfo());
            // The show state follows the slide info and is left out when the probe cannot tell it.
            if (auto playing = probes->presentationPlayingState()) reply(message::ShowState{*playing});
        });
        return true;
    case Case::startPresentation:
        // Closing is only queued, so the deck may begin starting before the waiting screen is
        // gone.
        onMainThread([screen = c.waitingScreen] { screen->close(); });
        c.deck->startPresentation(std::move(reply));
        return true;
    case Case::requestDeck:
        c.deck->sendDeck(std::move(reply));
        return true;
    case Case::requestKeynoteScript:
        background([store = c.scripts, reply = std::move(reply)] {
            // A failed import is answered with empty bytes, so the phone is not left without a
            // reply.
            reply(message::KeynoteScript{store->importFromKeynote().value_or(tetherkit::Bytes{})});
        });
        return true;
    case Case::exportAnnotations:
        c.recorder->requestExport(false, std::move(reply));
        return true;
    case Case::closeWaitingScreen:
        onMainThread([screen = c.waitingScreen] { screen->close(); });
        return true;
    default: return false;
    }
}

void HostRouter::handleMessage(const TetherMessage& m) {
    const auto* key = m.getIf<message::Key>();
    // The recorder is called before the key or shortcut is passed to the input component, so
    // capture is requested ahead of the press. Key releases do not trigger it.
    if ((key && key->pressed) || m.kind() == Case::shortcut) components_.recorder->capture();
    components_.input->handle(m);
    // With the default of 1.6 seconds, a click at 10.0 s sets the limit to 11.6 s, and another at
    // 11.0 s moves it to 12.6 s.
    if (boostsScreenStream(m)) components_.screen->setBoostUntil(options_.clock->now() + options_.boost);
    onMainThread([weak = weak_from_this(), m] {
        if (auto self = weak.lock()) self->dispatchOnMain(m);
    });
}

void HostRouter::dispatchOnMain(const TetherMessage& m) {
    const auto& c = components_;
    HostModel* model = nullptr;
    {
        std::scoped_lock lock(modelLock_);
        model = model_;
    }
    switch (m.kind()) {
    case Case::presentMode: c.focus->setEnabled(m.getIf<message::PresentMode>()->value); break;
    case Case::annotate:
        // Drawing is ignored while no model is attached; the other cases do their work without
        // one.
        if (model) c.annotations->handle(m.getIf<message::Annotate>()->value);
        break;
    case Case::key:
        if (closesWaitingScreen(m)) c.waitingScreen->close();
        break;
    case Case::magnify: {
        const auto& v = *m.getIf<message::Magnify>();
        c.magnifier->update(v.x, v.y, v.scale);
        break;
    }
    case Case::phoneCamera: {
        const auto& v = *m.getIf<message::PhoneCamera>();
        c.phoneCamera->show(v.jpeg, v.corner);
        break;
    }
    case Case::caption: {
        const auto& text = m.getIf<message::Caption>()->value;
        c.captions->show(text);
        c.audienceCaptions->setCaption(text);
        break;
    }
    case Case::audience: c.audience->handle(m.getIf<message::Audience>()->value); break;
    case Case::presenter: {
        const auto& v = *m.getIf<message::Presenter>();
        c.presenters->note(v.name, v.takeControl);
        break;
    }
    default: break;
    }
    // The model hears of each message that gets here, including those that fell to the default
    // case, and only after the components have acted.
    if (model) model->noteCommand(m);
}

}  // namespace brindlecue
