#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "BrindleCue/Platform/MainTimers.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// The limits of `ReactionStage`, each with its usual value.
struct ReactionStageOptions {
    tetherkit::Clock::Duration life = std::chrono::milliseconds(2500);
    tetherkit::Clock::Duration bumpWindow = std::chrono::milliseconds(800);
    tetherkit::Clock::Duration spawnWindow = std::chrono::seconds(1);
    std::size_t spawnsPerWindow = 9;
    tetherkit::Clock::Duration hideDelay = std::chrono::milliseconds(2800);
};

/// The reactions floating up at the right edge of the presenter's screen: which bubbles live,
/// which tap spawns a bubble and which only raises the newest one's badge. The drawing is the
/// view's; this class decides.
class ReactionStage {
public:
    using TimePoint = tetherkit::Clock::TimePoint;

    struct Bubble {
        int index;
        TimePoint born;
        int count = 1;
        /// The flight, chosen at random when the bubble is spawned (points; the view scales).
        double side, x, rise, sway, tilt;
    };

    /// Draws the bubbles: spawned, bumped (badge "×count"), and the panel ordered out.
    class View {
    public:
        virtual ~View() = default;
        /// Starts the bubble's flight; false when it cannot be drawn (no screen, no picture of
        /// the emoji), and then the bubble does not live.
        virtual bool spawned(const Bubble& bubble) = 0;
        virtual void bumped(const Bubble& bubble) = 0;
        virtual void orderOut() = 0;
    };

    using Options = ReactionStageOptions;

    ReactionStage(const tetherkit::Clock& clock, MainTimers& timers, std::unique_ptr<View> view = nullptr,
                  std::uint32_t seed = std::random_device{}(), Options options = {});

    /// Shows one reaction: a new bubble, or a bump of a recent one of the same emoji.
    void show(int index);
    const std::vector<Bubble>& bubbles() const { return bubbles_; }

private:
    void removeExpired(TimePoint now);
    void bump(Bubble& bubble);
    void spawn(int index, TimePoint now);

    const tetherkit::Clock& clock_;
    MainTimers& timers_;
    std::unique_ptr<View> view_;
    std::mt19937 random_;
    Options options_;
    std::vector<Bubble> bubbles_;
    std::deque<TimePoint> spawns_;
    MainTimers::Handle hideWork_;
};

}  // namespace brindlecue
