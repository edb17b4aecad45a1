/*
 * Unit tests that pin down the ordered hash list and its free re-linking functions through small
 * lists whose order can be read off by eye. Most tests fill a list with a few integer keys, apply
 * one operation and compare the resulting order through a helper that also checks the backward
 * links and the map's size. Sorting gets its own value type, so that stability and the number of
 * comparisons show. Ownership is tested by counting live values, which reveals elements that are
 * leaked or released too early. Each test builds its own lists; only the live counter is shared,
 * and the tests that use it expect it back at zero.
 */
#include "lib/cache/cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cache {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using IntCache = Cache_t<int, int>;

// The keys front to back; fails the test when the backward walk does not mirror it, so every
// check of an order also checks that both link directions agree.
template <class C>
std::vector<int> Keys(const C& c) {
  std::vector<int> fwd, back;
  for (auto e = c.Front(); e != c.End(); e = e->Next()) fwd.push_back(e->Key);
  // Inserting at the beginning turns the backward walk into front-to-back order, so the two
  // vectors compare directly. The cost is quadratic, which is fine only for the short lists used
  // with this helper.
  for (auto e = c.Back(); e != c.End(); e = e->Prev()) back.insert(back.begin(), e->Key);
  EXPECT_EQ(fwd, back) << "forward and backward walks disagree";
  // Ties the ring to the map: an element cut from the ring but still in the map makes the walk
  // shorter than Size.
  EXPECT_EQ(static_cast<std::int64_t>(fwd.size()), c.Size());
  return fwd;
}

// Appends the keys in the given order, each value equal to its key. A key already present would
// move to the back and keep its value, because the second callback does nothing.
void Fill(IntCache& c, std::vector<int> keys) {
  for (int k : keys) c.PushBack(k, [k](int& v) { v = k; }, [](int&) {});
}

auto Nop = [](int&) {};

TEST(Cache, EmptyList) {
  IntCache c = New<int, int>();
  EXPECT_EQ(c.Size(), 0);
  EXPECT_EQ(c.Front(), c.End());
  EXPECT_EQ(c.Back(), c.End());
  // Back on an empty list is the sentinel, not null, so it can be dereferenced and shows a
  // value-initialised int.
  EXPECT_EQ(c.Back()->Value, 0);
  EXPECT_EQ(c.End()->Next(), c.End());
  EXPECT_EQ(c.End()->Prev(), c.End());
  auto [e, ok] = c.Find(1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e, nullptr);
  auto [r, rok] = c.Remove(1);
  EXPECT_FALSE(rok);
  EXPECT_EQ(r, nullptr);
  // On an empty ring both sorts step from the sentinel back to the sentinel, so their loops end
  // before any comparison.
  int calls = 0;
  auto less = [&](const Value_t<int, int>& a, const Value_t<int, int>& b) { ++calls; return a.Value < b.Value; };
  c.InsertionSortBack(less);
  c.InsertionSortFront(less);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Keys(c).empty());
}

// Each insertion on a list 1, 2, 3 (and on a new key): which callback ran, the flag, the order.
TEST(Cache, Insertions) {
  enum Op { kPushBack, kPushFront, kCreateBack, kCreateFront };
  struct Case {
    const char* name;
    Op op;
    int key;
    bool created;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"PushBack of the back key keeps the order", kPushBack, 3, false, {1, 2, 3}},
      {"PushBack of the front key moves it back", kPushBack, 1, false, {2, 3, 1}},
      {"PushBack of a new key", kPushBack, 9, true, {1, 2, 3, 9}},
      {"PushFront of the back key moves it front", kPushFront, 3, false, {3, 1, 2}},
      {"PushFront of the front key keeps the order", kPushFront, 1, false, {1, 2, 3}},
      {"PushFront of a new key", kPushFront, 9, true, {9, 1, 2, 3}},
      {"CreateBack of the front key keeps its place", kCreateBack, 1, false, {1, 2, 3}},
      {"CreateBack of a new key", kCreateBack, 9, true, {1, 2, 3, 9}},
      {"CreateFront of the back key keeps its place", kCreateFront, 3, false, {1, 2, 3}},
      {"CreateFront of a new key", kCreateFront, 9, true, {9, 1, 2, 3}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh list for each case keeps one operation's re-ordering out of the next.
    IntCache c;
    Fill(c, {1, 2, 3});
    int news = 0, olds = 0;
    // The two callbacks leave different traces in the value: a new key ends at 100, while a
    // present key 3 goes from 3 to 1003. A callback run on the wrong path or twice therefore shows
    // in the value as well as in the counters.
    auto on_new = [&](int& v) { ++news; v = 100; };
    auto on_old = [&](int& v) { ++olds; v += 1000; };
    std::pair<IntCache::Elem, bool> got;
    switch (tc.op) {
      case kPushBack: got = c.PushBack(tc.key, on_new, on_old); break;
      case kPushFront: got = c.PushFront(tc.key, on_new, on_old); break;
      case kCreateBack: got = c.CreateBack(tc.key, on_new, on_old); break;
      case kCreateFront: got = c.CreateFront(tc.key, on_new, on_old); break;
    }
    EXPECT_EQ(got.second, tc.created);
    // ASSERT rather than EXPECT, because the following lines dereference the element.
    ASSERT_NE(got.first, nullptr);
    EXPECT_EQ(got.first->Key, tc.key);
    EXPECT_EQ(news, tc.created ? 1 : 0);
    EXPECT_EQ(olds, tc.created ? 0 : 1);
    EXPECT_EQ(got.first->Value, tc.created ? 100 : tc.key + 1000);
    EXPECT_EQ(Keys(c), tc.order);
  }
}

TEST(Cache, NewElementIsOutsideTheListDuringItsCallback) {
  IntCache c;
  Fill(c, {1});
  bool seen = true;
  std::int64_t size_inside = -1;
  c.PushBack(
      2,
      [&](int&) {
        // The insertion calls this after its lookup but before it touches map or ring, so key 2 is
        // not found and the size is still the 1 from Fill.
        seen = c.Find(2).second;
        size_inside = c.Size();
      },
      Nop);
  EXPECT_FALSE(seen);
  EXPECT_EQ(size_inside, 1);
  EXPECT_THAT(Keys(c), ElementsAre(1, 2));
}

TEST(Cache, FailedNewCallbackLeavesKeyAbsent) {
  IntCache c;
  Fill(c, {1});
  // The exception leaves the insertion before the map entry is made, so there is nothing to roll
  // back; the half-made element is freed with its shared pointer.
  EXPECT_THROW(c.PushBack(2, [](int&) { throw std::runtime_error("x"); }, Nop), std::runtime_error);
  EXPECT_FALSE(c.Find(2).second);
  EXPECT_THAT(Keys(c), ElementsAre(1));
}

TEST(Cache, SecondCallbackOfPushSeesTheNewPlace) {
  IntCache c;
  Fill(c, {1, 2});
  bool at_back = false;
  // Key 1 starts at the front. The move to the back comes before the callback for a present key,
  // so Back already answers 1 inside it.
  c.PushBack(1, Nop, [&](int&) { at_back = c.Back()->Key == 1; });
  EXPECT_TRUE(at_back);
}

TEST(Cache, FindMoves) {
  IntCache c;
  Fill(c, {1, 2, 3});
  EXPECT_TRUE(c.Find(1).second);
  EXPECT_THAT(Keys(c), ElementsAre(1, 2, 3));
  EXPECT_TRUE(c.FindBack(1).second);
  EXPECT_THAT(Keys(c), ElementsAre(2, 3, 1));
  EXPECT_TRUE(c.FindFront(3).second);
  EXPECT_THAT(Keys(c), ElementsAre(3, 2, 1));
  EXPECT_TRUE(c.FindBack(1).second);  // the back element to the back: no change
  EXPECT_THAT(Keys(c), ElementsAre(3, 2, 1));
  auto [e, ok] = c.FindFront(7);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e, nullptr);
}

TEST(Cache, BorrowedViews) {
  IntCache c;
  EXPECT_EQ(c.PeekFront(), nullptr);
  EXPECT_EQ(c.Peek(1), nullptr);
  Fill(c, {4, 5});
  ASSERT_NE(c.PeekFront(), nullptr);
  EXPECT_EQ(c.PeekFront()->Key, 4);
  ASSERT_NE(c.Peek(5), nullptr);
  // Peek must lead to the very element the map shares out, not to a copy.
  EXPECT_EQ(c.Peek(5), c.Find(5).first.get());
  EXPECT_EQ(c.Peek(6), nullptr);
}

TEST(Cache, RemoveWhileWalking) {
  IntCache c;
  Fill(c, {1, 2, 3, 4, 5});
  std::vector<int> visited;
  // Removal leaves the element's own links alone, and e keeps it alive. After 2 is removed, 1 and
  // 3 are linked to each other, yet 2 still leads to 3 and the walk goes on.
  for (auto e = c.Front(); e != c.End(); e = e->Next()) {
    visited.push_back(e->Key);
    if (e->Key % 2 == 0) {
      auto [r, ok] = c.Remove(e->Key);
      EXPECT_TRUE(ok);
      EXPECT_EQ(r, e);
    }
  }
  EXPECT_THAT(visited, ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(Keys(c), ElementsAre(1, 3, 5));

  // Removing every element this way empties the list and ends at End.
  visited.clear();
  // Declared outside the loop so that the element the walk ended on can be checked afterwards.
  auto e = c.Front();
  for (; e != c.End(); e = e->Next()) {
    visited.push_back(e->Key);
    c.Remove(e->Key);
  }
  EXPECT_EQ(e, c.End());
  EXPECT_THAT(visited, ElementsAre(1, 3, 5));
  EXPECT_EQ(c.Size(), 0);
  // When the last element is cut, both its neighbours are the sentinel, which ends up linked to
  // itself again as in a new list.
  EXPECT_EQ(c.End()->Next(), c.End());
  EXPECT_EQ(c.End()->Prev(), c.End());
}

TEST(Cache, RemovedElementStaysReadable) {
  IntCache c;
  Fill(c, {1, 2, 3});
  auto [e, ok] = c.Remove(2);
  ASSERT_TRUE(ok);
  // Later changes to the list do not invalidate what the holder has.
  c.Remove(3);
  c.Remove(1);
  Fill(c, {7});
  EXPECT_EQ(e->Key, 2);
  EXPECT_EQ(e->Value, 2);
  // Element 2 owns its successor through its next link, so 3 is still alive here although it has
  // left the map and the ring.
  ASSERT_NE(e->Next(), nullptr);
  EXPECT_EQ(e->Next()->Key, 3);
  EXPECT_THAT(Keys(c), ElementsAre(7));
  // A removed key can be made again.
  Fill(c, {2});
  EXPECT_THAT(Keys(c), ElementsAre(7, 2));
}

TEST(Cache, RemoveOnlyElement) {
  IntCache c;
  Fill(c, {1});
  EXPECT_TRUE(c.Remove(1).second);
  EXPECT_EQ(c.Front(), c.End());
  EXPECT_EQ(c.Back(), c.End());
  EXPECT_EQ(c.End()->Next(), c.End());
  EXPECT_EQ(c.End()->Prev(), c.End());
}

// Values are (number, tag); the order looks at the number only, so the tags show stability.
using SortCache = Cache_t<int, std::pair<int, char>>;
using SortElem = Value_t<int, std::pair<int, char>>;

std::vector<std::pair<int, char>> SortValues(const SortCache& c) {
  std::vector<std::pair<int, char>> out;
  for (auto e = c.Front(); e != c.End(); e = e->Next()) out.push_back(e->Value);
  return out;
}

// Stability follows from the strict order: an element stops in front of an equal one instead of
// passing it. In the back sort of 1a 2b 1c 2d, 1c first passes 2d; later 1a passes 2b and 2d but
// stops at 1c, giving 2b 2d 1a 1c.
TEST(Cache, InsertionSorts) {
  using P = std::pair<int, char>;
  struct Case {
    const char* name;
    bool back;  // InsertionSortBack, else InsertionSortFront
    std::vector<P> in;
    std::vector<P> out;
    // On a sorted list of five, each of the four neighbouring pairs is compared once and nothing
    // moves, hence 4.
    int comparisons;  // -1: not checked
  };
  const Case cases[] = {
      {"back: 3 1 2", true, {{3, 'a'}, {1, 'b'}, {2, 'c'}}, {{3, 'a'}, {2, 'c'}, {1, 'b'}}, -1},
      {"front: 3 1 2", false, {{3, 'a'}, {1, 'b'}, {2, 'c'}}, {{1, 'b'}, {2, 'c'}, {3, 'a'}}, -1},
      {"back: equal numbers keep their order",
       true,
       {{1, 'a'}, {2, 'b'}, {1, 'c'}, {2, 'd'}},
       {{2, 'b'}, {2, 'd'}, {1, 'a'}, {1, 'c'}},
       -1},
      {"front: equal numbers keep their order",
       false,
       {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}},
       {{1, 'b'}, {1, 'd'}, {2, 'a'}, {2, 'c'}},
       -1},
      {"back: sorted list costs n - 1",
       true,
       {{5, 'a'}, {4, 'b'}, {3, 'c'}, {2, 'd'}, {1, 'e'}},
       {{5, 'a'}, {4, 'b'}, {3, 'c'}, {2, 'd'}, {1, 'e'}},
       4},
      {"front: sorted list costs n - 1",
       false,
       {{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}, {5, 'e'}},
       {{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}, {5, 'e'}},
       4},
      {"back: one element", true, {{1, 'a'}}, {{1, 'a'}}, 0},
      {"front: one element", false, {{1, 'a'}}, {{1, 'a'}}, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SortCache c;
    int key = 0;
    // Keys are the input positions 0, 1, 2 and so on, since equal numbers used as keys would
    // collapse into one element.
    for (const P& p : tc.in) c.PushBack(key++, [&](P& v) { v = p; }, [](P&) {});
    int calls = 0;
    auto less = [&](const SortElem& a, const SortElem& b) {
      ++calls;
      return a.Value.first < b.Value.first;
    };
    if (tc.back) {
      c.InsertionSortBack(less);
    } else {
      c.InsertionSortFront(less);
    }
    EXPECT_EQ(SortValues(c), tc.out);
    if (tc.comparisons >= 0) {
      EXPECT_EQ(calls, tc.comparisons);
    }
    // The map still finds every element after the re-linking.
    for (int k = 0; k < key; ++k) EXPECT_TRUE(c.Find(k).second);
  }
}

TEST(Cache, SortAcceptsLessType) {
  SortCache c;
  for (int k : {2, 3, 1}) c.PushBack(k, [k](std::pair<int, char>& v) { v = {k, 'x'}; }, [](auto&) {});
  // The sorts take any callable; this covers the std::function form next to the plain lambdas used
  // above.
  Less_t<int, std::pair<int, char>> less = [](const SortElem& a, const SortElem& b) {
    return a.Value.first < b.Value.first;
  };
  c.InsertionSortBack(less);
  EXPECT_EQ(c.Front()->Key, 3);
  EXPECT_EQ(c.Back()->Key, 1);
}

// Neighbours are the delicate case, because one element's link points at the other. Swapping 2 and
// 3 first exchanges the next links, leaving 3 pointing at itself for a moment; the exchange of the
// prev links and the last two assignments then give 1, 3, 2, 4.
TEST(Cache, Swap) {
  struct Case {
    const char* name;
    int a, b;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"neighbours", 2, 3, {1, 3, 2, 4, 5}},
      {"neighbours in the other order", 3, 2, {1, 3, 2, 4, 5}},
      {"front and back", 1, 5, {5, 2, 3, 4, 1}},
      {"back and front", 5, 1, {5, 2, 3, 4, 1}},
      {"apart", 2, 4, {1, 4, 3, 2, 5}},
      {"front and its neighbour", 1, 2, {2, 1, 3, 4, 5}},
      {"back and its neighbour", 5, 4, {1, 2, 3, 5, 4}},
      {"an element with itself", 3, 3, {1, 2, 3, 4, 5}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    IntCache c;
    Fill(c, {1, 2, 3, 4, 5});
    Swap(c.Find(tc.a).first, c.Find(tc.b).first);
    EXPECT_EQ(Keys(c), tc.order);
  }
  // The two-element list: the front and the back are neighbours both ways round the ring.
  IntCache two;
  Fill(two, {1, 2});
  Swap(two.Find(1).first, two.Find(2).first);
  EXPECT_THAT(Keys(two), ElementsAre(2, 1));
}

TEST(Cache, CutAndRelink) {
  for (int k : {1, 2, 3}) {
    SCOPED_TRACE(k);
    IntCache c;
    Fill(c, {1, 2, 3});
    auto e = c.Find(k).first;
    // Cutting touches only the ring, so the map still counts three keys. The element must be
    // linked in again before the order is checked, or walk and Size would disagree.
    CutList(e);
    SetPrev(e, c.End());
    EXPECT_EQ(c.Back()->Key, k);
    EXPECT_EQ(Keys(c).size(), 3u);
  }
  IntCache c;
  Fill(c, {1, 2, 3});
  auto e = c.Find(3).first;
  CutList(e);
  SetNext(e, c.End());
  EXPECT_THAT(Keys(c), ElementsAre(3, 1, 2));
  e = c.Find(2).first;
  CutList(e);
  // Any linked element can serve as the anchor, not only the sentinel: 2 goes directly in front of
  // 1.
  SetPrev(e, c.Find(1).first);
  EXPECT_THAT(Keys(c), ElementsAre(3, 2, 1));
}

// A value that counts the live copies of itself, to see that every element is freed.
struct Tracked {
  static inline int live = 0;
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};

TEST(Cache, ClearAndDestructionFreeEveryElement) {
  constexpr int kMany = 100000;  // deep enough that a recursive release would blow the stack
  {
    Cache_t<int, Tracked> c;
    for (int k = 0; k < kMany; ++k) c.PushBack(k, [](Tracked&) {}, [](Tracked&) {});
    EXPECT_EQ(Tracked::live, kMany + 1);  // + the sentinel's value
    c.Clear();
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(c.Front(), c.End());

    for (int k = 0; k < kMany; ++k) c.PushBack(k, [](Tracked&) {}, [](Tracked&) {});
    // An element held elsewhere keeps the old ring readable until it is let go.
    auto held = c.Find(0).first;
    c.Clear();
    EXPECT_EQ(held->Key, 0);
    EXPECT_EQ(held->Next()->Key, 1);
    // Letting go of the front frees the whole chain of 100000 at once, which works only because
    // the element's destructor releases its successors in a loop. The 1 left is the new sentinel.
    held.reset();
    EXPECT_EQ(Tracked::live, 1);

    // The list is left full on purpose, so that the destructor at the end of the scope has to free
    // it.
    for (int k = 0; k < kMany; ++k) c.PushFront(k, [](Tracked&) {}, [](Tracked&) {});
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Cache, RemovedElementsAreFreedWhenLetGo) {
  {
    Cache_t<int, Tracked> c;
    for (int k = 0; k < 10; ++k) c.PushBack(k, [](Tracked&) {}, [](Tracked&) {});
    auto [e, ok] = c.Remove(4);
    ASSERT_TRUE(ok);
    // The loop meets key 4 a second time, which is a plain miss. Keys 0 to 3 are freed as they go,
    // but 4 holds 5, which holds 6, and so on up to 9.
    for (int k = 0; k < 10; ++k) c.Remove(k);
    EXPECT_EQ(Tracked::live, 1 + 6);  // the sentinel, 4 and the successors 4 still holds
    // The release runs from 4 through 9 and stops at the sentinel, which the list itself still
    // owns.
    e.reset();
    EXPECT_EQ(Tracked::live, 1);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Cache, MoveLeavesAnEmptyUsableList) {
  IntCache a;
  Fill(a, {1, 2});
  IntCache b(std::move(a));
  EXPECT_THAT(Keys(b), ElementsAre(1, 2));
  EXPECT_EQ(a.Size(), 0);  // NOLINT(bugprone-use-after-move): the moved-from list is defined empty
  Fill(a, {3});
  EXPECT_THAT(Keys(a), ElementsAre(3));
  // Move assignment releases the target's own elements first, so 1 and 2 are gone and only 3
  // remains.
  b = std::move(a);
  EXPECT_THAT(Keys(b), ElementsAre(3));
}

TEST(Cache, StringKeys) {
  Cache_t<std::string, int> c;
  // The literal becomes a temporary string that dies with the statement; the element and the map
  // each keep their own copy of the key.
  c.PushBack("a", [](int& v) { v = 1; }, Nop);
  c.PushBack("b", [](int& v) { v = 2; }, Nop);
  EXPECT_EQ(c.Find("b").first->Value, 2);
  EXPECT_EQ(c.Front()->Key, "a");
}

}  // namespace
}  // namespace cache
