/*
 * Checks the core containers and helpers against expected orders and values: the FifoList queue
 * (against std::deque over a long random run), the CursorList with its current node and handles,
 * the IdMap keyed by integers, LastError's message format, and the clock with its injectable
 * source. CursorList tests build lists through Fill and read them back through Order, so a wrong
 * Insert shows up in the string compared.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/cursor_list.hpp"
#include "core/fifo_list.hpp"
#include "core/id_map.hpp"
#include "core/last_error.hpp"

namespace orvex {
namespace {

// Take removes from the front, while Prepend places an item ahead of the current front, so the
// last Prepend is taken first.
TEST(FifoList, OrderAppendPrependAndReuseAfterEmpty) {
    FifoList<const char*> list;
    list.Append("a");
    list.Append("b");
    list.Append("c");
    EXPECT_STREQ(list.Take(), "a");
    EXPECT_STREQ(list.Take(), "b");
    EXPECT_STREQ(list.Take(), "c");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Take(), nullptr);  // empty: null, nothing changes
    list.Append("d");
    EXPECT_STREQ(list.Take(), "d");
    list.Append("a");
    list.Prepend("b");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_STREQ(list.Take(), "b");
    EXPECT_STREQ(list.Take(), "a");
}

// Appends, prepends and takes in a random mix, through the ring's wrap-around and growth and
// a burst past what an empty list keeps, against std::deque; a taken item's resources leave
// the list with it.
TEST(FifoList, AgreesWithADequeThroughGrowthWrapAndBursts) {
    FifoList<std::shared_ptr<int>> list;
    std::deque<int> model;
    std::mt19937 random(7);
    int next = 0;
    std::weak_ptr<int> lastTaken;
    for (int step = 0; step < 60000; ++step) {
        // With burst 3, ops 0-2 append, op 4 prepends and the other four take, so the list stays
        // balanced; with burst 4 only three of eight take, so the second half grows by about a
        // quarter item per step, roughly 7500 items.
        const int burst = step < 30000 ? 3 : 4;  // later steps grow the list past 2000 items
        const auto op = random() % 8;
        if (op < static_cast<unsigned>(burst)) {
            list.Append(std::make_shared<int>(next));
            model.push_back(next++);
        } else if (op == 4) {
            list.Prepend(std::make_shared<int>(next));
            model.push_front(next++);
        } else {
            const std::shared_ptr<int> item = list.Take();
            if (model.empty()) {
                ASSERT_EQ(item, nullptr);
            } else {
                ASSERT_NE(item, nullptr);
                ASSERT_EQ(*item, model.front()) << "step " << step;
                model.pop_front();
                lastTaken = item;
            }
        }
        ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
        if (!model.empty()) {
            ASSERT_EQ(*list.Front(), model.front());
        }
    }
    EXPECT_GT(model.size(), 2000u);
    // The test's copy in `item` is gone by now, so expiry shows that the list kept no reference
    // after Take.
    EXPECT_TRUE(lastTaken.expired());
    while (!model.empty()) {
        ASSERT_EQ(*list.Take(), model.front());
        model.pop_front();
    }
    EXPECT_TRUE(list.IsEmpty());
    list.Append(std::make_shared<int>(1));
    EXPECT_EQ(*list.Take(), 1);
}

std::string Order(CursorList<char>& list) {
    std::string out;
    for (char c : list) out.push_back(c);
    return out;
}

// Each Insert puts the new node after the current one and makes it current, so the items keep the
// order of `items`.
CursorList<char>& Fill(CursorList<char>& list, const char* items) {
    for (const char* p = items; *p; ++p) {
        list.Insert();
        list.SetItem(*p);
    }
    return list;
}

// After Reset there is no current node; Insert then places 'd' after the first node, turning "abc"
// into "adbc".
TEST(CursorList, InsertPlacesAfterCurrentOrInSecondPlace) {
    CursorList<char> list;
    Fill(list, "abc");
    EXPECT_EQ(Order(list), "abc");
    EXPECT_EQ(list.Item(), 'c');
    list.Reset();
    list.Insert();
    list.SetItem('d');
    EXPECT_EQ(Order(list), "adbc");
    EXPECT_EQ(list.Count(), 4);
}

TEST(CursorList, CursorMovesAndRemoval) {
    CursorList<char> list;
    Fill(list, "abc");
    list.Reset();
    // From the reset state the first Next reaches the first node, so two calls reach 'b'; Remove
    // then makes the node before it current.
    EXPECT_TRUE(list.Next());
    EXPECT_TRUE(list.Next());
    EXPECT_EQ(list.Item(), 'b');
    EXPECT_TRUE(list.Remove());
    EXPECT_EQ(list.Item(), 'a');
    EXPECT_EQ(Order(list), "ac");
    // Removing the first node leaves no current node, and the next Next starts again from the
    // front.
    EXPECT_TRUE(list.Remove());
    EXPECT_FALSE(list.HasCurrent());
    EXPECT_EQ(Order(list), "c");
    EXPECT_FALSE(list.Remove());
    EXPECT_TRUE(list.Next());
    EXPECT_EQ(list.Item(), 'c');

    CursorList<char> other;
    Fill(other, "xyz");
    other.Reset();
    // Previous from the reset state wraps to the last node, while Next on the last node fails and
    // keeps it current.
    EXPECT_TRUE(other.Previous());
    EXPECT_EQ(other.Item(), 'z');
    EXPECT_FALSE(other.Next());
    EXPECT_EQ(other.Item(), 'z');
    other.SwapWithNext();  // on the last node: nothing
    EXPECT_EQ(Order(other), "xyz");
    EXPECT_TRUE(other.Previous());
    other.SwapWithNext();
    EXPECT_EQ(Order(other), "xzy");
    EXPECT_TRUE(other.Previous());
    EXPECT_FALSE(other.Previous());  // first node stays current
    EXPECT_EQ(other.Item(), 'x');

    CursorList<char> empty;
    EXPECT_FALSE(empty.Next());
    EXPECT_FALSE(empty.Previous());
    EXPECT_EQ(empty.Item(), 0);
}

TEST(CursorList, RemovingLoopVisitsEveryNodeOnceAndNodesCanBeRevisited) {
    CursorList<int> list;
    std::vector<CursorList<int>::Node> nodes;
    for (int i = 1; i <= 6; ++i) {
        list.Insert();
        list.SetItem(i);
        nodes.push_back(list.GetNode());
    }
    list.SetNode(nodes[2]);
    EXPECT_EQ(list.Item(), 3);
    std::vector<int> seen;
    list.Reset();
    // Because Remove steps back to the predecessor, the following Next lands on the node after the
    // removed one, so every item is seen once.
    while (list.Next()) {
        seen.push_back(list.Item());
        if (list.Item() % 2 == 0) list.Remove();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(list.Count(), 3);
    list.SetNode(nodes[4]);  // removal elsewhere keeps other handles valid
    EXPECT_EQ(list.Item(), 5);
    list.Remove();
    EXPECT_EQ(list.Item(), 3);
}

TEST(IdMap, DigitTreeLookupAndStore) {
    IdMap<> map;
    // Keys span zero, the largest int32 and values of different digit counts; before any Store
    // every lookup yields the default value.
    const int32_t keys[] = {0, 7, 99, 100, 12345, 2147483647, 1000000};
    for (int32_t k : keys) EXPECT_EQ(map.Lookup(k), 0);
    int32_t value = 1;
    for (int32_t k : keys) map.Store(k, value++);
    value = 1;
    for (int32_t k : keys) EXPECT_EQ(map.Lookup(k), value++) << k;
    EXPECT_EQ(map.Lookup(45), 0);  // the path node of 12345 holds no value of its own
    EXPECT_EQ(map.Lookup(-1), 0);
    // Storing zero makes the key read the same as a key never stored.
    map.Store(12345, 0);
    EXPECT_EQ(map.Lookup(12345), 0);

    IdMap<const char*> pointers;
    pointers.Store(301, "x");
    EXPECT_STREQ(pointers.Lookup(301), "x");
    EXPECT_EQ(pointers.Lookup(302), nullptr);
}

TEST(LastError, NullUntilFirstFailureThenLatest) {
    LastError error;
    EXPECT_EQ(error.Get(), nullptr);
    error.Set("Orvex_Master_DoJob", "invalid slave number");
    error.Set("Orvex_Master_PingSlave", "invalid slave number");
    // Only the latest Set is kept, formatted as the function name, "(): ", then the message.
    EXPECT_EQ(Narrow(ViewOf(error.Get())), "Orvex_Master_PingSlave(): invalid slave number");
}

TEST(Clock, MillisecondsStartInsideASecondAndSourceIsInjectable) {
    const int32_t first = Milliseconds();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1000 + 60000);  // other tests of this process may have read it earlier
    EXPECT_GE(ElapsedMs(first, Milliseconds()), 0);
    // The elapsed time wraps around the int32 range: from INT32_MAX to INT32_MIN counts as one
    // millisecond.
    EXPECT_EQ(ElapsedMs(INT32_MAX, INT32_MIN), 1);

    ManualClock manual;
    manual.calendar = 1234;
    manual.milliseconds = 55;
    SetClockSourceForTesting(&manual);
    EXPECT_EQ(CalendarTime(), 1234);
    EXPECT_EQ(Milliseconds(), 55);
    SetClockSourceForTesting(nullptr);
    // With the source cleared, CalendarTime reads the real clock again, a seconds count far above
    // the manual value.
    EXPECT_GT(CalendarTime(), 1600000000);
}

}  // namespace
}  // namespace orvex
