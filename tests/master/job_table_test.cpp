// A master's job table when some job never ends (refused by the slave, or lost with a slave
// that went away): such a job keeps its id for good, so the table never empties. A master
// that keeps jobs in flight must still get ids back, or its table grows with every job.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "master/job_table.hpp"

namespace orvex::test {
namespace {

TEST(JobTable, AJobThatNeverEndsDoesNotMakeTheTableGrow) {
    JobTable table(256);
    ASSERT_EQ(table.Insert({}), 1);  // never released
    std::deque<int32_t> inFlight;
    for (int job = 0; job < 100000; ++job) {
        const int32_t id = table.Insert({});
        ASSERT_NE(id, 0);
        inFlight.push_back(id);
        if (inFlight.size() > 64) {  // the oldest job finishes first
            table.Release(inFlight.front());
            inFlight.pop_front();
        }
    }
    EXPECT_EQ(table.Capacity(), 256);
    EXPECT_EQ(table.UsedIds(), 1 + 64);
    const std::set<int32_t> distinct(inFlight.begin(), inFlight.end());
    EXPECT_EQ(distinct.size(), inFlight.size());
    EXPECT_EQ(distinct.count(1), 0u);
}

TEST(JobTable, IdsClimbAsBeforeWhileTheTableHasRoom) {
    JobTable table(256);
    EXPECT_EQ(table.Insert({}), 1);
    EXPECT_EQ(table.Insert({}), 2);
    EXPECT_EQ(table.Insert({}), 3);
    table.Release(3);
    EXPECT_EQ(table.Insert({}), 3);  // the highest id comes back at once
    table.Release(2);
    EXPECT_EQ(table.Insert({}), 4);  // a lower one only once the table is full
    table.Release(1);
    table.Release(3);
    table.Release(4);
    EXPECT_EQ(table.Insert({}), 1);  // an empty table starts again at 1

    // Full up to the top: the freed id 2 is issued instead of growing the table.
    for (int32_t id = 2; id <= 255; ++id) ASSERT_EQ(table.Insert({}), id);
    table.Release(2);
    EXPECT_EQ(table.Insert({}), 2);
    EXPECT_EQ(table.Capacity(), 256);
    EXPECT_EQ(table.Insert({}), 256);  // no id free: the table grows by a block
    EXPECT_EQ(table.Capacity(), 512);
}

// A removed slave's jobs are taken out for their lost events; one whose request is still on
// its way is left to its sender, who learns of it from Sent. A serial from an earlier job
// under the same id (released by a fast result meanwhile) changes nothing.
TEST(JobTable, TakingARemovedSlavesJobsLeavesJobsBeingSentToTheirSender) {
    JobTable table(256);
    uint64_t serials[5] = {};
    const int32_t slaveOf[5] = {1, 2, 1, 1, 2};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(table.Insert({nullptr, 10 + i, slaveOf[i]}, &serials[i]), i + 1);
    }
    for (const int i : {0, 1, 2, 4}) EXPECT_FALSE(table.Sent(i + 1, serials[i]));  // 4: sending

    const auto taken = table.TakeJobsOf(1);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].first, 1);
    EXPECT_EQ(taken[0].second.userData, 10);
    EXPECT_EQ(taken[1].first, 3);
    EXPECT_FALSE(table.Contains(1));
    EXPECT_TRUE(table.Contains(2));  // another slave's
    EXPECT_TRUE(table.Contains(4));  // still being sent
    EXPECT_FALSE(table.Sent(4, serials[0])) << "a stale serial";
    EXPECT_TRUE(table.Sent(4, serials[3])) << "its sender ends it";
    EXPECT_FALSE(table.Sent(4, serials[3])) << "told once";
    EXPECT_TRUE(table.TakeJobsOf(1).size() == 1u);  // now sent: taken like the others
    EXPECT_TRUE(table.TakeJobsOf(1).empty());
}

}  // namespace
}  // namespace orvex::test
