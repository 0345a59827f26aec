#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// The presenters whose phones announced themselves recently, and the one who has control.
/// Every change goes to all phones as `presenters`. GUI thread only.
class PresenterRoster final : public QObject, public PresenterRoll {
    Q_OBJECT
public:
    struct Options {
        /// Must outlive the roster.
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        /// How often silent names are looked for.
        std::chrono::milliseconds tickInterval{3000};
        /// A name this old, or older, leaves the roster.
        tetherkit::Clock::Duration silence = std::chrono::seconds(9);
    };

    PresenterRoster();
    explicit PresenterRoster(Options options, QObject* parent = nullptr);

    void setSend(BroadcastFunction send) override { send_ = std::move(send); }
    /// Records one announcement; an empty name is ignored.
    void note(const std::string& name, bool takeControl) override;
    /// Drops the names that fell silent and tells the phones when that changed the list.
    void tick();

    /// The names, sorted by code point, and the controller ("" when nobody).
    std::vector<std::string> names() const;
    const std::string& controller() const { return controller_; }
    bool timerRunning() const { return timer_ != nullptr; }

private:
    struct Entry {
        std::string name;
        tetherkit::Clock::TimePoint seen;
    };
    void broadcast(bool force);

    Options options_;
    BroadcastFunction send_;
    // Keyed by the canonical form, so canonically equal names are one presenter.
    std::map<std::string, Entry> seen_;
    std::string controller_;
    std::optional<std::pair<std::vector<std::string>, std::string>> lastSent_;
    QTimer* timer_ = nullptr;
};

}  // namespace brindlecue
