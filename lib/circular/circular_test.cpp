/*
 * Checks the ring against expected contents, first with short hand-written sequences and then with
 * a long pseudo-random run compared with a plain vector. Forward and Backward copy the ring out
 * through its two visitors, so a wrong index shows up as a wrong list, while Slots exposes where
 * an element was really stored. Each test builds its own ring, so no state passes between them.
 */
#include "lib/circular/circular.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace circular {
namespace {

std::vector<std::string> Forward(const List_t<std::string>& l) {
  std::vector<std::string> out;
  l.RangeFront([&](const std::string& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

std::vector<std::string> Backward(const List_t<std::string>& l) {
  std::vector<std::string> out;
  l.RangeBack([&](const std::string& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

using V = std::vector<std::string>;

// Builds the same pair the pop methods return, so one comparison covers both the element and the
// flag.
std::pair<std::string, bool> Got(std::string v, bool ok) { return {std::move(v), ok}; }

TEST(List, BackWrapsLazilyIntoSlotZero) {
  auto l = New<std::string>(3);
  EXPECT_TRUE(l.PushBack("a"));
  EXPECT_TRUE(l.PushBack("b"));
  EXPECT_TRUE(l.PushBack("c"));
  EXPECT_EQ(l.PopFront(), Got("a", true));
  // Three pushes left the back index at 3, equal to the capacity; this push turns it into 0 and
  // reuses the slot that popping "a" freed.
  EXPECT_TRUE(l.PushBack("d"));
  EXPECT_EQ(l.Slots()[0], "d");
  EXPECT_EQ(Forward(l), (V{"b", "c", "d"}));
  EXPECT_EQ(Backward(l), (V{"d", "c", "b"}));
  EXPECT_EQ(l.Front().first, "b");
  EXPECT_EQ(l.Back().first, "d");
  EXPECT_EQ(l.Size(), 3);
}

TEST(List, FullAndEmptyRings) {
  auto l = New<std::string>(2);
  EXPECT_EQ(l.PopFront(), Got("", false));
  EXPECT_EQ(l.PopBack(), Got("", false));
  EXPECT_FALSE(l.Front().second);
  EXPECT_FALSE(l.Back().second);
  ASSERT_TRUE(l.PushBack("a"));
  ASSERT_TRUE(l.PushBack("b"));
  EXPECT_FALSE(l.PushBack("c"));
  EXPECT_FALSE(l.PushFront("c"));
  EXPECT_EQ(Forward(l), (V{"a", "b"}));
  EXPECT_EQ(l.Size(), 2);
}

TEST(List, PushFrontIntoEmptyUsesLastSlot) {
  auto l = New<std::string>(4);
  ASSERT_TRUE(l.PushFront("x"));
  // PushFront steps back from index 0 to 4 - 1 = 3; the next one goes to slot 2.
  EXPECT_EQ(l.Slots()[3], "x");
  ASSERT_TRUE(l.PushFront("y"));
  EXPECT_EQ(Forward(l), (V{"y", "x"}));
  // The back index is still 0, so PopBack wraps to slot 3 too and finds "x", though nothing was
  // pushed at the back.
  EXPECT_EQ(l.PopBack(), Got("x", true));
  EXPECT_EQ(l.PopBack(), Got("y", true));
  EXPECT_FALSE(l.PopBack().second);
}

TEST(List, FrontBackKeepAndVisitorStops) {
  auto l = New<std::string>(3);
  l.PushBack("a");
  l.PushBack("b");
  EXPECT_EQ(l.Front().first, "a");
  EXPECT_EQ(l.Back().first, "b");
  EXPECT_EQ(l.Size(), 2);
  int calls = 0;
  // The comma operator counts the visit and then returns false, so a count of 1 proves the early
  // stop.
  l.RangeFront([&](const std::string&) { return ++calls, false; });
  EXPECT_EQ(calls, 1);
  calls = 0;
  l.RangeBack([&](const std::string&) { return ++calls, false; });
  EXPECT_EQ(calls, 1);
  l.Reset();
  EXPECT_EQ(l.Size(), 0);
  EXPECT_FALSE(l.PopFront().second);
  EXPECT_TRUE(Forward(l).empty());
}

TEST(List, MixedEndsAcrossManyWraps) {
  // A model deque checks every index move over many laps of the ring.
  auto l = New<int>(5);
  std::vector<int> model;
  unsigned seed = 7;
  for (int step = 0; step < 2000; ++step) {
    // Unsigned arithmetic wraps, so the fixed seed gives the same operations on every run.
    seed = seed * 1103515245 + 12345;
    // The two lowest bits of this generator repeat every four steps; the choice is taken from bit
    // 16 upwards instead.
    switch ((seed >> 16) % 4) {
      case 0:
        EXPECT_EQ(l.PushBack(step), model.size() < 5);
        if (model.size() < 5) model.push_back(step);
        break;
      case 1:
        EXPECT_EQ(l.PushFront(step), model.size() < 5);
        if (model.size() < 5) model.insert(model.begin(), step);
        break;
      case 2: {
        auto [v, ok] = l.PopFront();
        ASSERT_EQ(ok, !model.empty());
        if (ok) {
          EXPECT_EQ(v, model.front());
          model.erase(model.begin());
        }
        break;
      }
      default: {
        auto [v, ok] = l.PopBack();
        ASSERT_EQ(ok, !model.empty());
        if (ok) {
          EXPECT_EQ(v, model.back());
          model.pop_back();
        }
        break;
      }
    }
    std::vector<int> seen;
    l.RangeFront([&](int v) { return seen.push_back(v), true; });
    ASSERT_EQ(seen, model) << "step " << step;
  }
}

TEST(List, ZeroCapacityHoldsNothing) {
  auto l = New<int>(0);
  // With capacity 0 the ring counts as full and empty at once, so pushes and pops return before
  // they index a slot.
  EXPECT_FALSE(l.PushBack(1));
  EXPECT_FALSE(l.PushFront(1));
  EXPECT_FALSE(l.PopFront().second);
  EXPECT_EQ(l.Size(), 0);
}

}  // namespace
}  // namespace circular
