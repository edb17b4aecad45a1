#include "lib/tst/tst3.h"

#include <gtest/gtest.h>

#include <string>

namespace tst {
namespace {

TEST(State256, WalkOfAbc) {
  struct Row {
    char byte;
    std::int64_t i, j;
    std::uint8_t si, sj;
    std::uint64_t hash;
  };
  const Row rows[] = {
      {'a', 1, 100, 100, 1, 100},
      {'b', 2, 201, 201, 2, 8'060'902},
      {'c', 3, 48, 48, 3, 9'356'870'956'585'446},
  };
  State256_t st;
  st.Reset();
  std::uint64_t h = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.byte);
    auto step = st.StateNext(static_cast<std::uint8_t>(r.byte));
    EXPECT_EQ(step.i, r.i);
    EXPECT_EQ(step.j, r.j);
    EXPECT_EQ(step.si, r.si);
    EXPECT_EQ(step.sj, r.sj);
    h = Mix3_t{}(h, step);
    EXPECT_EQ(h, r.hash);
  }
}

TEST(State256, FirstByteHash) {
  for (int c = 0; c < 256; ++c) {
    State256_t st;
    st.Reset();
    EXPECT_EQ(Mix3_t{}(0, st.StateNext(static_cast<std::uint8_t>(c))), static_cast<std::uint64_t>((c + 3) % 256)) << c;
  }
}

struct Want {
  const char* s;
  char value;  // 0: the zero value
  std::int64_t stop;
  std::int64_t count;
};

template <class Mix>
void Check(const Tree3_t<char, Mix>& t, std::initializer_list<Want> table) {
  for (const Want& w : table) {
    SCOPED_TRACE(std::string("search \"") + w.s + "\"");
    auto got = t.Search(w.s);
    EXPECT_EQ(got.value, w.value);
    EXPECT_EQ(got.stop, w.stop);
    EXPECT_EQ(got.count, w.count);
  }
}

TEST(Tree3, SearchTable) {
  Tree3_t<char> t = NewTree3<char>();
  EXPECT_TRUE(t.Add("/api", 'A'));
  EXPECT_TRUE(t.Add("/api/login/", 'B'));
  Check(t, {
               {"/api", 'A', 3, 1},
               {"/api/version", 'A', 5, 1},
               {"/api/login", 'A', 9, 1},
               {"/api/login/", 'B', 10, 2},
               {"/api/login/local", 'B', 11, 2},
               {"/ap", 0, 2, 0},
               {"x/", 0, 0, 0},
               {"", 0, 0, 0},
               {"/API", 0, 1, 0},  // letter case matters
           });
}

TEST(Tree3, RepeatedKeyKeepsTheFirstValue) {
  Tree3_t<char> t;
  EXPECT_TRUE(t.Add("/api", 'A'));
  EXPECT_FALSE(t.Add("/api", 'Z'));
  Check(t, {{"/api", 'A', 3, 1}});
}

TEST(Tree3, LongerKeyFirst) {
  Tree3_t<char> t;
  EXPECT_TRUE(t.Add("/api/login/", 'B'));
  EXPECT_TRUE(t.Add("/api", 'A'));
  Check(t, {{"/api", 'A', 3, 1}, {"/api/login/local", 'B', 11, 2}});
}

TEST(Tree3, BytePrefixNotSegments) {
  Tree3_t<char> t;
  t.Add("/api/log", 'C');
  Check(t, {{"/api/login/local", 'C', 8, 1}, {"/api/lo", 0, 6, 0}});
}

TEST(Tree3, RootPrefix) {
  Tree3_t<char> t;
  t.Add("/", 'R');
  Check(t, {{"/", 'R', 0, 1}, {"/anything/at/all", 'R', 1, 1}, {"x/", 0, 0, 0}});
}

TEST(Tree3, EmptyTree) {
  Tree3_t<char> t;
  Check(t, {{"/api", 0, 0, 0}, {"", 0, 0, 0}});
}

TEST(Tree3, EmptyKeyIsNeverFound) {
  Tree3_t<char> t;
  EXPECT_TRUE(t.Add("", 'E'));
  EXPECT_TRUE(t.Add("", 'F'));
  Check(t, {{"", 0, 0, 0}, {"/", 0, 0, 0}});
  auto got = t.Search(std::string_view("\0abc", 4));
  EXPECT_EQ(got.count, 0);
}

TEST(Tree3, NonAsciiBytes) {
  Tree3_t<int> t;
  t.Add("/api/\xd0\xbf", 1);  // a two-byte character counts as its bytes
  EXPECT_EQ(t.Search("/api/\xd0\xbf\xd1\x80").count, 1);
  EXPECT_EQ(t.Search("/api/\xd0").count, 0);
}

TEST(Tree3, ValuesAreReferences) {
  struct Verifier {
    int id;
  };
  Verifier bearer{1}, basic{2};
  Tree3_t<const Verifier*> t;
  t.Add("/api/", &bearer);
  t.Add("/api/basic/", &basic);
  EXPECT_EQ(t.Search("/api/basic/x").value, &basic);
  EXPECT_EQ(t.Search("/api/x").value, &bearer);
  EXPECT_EQ(t.Search("/debug").value, nullptr);
}

// A hash step that collides everything: the running hash is always 0, so an entry is only
// (position, byte) and different strings share entries.
struct Collide {
  std::uint64_t operator()(std::uint64_t, const State256_t::Step_t&) const { return 0; }
};

TEST(Tree3, CollisionNeverHandsOutAnotherKeysValue) {
  Tree3_t<char, Collide> t;
  EXPECT_TRUE(t.Add("/a", 'A'));
  EXPECT_TRUE(t.Add("xb", 'X'));
  // "/b" walks (0,'/') of "/a", then (1,'b'), the value entry of "xb".
  Check(t, {{"/b", 0, 1, 0}, {"/a", 'A', 1, 1}, {"xb", 'X', 1, 1}, {"/bc", 0, 2, 0}});
}

TEST(Tree3, LongerKeyBehindAnotherKeysValueEntryIsFound) {
  // The walk of "/bad" passes (1,'b'), the value entry of "xb": the longer key behind it must
  // still be found.
  Tree3_t<char, Collide> t;
  EXPECT_TRUE(t.Add("xb", 'X'));
  EXPECT_TRUE(t.Add("/bad", 'D'));
  Check(t, {{"/bad", 'D', 3, 1}, {"/bad/x", 'D', 4, 1}, {"/ba", 0, 2, 0}, {"xbad", 'X', 3, 1}});

  // The same through a deny list: a path under a denied prefix stays denied.
  Tree3_t<int, Collide> deny;
  deny.Add("/ab", 1);
  deny.Add("/xbc/secret", 2);
  EXPECT_EQ(deny.Search("/xbc/secret/file").value, 2);
  EXPECT_EQ(deny.Search("/xbc/secret/file").count, 1);
}

TEST(Tree3, CollidingKeysAreBothStored) {
  Tree3_t<char, Collide> t;
  EXPECT_TRUE(t.Add("xb", 'X'));
  EXPECT_TRUE(t.Add("/b", 'B'));  // ends on the same entry as "xb"
  EXPECT_FALSE(t.Add("/b", 'Z'));
  EXPECT_TRUE(t.Add("", 'E'));
  EXPECT_TRUE(t.Add(std::string_view("\0", 1), 'N'));  // (0, 0, 0) is the empty key's entry here
  Check(t, {{"xb", 'X', 1, 1}, {"/b", 'B', 1, 1}, {"/b/more", 'B', 2, 1}});
  EXPECT_EQ(t.Search(std::string_view("\0", 1)).value, 'N');
}

TEST(Tree3, OpenPrefixIsNotOpenedByACollidingPath) {
  // An open route and a guarded one: a path that only collides with the open prefix must not
  // count as open.
  Tree3_t<int, Collide> open;
  open.Add("/pub", 1);
  EXPECT_EQ(open.Search("/pub/page").count, 1);
  EXPECT_EQ(open.Search("/pub").count, 1);
  Tree3_t<int, Collide> deny;
  deny.Add("/ab", 1);
  deny.Add("/xc", 1);
  EXPECT_EQ(deny.Search("/ac").count, 0);  // (0,'/') (1,'a') (2,'c') all exist, but "/ac" is no key
  EXPECT_EQ(deny.Search("/xc").count, 1);
}

}  // namespace
}  // namespace tst
