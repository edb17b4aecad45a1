// The offline token getter over a real local database file.
#include "internal/token_db/token_db.h"

#include <gtest/gtest.h>

#include <optional>

#include "internal/storage/db_sqlite/handout_testing.h"
#include "internal/storage/db_sqlite/local_office.h"

namespace token_db {
namespace {

using namespace std::chrono_literals;

class TokenDbTest : public db_sqlite::handout_testing::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    // Put and the getter share key_, so a token is sealed and opened with the same key location.
    key_.ProgramDir = dir_;
  }
  void Put(const std::string& token, const base::Time& until) {
    ASSERT_TRUE(db_sqlite::RW_put_token(entry_, ctx_, key_, until, db_sqlite::handout_testing::S(token)));
  }
  // Token_t holds a mutex and cannot be moved, so it is built directly in the caller's variable.
  // The callback captures the fixture, which must outlive the getter.
  Token_t Getter() {
    return Token_t(entry_, key_, [this](bool need) { flags_.push_back(need); });
  }

  db_sqlite::TokenKeyConfig_t key_;
  std::vector<bool> flags_;
  // Fixed once per test, so cache ages are exact offsets and no test has to sleep.
  const base::Time t0_ = base::Time::Now();
};

TEST_F(TokenDbTest, AnEmptyStoreAsksForATokenAndAStoredOneIsServedAsBearer) {
  Token_t getter = Getter();
  auto none = getter.TokenGet(ctx_, t0_, remote::NoHeader);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no token");
  EXPECT_EQ(flags_, std::vector<bool>{true});

  // The failed call cached nothing, so the same t0_ finds this token.
  Put("staff-token", t0_.Add(10min));
  auto tok = getter.TokenGet(ctx_, t0_, remote::NoHeader);
  ASSERT_TRUE(tok) << tok.error().Text();
  EXPECT_EQ(remote::AuthValue(**tok), "Bearer staff-token");
  // TokenGet fills in only the type and the text, so the record carries no lifetime.
  EXPECT_EQ((*tok)->Expires(), base::Duration{0});
  EXPECT_EQ(flags_, (std::vector<bool>{true, false}));
}

TEST_F(TokenDbTest, TheStoreIsReadAgainOnlyAfterTwoMinutes) {
  Put("first", t0_.Add(1h));
  Token_t getter = Getter();
  ASSERT_TRUE(getter.TokenGet(ctx_, t0_, remote::NoHeader));
  Put("second", t0_.Add(1h));
  struct Step {
    base::Duration at;
    std::string token;
  };
  // The first read set the end at t0_ + 120 s: 119 is still before it, 120 is not and reads
  // "second", moving the end to 240, so 239 is served from memory.
  for (const Step& s : std::vector<Step>{{119s, "first"}, {120s, "second"}, {239s, "second"}}) {
    auto tok = getter.TokenGet(ctx_, t0_.Add(s.at), remote::NoHeader);
    ASSERT_TRUE(tok);
    EXPECT_EQ((*tok)->Token(), s.token) << s.at.count();
  }
  // A token whose moment has passed counts as none once the cache ends.
  auto gone = getter.TokenGet(ctx_, t0_.Add(2h), remote::NoHeader);
  // Two hours is past both the cached end and the one-hour validity given to Put.
  ASSERT_FALSE(gone);
  EXPECT_EQ(flags_.back(), true);
}

TEST_F(TokenDbTest, AStoreFailureIsReturnedAndLeavesTheFlagAlone) {
  // Makes the store read itself fail, so TokenGet returns before either callback call.
  Exec("drop table employee");
  Token_t getter = Getter();
  auto tok = getter.TokenGet(ctx_, t0_, remote::NoHeader);
  ASSERT_FALSE(tok);
  EXPECT_NE(tok.error().Text(), "no token");
  EXPECT_TRUE(flags_.empty());
}

}  // namespace
}  // namespace token_db
