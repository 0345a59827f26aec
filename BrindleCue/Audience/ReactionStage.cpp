/*
 * Turns each tap into a new bubble or a higher count on a live one, and keeps the list that
 * decides which. Each `show` first drops expired bubbles, then tries a bump, then a spawn within
 * the rate limit, then a bump again as the fallback. Bubbles are appended as they are born, so
 * searches from the back meet the newest first.
 */
#include "BrindleCue/Audience/ReactionStage.hpp"

#include <algorithm>

namespace brindlecue {

ReactionStage::ReactionStage(const tetherkit::Clock& clock, MainTimers& timers, std::unique_ptr<View> view,
                             std::uint32_t seed, Options options)
    : clock_(clock), timers_(timers), view_(std::move(view)), random_(seed), options_(options) {}

void ReactionStage::removeExpired(TimePoint now) {
    std::erase_if(bubbles_, [&](const Bubble& bubble) { return now - bubble.born > options_.life; });
}

void ReactionStage::bump(Bubble& bubble) {
    bubble.count += 1;
    if (view_) view_->bumped(bubble);
}

// With the usual limits, a second tap 500 ms after the first raises the badge to 2, and one 900 ms
// after it spawns a new bubble. A tenth spawn within a second becomes a bump instead.
void ReactionStage::show(int index) {
    const auto now = clock_.now();
    removeExpired(now);
    for (auto it = bubbles_.rbegin(); it != bubbles_.rend(); ++it) {
        if (it->index == index) {
            if (now - it->born < options_.bumpWindow) {
                bump(*it);
                return;
            }
            break;  // only the newest bubble of this emoji can be bumped
        }
    }
    while (!spawns_.empty() && now - spawns_.front() > options_.spawnWindow) spawns_.pop_front();
    if (spawns_.size() < options_.spawnsPerWindow) {
        spawns_.push_back(now);
        spawn(index, now);
        return;
    }
    auto newestOf = [&](auto matches) -> Bubble* {
        for (auto it = bubbles_.rbegin(); it != bubbles_.rend(); ++it)
            if (matches(*it)) return &*it;
        return nullptr;
    };
    if (auto* same = newestOf([&](const Bubble& b) { return b.index == index; })) bump(*same);
    else if (auto* any = newestOf([](const Bubble&) { return true; })) bump(*any);
}

void ReactionStage::spawn(int index, TimePoint now) {
    auto uniform = [this](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); };
    Bubble bubble{index, now, 1, 0, 0, 0, 0, 0};
    bubble.side = uniform(64, 86);
    bubble.x = uniform(0, 1);  // the view maps it into [0.3 W, W − 0.7 side]
    bubble.rise = uniform(0.7, 0.92);
    bubble.sway = uniform(18, 34) * (std::bernoulli_distribution(0.5)(random_) ? -1 : 1);
    bubble.tilt = uniform(0.12, 0.24) * (bubble.sway > 0 ? 1 : -1);
    if (view_ && !view_->spawned(bubble)) return;  // nothing floats; the reaction still counts
    bubbles_.push_back(bubble);
    // The delay of 2800 ms outlasts the life of 2500 ms, so the last bubble has expired when this
    // runs.
    hideWork_ = timers_.after(options_.hideDelay, [this] {
        removeExpired(clock_.now());
        if (bubbles_.empty() && view_) view_->orderOut();
    });
}

}  // namespace brindlecue
