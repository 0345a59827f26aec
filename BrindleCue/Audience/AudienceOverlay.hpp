#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Platform/MainTimers.hpp"

namespace brindlecue {

/// What the on-screen audience cards show: the QR card, the question banner, the poll card.
struct AudienceOverlayModel {
    struct ShownQuestion {
        std::string id;
        std::string text;
        std::string author;
        friend bool operator==(const ShownQuestion&, const ShownQuestion&) = default;
    };
    struct ShownPoll {
        std::string question;
        std::vector<std::string> options;
        std::vector<std::int64_t> votes;
        friend bool operator==(const ShownPoll&, const ShownPoll&) = default;
    };

    std::string url;
    bool showQR = false;
    std::optional<ShownQuestion> question;
    std::optional<ShownPoll> poll;
    bool showPoll = false;

    bool isShowingAnything() const { return showQR || question.has_value() || (showPoll && poll.has_value()); }
};

/// The owner of the on-screen audience cards. Every change goes through `update`, which shows
/// the panel before the first card appears and hides it a moment after the last one goes.
class AudienceOverlay {
public:
    /// The panel that draws the model (a window on screen; none in a headless run).
    class Panel {
    public:
        virtual ~Panel() = default;
        /// Makes the panel if needed, places it on the screen under the pointer, orders it front.
        virtual void show(const AudienceOverlayModel& model) = 0;
        virtual bool exists() const = 0;
        virtual void orderOut() = 0;
        /// The model changed (drawn with the cards' animation).
        virtual void changed(const AudienceOverlayModel& model, bool animated) = 0;
    };

    explicit AudienceOverlay(MainTimers& timers, std::unique_ptr<Panel> panel = nullptr,
                             tetherkit::Clock::Duration hideDelay = std::chrono::milliseconds(600))
        : timers_(timers), panel_(std::move(panel)), hideDelay_(hideDelay) {}

    const AudienceOverlayModel& model() const { return model_; }

    /// Applies `change` as one animated step.
    void update(const std::function<void(AudienceOverlayModel&)>& change) {
        hideWork_.cancel();
        if (!model_.isShowingAnything() && panel_) panel_->show(model_);
        change(model_);
        if (panel_) panel_->changed(model_, true);
        if (!model_.isShowingAnything() && panel_ && panel_->exists()) {
            hideWork_ = timers_.after(hideDelay_, [this] { hideIfIdle(); });
        }
    }

    /// Changes the model without animation and without showing or hiding the panel.
    void set(const std::function<void(AudienceOverlayModel&)>& change) {
        change(model_);
        if (panel_) panel_->changed(model_, false);
    }

    /// Orders the panel out when the model still shows nothing.
    void hideIfIdle() {
        if (!model_.isShowingAnything() && panel_) panel_->orderOut();
    }

    bool hidePending() const { return static_cast<bool>(hideWork_); }

private:
    MainTimers& timers_;
    std::unique_ptr<Panel> panel_;
    tetherkit::Clock::Duration hideDelay_;
    AudienceOverlayModel model_;
    MainTimers::Handle hideWork_;
};

}  // namespace brindlecue
