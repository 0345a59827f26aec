/*
 * Keeps the presenters heard from lately and sends out the list when it changes. note adds or
 * refreshes a name and starts the timer; tick drops silent names and stops the timer once nobody
 * is left. Both end in broadcast, which compares with what was last sent.
 */
#include "BrindleCue/Host/PresenterRoster.hpp"

#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

PresenterRoster::PresenterRoster() : PresenterRoster(Options{}) {}

PresenterRoster::PresenterRoster(Options options, QObject* parent) : QObject(parent), options_(options) {}

void PresenterRoster::note(const std::string& name, bool takeControl) {
    if (name.empty()) return;
    auto key = tetherkit::text::nfc(name);
    auto now = options_.clock->now();
    auto [entry, added] = seen_.try_emplace(key, Entry{name, now});
    if (!added) entry->second.seen = now;
    // Takes the spelling stored first, so the controller matches an entry of names() even when the
    // announcement used another canonical form.
    if (takeControl) controller_ = entry->second.name;
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setInterval(options_.tickInterval);
        connect(timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_->start();
    }
    // Taking control is sent even when nothing changed.
    broadcast(takeControl);
}

void PresenterRoster::tick() {
    auto now = options_.clock->now();
    std::erase_if(seen_, [&](const auto& item) { return now - item.second.seen >= options_.silence; });
    if (!controller_.empty() && !seen_.contains(tetherkit::text::nfc(controller_))) controller_.clear();
    if (seen_.empty() && timer_) {
        timer_->stop();
        // tick can run from this timer's own signal, so the timer must not be deleted on the spot.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    broadcast(false);
}

std::vector<std::string> PresenterRoster::names() const {
    // The map is ordered by the canonical forms' UTF-8 bytes, which is code point order.
    std::vector<std::string> out;
    out.reserve(seen_.size());
    for (const auto& [key, entry] : seen_) out.push_back(entry.name);
    return out;
}

void PresenterRoster::broadcast(bool force) {
    auto current = std::make_pair(names(), controller_);
    if (!force && lastSent_ == current) return;
    lastSent_ = current;
    if (send_) send_(tetherkit::message::Presenters{current.first, current.second});
}

}  // namespace brindlecue
