// The reply value on its own: what it reaches, what it reports, and how a connection's end shows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TetherKit/Link/Reply.hpp"

using namespace tetherkit;

namespace {

// Records each message in `sent` instead of transmitting it, and reports as backlog whatever the
// test puts in `pending`. Closing and its callbacks come from `ReplyTarget` itself.
class CountingTarget final : public ReplyTarget {
public:
    void send(const TetherMessage& message) override { sent.push_back(message); }
    std::size_t pendingBytes() const override { return pending; }
    std::vector<TetherMessage> sent;
    std::size_t pending = 0;
};

TEST(Reply, ReachesItsConnectionUntilItEndsThenFallsSilent) {
    auto target = std::make_shared<CountingTarget>();
    const Reply reply(target);
    const Reply copy = reply;
    // Set after both replies exist, so the 4096 read below shows that a reply asks its target on
    // each call.
    target->pending = 4096;
    reply(message::Pong{});
    copy(message::Ping{});
    EXPECT_EQ(target->sent, (std::vector<TetherMessage>{message::Pong{}, message::Ping{}}));
    EXPECT_EQ(copy.pendingBytes(), 4096u);
    EXPECT_EQ(copy.connection(), reply.connection());
    EXPECT_NE(reply.connection(), Reply(std::make_shared<CountingTarget>()).connection());

    int ended = 0;
    reply.whenClosed([&] { ++ended; });
    copy.whenClosed([&] { ++ended; });
    // Two callbacks, one registered through each copy, give 2 after both closes; running them
    // again on the second close would give 4.
    target->close();
    target->close();
    EXPECT_EQ(ended, 2) << "each callback once";
    reply(message::Pong{});
    EXPECT_EQ(target->sent.size(), 2u) << "nothing reaches an ended connection";
    EXPECT_EQ(reply.pendingBytes(), 0u);
    reply.whenClosed([&] { ++ended; });
    EXPECT_EQ(ended, 3) << "an ended connection calls back at once";
    // The conversion to bool tells whether the reply was made for a connection, not whether that
    // connection is still open.
    EXPECT_TRUE(reply);
}

TEST(Reply, HoldsItsConnectionWeaklyAndADroppedConnectionHasEnded) {
    auto target = std::make_shared<CountingTarget>();
    const Reply reply(target);
    bool ended = false;
    reply.whenClosed([&] { ended = true; });
    const auto id = reply.connection();
    std::weak_ptr<CountingTarget> weak = target;
    // This was the only owner, so the target is destroyed here, without `close()`, and the
    // callback must have run by the next line.
    target.reset();
    EXPECT_TRUE(weak.expired()) << "the reply keeps no connection alive";
    EXPECT_TRUE(ended) << "an owner that never closed it still ends it";
    EXPECT_EQ(reply.connection(), id);
    reply(message::Pong{});  // a silent no-op
    EXPECT_EQ(reply.pendingBytes(), 0u);

    const Reply none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.connection(), ConnectionId{});
    none(message::Pong{});
    bool called = false;
    none.whenClosed([&] { called = true; });
    EXPECT_TRUE(called);
}

}  // namespace
