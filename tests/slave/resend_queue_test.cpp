// The slave's resend queue on its own: messages go out again on their own link in the order
// they failed, a link that has gone takes nothing, and every addition wakes the drainer.
#include "slave/resend_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "protocol/connection.hpp"
#include "protocol/send_worker.hpp"
#include "support/loopback.hpp"

namespace orvex {
namespace {

using Body = std::vector<uint8_t>;

TEST(ResendQueueTest, DrainSendsEachMessageOnItsLinkInOrderAndDropsThoseOfGoneLinks) {
    protocol::SendSettings settings;
    protocol::SendWorker worker;
    test::LoopbackPair first;
    test::LoopbackPair second;
    auto kept = std::make_shared<protocol::Connection>(first.client, settings, worker, nullptr);
    first.client = net::kInvalidHandle;  // the connection closes it
    auto gone = std::make_shared<protocol::Connection>(second.client, settings, worker, nullptr);
    second.client = net::kInvalidHandle;

    int wakes = 0;
    ResendQueue queue([&] { ++wakes; });
    EXPECT_TRUE(queue.IsEmpty());
    queue.Drain();  // nothing queued: nothing happens

    queue.Unsent(kept, test::Words({1}));
    queue.Unsent(gone, test::Words({99}));
    queue.Unsent(kept, test::Words({2}));
    EXPECT_EQ(wakes, 3);
    EXPECT_FALSE(queue.IsEmpty());
    gone.reset();  // its master went away before the queue was drained

    queue.Drain();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(test::ReadPacketBody(first.server), test::Words({1}));
    EXPECT_EQ(test::ReadPacketBody(first.server), test::Words({2}));
    EXPECT_TRUE(test::NothingArrives(first.server, 50));
    // The gone link's connection was closed when it was freed; its message never went out.
    EXPECT_TRUE(test::ReadPacketBody(second.server, 200).empty());

    // Clear forgets what was queued.
    queue.Unsent(kept, test::Words({3}));
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    queue.Drain();
    EXPECT_TRUE(test::NothingArrives(first.server, 50));
}

}  // namespace
}  // namespace orvex
