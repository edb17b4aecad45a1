// The local store's office binding, staff sign-in codes and stored service token, on the real
// schema and a real database file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "internal/storage/db_sqlite/handout_testing.h"
#include "internal/storage/db_sqlite/local_office.h"
#include "internal/storage/db_sqlite/token_seal.h"
#include "internal/storage/storage.h"
#include "lib/log/log.h"
#include "localdb/localdb.h"

namespace db_sqlite {
namespace {

using handout_testing::I;
using handout_testing::S;

// The tests call the store's functions on the fixture's database and then check the outcome twice,
// through the matching read function and through raw SQL. Activation gives a complete binding that
// a test can spoil one field at a time. Sign-in codes and the service token share the table
// employee, the token in the row of employee 0, which is why row counts there matter. The fixture
// keeps the token key in the test's own directory, and a capturing logger stands in for the
// process logger where log text is examined.
models::OfficeActivateOut_t Activation() {
  models::OfficeActivateOut_t a;
  a.Db_id = I(77);
  a.Office_id = I(10);
  a.Office_name = S("ПВЗ на Ленина");
  a.Country = S("RU");
  a.Utc_timezone = I(3);
  return a;
}

// Every line the process logger is handed, formatted.
class CapturingLogger final : public logger::Logger {
 public:
  logger::Level_map_t CopyLevelMap() const override { return {}; }
  // The arguments are formatted into the line at once, so a secret passed as an argument is found
  // by a text search just like one in the format itself. The level is ignored, which keeps debug
  // lines too.
  void Log(const base::Context&, const logger::Info_t&, logger::Format_t format, base::Args args) override {
    std::lock_guard lock(mu_);
    lines_.push_back(base::Sprintf(format.Text, std::span<const base::Arg>(args)));
  }
  void Range(const RangeFunc&) const override {}
  logger::Level_map_t SwapLevelMap(const logger::Level_map_t&) override { return {}; }

  // Joins the lines with a newline after each, so a searched text can't be formed by accident
  // across two lines.
  std::string All() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  // Guards lines_, which Log appends to and All reads.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class LocalOfficeTest : public handout_testing::LocalDbTest {
 protected:
  // The base set-up comes first and dir_ is read only after it. With ProgramDir set, the default
  // key file is configs/token.key below that directory, so no test touches a key elsewhere.
  void SetUp() override {
    LocalDbTest::SetUp();
    key_.ProgramDir = dir_;
  }

  // Reads unformatted bytes, white space included. A file that can't be opened gives an empty
  // string, which DatabaseBytes relies on when there is no log file.
  std::string FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The database and its write-ahead log, as they lie on disk.
  std::string DatabaseBytes() {
    // Both files are needed: in write-ahead mode a fresh commit may lie in the log alone, and a
    // search of the main file would miss it.
    std::string all = FileBytes(file_);
    std::filesystem::path wal = file_;
    // += appends to the file name itself, x.db to x.db-wal, where / would add a path component.
    wal += "-wal";
    return all + FileBytes(wal);
  }

  // Names no key file, so the default place below ProgramDir applies.
  TokenKeyConfig_t key_;
};

// ---- Binding ----

TEST_F(LocalOfficeTest, ActivationBindsTheStoreOnceAndReadsBack) {
  // An unbound store is not an error: the read succeeds and its fields are null.
  auto before = RO_get_local_office(entry_, ctx_);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before.value.Office_id.Valid);
  EXPECT_FALSE(before.value.Db_id.Valid);

  ASSERT_TRUE(RW_office_activate(entry_, ctx_, Activation()));
  auto after = RO_get_local_office(entry_, ctx_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value.Office_id.Data, 10);
  EXPECT_EQ(after.value.Office_name.Data, "ПВЗ на Ленина");
  EXPECT_EQ(after.value.Country.Data, "RU");
  EXPECT_EQ(after.value.Db_id.Data, 77);
  EXPECT_FALSE(after.value.TypePoint.Valid);
  EXPECT_EQ(One("select utc_time_zone from office"), "3");

  // Even the same binding sent again is refused, so activation can't be repeated to correct a
  // field; the store has to be deactivated first.
  auto again = RW_office_activate(entry_, ctx_, Activation());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "База уже привязана к офису");
}

// Each case seeds a store, spoils at most one field and expects the exact refusal. One row in
// either table is enough to count as bound.
TEST_F(LocalOfficeTest, ActivationRefusesAHalfBoundStoreAndDataWithoutIds) {
  struct Case {
    std::string name;
    std::string seed;
    void (*change)(models::OfficeActivateOut_t&);
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"only a database id", "insert into db_param(db_id) values (1)", [](auto&) {}, "База уже привязана к офису"},
      {"only an office",
       "insert into office(office_id, office_name, country, utc_time_zone) values (1, 'x', 'RU', 3)", [](auto&) {},
       "База уже привязана к офису"},
      {"no database id", "", [](auto& a) { a.Db_id = {}; }, "NOT NULL constraint failed: db_param.db_id"},
      {"no office id", "", [](auto& a) { a.Office_id = {}; }, "NOT NULL constraint failed: office.office_id"},
      {"no office name", "", [](auto& a) { a.Office_name = {}; }, "NOT NULL constraint failed: office.office_name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case seeded, or its rows would make every later case fail as
    // already bound.
    Exec("delete from office; delete from db_param");
    if (!c.seed.empty()) Exec(c.seed);
    // Gives the two counts as one text: "0/1" for only a database id, "1/0" for only an office,
    // "0/0" for the cases without a seed. The same text after the call proves that whichever
    // insert succeeded before the failing one was undone.
    const std::string bound = One("select (select count(*) from office) || '/' || (select count(*) from db_param)");
    auto a = Activation();
    c.change(a);
    auto st = RW_office_activate(entry_, ctx_, a);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.refusal);
    EXPECT_EQ(One("select (select count(*) from office) || '/' || (select count(*) from db_param)"), bound);
  }
}

// One outgoing message is enough to refuse the reset, since it would be lost unsent; incoming
// messages don't hold it back and are deleted.
TEST_F(LocalOfficeTest, DeactivationWaitsForTheOutgoingQueueAndKeepsHistoryAndDictionaries) {
  ASSERT_TRUE(RW_office_activate(entry_, ctx_, Activation()));
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(5), S("79001234567"), S("4321")));
  ASSERT_TRUE(RW_put_token(entry_, ctx_, key_, base::Time::Now().Add(std::chrono::hours(1)), S("service-token")));
  // Nothing here writes hist_sio; the one history row expected at the end for item 1 comes from
  // the store's own record keeping on sio.
  Exec("insert into sio(shk_id, location_id, location_type_id) values (1, 2, 3);"
       "insert into queue_in(type, data) values ('sio', '{}'), ('stb', '{}');"
       "insert into status(status_id, status_name, is_final) values (16, 'продан', 1);"
       "insert into uio_avatar(pkey, avatar_id) values (1, 4);"
       "insert into queue_out(type, data) values ('png', '{}')");

  auto refused = RW_office_deactivate(entry_, ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "База не может быть сброшена, в исходящей очереди есть сообщение(я)");
  // The refusal comes before anything is deleted, so the office is still bound.
  EXPECT_EQ(One("select count(*) from office"), "1");

  Exec("delete from queue_out");
  ASSERT_TRUE(RW_office_deactivate(entry_, ctx_));
  auto office = RO_get_local_office(entry_, ctx_);
  ASSERT_TRUE(office.ok());
  EXPECT_FALSE(office.value.Office_id.Valid);
  auto token = RO_get_token(entry_, ctx_, key_, base::Time::Now());
  ASSERT_TRUE(token.ok());
  EXPECT_FALSE(token.value.Valid);
  // Codes and token live in the same table, and both are gone after the reset.
  auto employee = RO_check_employee(entry_, ctx_, I(5));
  ASSERT_TRUE(employee.ok());
  EXPECT_FALSE(employee.value.Valid);
  EXPECT_EQ(One("select count(*) from queue_in"), "0");
  EXPECT_EQ(One("select count(*) from sio"), "0");
  EXPECT_EQ(One("select count(*) from uio_avatar"), "0");
  EXPECT_EQ(One("select count(*) from hist_sio where shk_id = 1"), "1");
  EXPECT_EQ(One("select count(*) from status"), "1");
  // The reset must leave the schema version alone. Comparing it with the number of migration files
  // works as long as they are numbered from 1 without gaps.
  EXPECT_EQ(One("select version from schema_migrations"), std::to_string(localdb::Glob("migrate", "*.up.sql").size()));
}

TEST_F(LocalOfficeTest, QueueInCountCountsEveryWaitingMessage) {
  auto empty = RO_queue_in_count(entry_, ctx_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value, 0);
  // The second message has already failed once and still counts as waiting.
  Exec("insert into queue_in(type, data, err_txt, err_cnt) values ('sio', '{}', null, 0), ('stb', '{}', 'bad', 1)");
  auto two = RO_queue_in_count(entry_, ctx_);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value, 2);
}

// ---- Sign-in codes ----

TEST_F(LocalOfficeTest, ACodeIsStoredOnlyAsAHashAndTheSecondReplacesTheFirst) {
  // Both calls name employee 5, so the second rewrites that row: one row remains, with the new
  // login and the hash of the new code.
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(5), S("79001234567"), S("4321")));
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(5), S("79007654321"), S("8765")));
  EXPECT_EQ(One("select count(*) from employee"), "1");
  EXPECT_EQ(One("select login_name from employee"), "79007654321");
  const std::string stored = One("select pass_hash from employee");
  // Just the form can be checked, because the hash is salted and differs from run to run;
  // RO_check_code below proves that it matches the code.
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  EXPECT_EQ(stored.find("8765"), std::string::npos);

  // A login that no longer exists and a wrong code give the same answer, a successful read with a
  // null id. Errors are kept for reads that fail.
  auto old_code = RO_check_code(entry_, ctx_, S("79001234567"), S("4321"));
  ASSERT_TRUE(old_code.ok());
  EXPECT_FALSE(old_code.value.Valid);
  auto wrong = RO_check_code(entry_, ctx_, S("79007654321"), S("4321"));
  ASSERT_TRUE(wrong.ok());
  EXPECT_FALSE(wrong.value.Valid);
  auto right = RO_check_code(entry_, ctx_, S("79007654321"), S("8765"));
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(right.value.Data, 5);
  auto employee = RO_check_employee(entry_, ctx_, I(5));
  ASSERT_TRUE(employee.ok());
  EXPECT_EQ(employee.value.Data, 5);
  auto nobody = RO_check_employee(entry_, ctx_, I(6));
  ASSERT_TRUE(nobody.ok());
  EXPECT_FALSE(nobody.value.Valid);
}

TEST_F(LocalOfficeTest, OnlyVerifiedHashesSignIn) {
  // A login set without a code, and a row holding a value that is not a hash.
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(5), S("79001234567"), {}));
  EXPECT_EQ(One("select pass_hash from employee where employee_id = 5"), "");
  // This row shares the login and holds the very text tried as a code below, so a plain comparison
  // of code and column would let it in.
  Exec("insert into employee(employee_id, login_name, pass_hash) values (6, '79001234567', '1234')");
  for (const null::String& code : {null::String{}, S(""), S("1234")}) {
    auto out = RO_check_code(entry_, ctx_, S("79001234567"), code);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value.Valid) << code.Data;
  }
}

// The rows are written as 9, 3, 4 but read as 3, 4, 9. Row 3 matches, 4 has another code, and 9
// matches again and replaces 3, so the answer doesn't depend on the order of writing.
TEST_F(LocalOfficeTest, OfSeveralEmployeesSharingALoginTheLastMatchingRowSignsIn) {
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(9), S("shared"), S("1111")));
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(3), S("shared"), S("1111")));
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(4), S("shared"), S("2222")));
  auto out = RO_check_code(entry_, ctx_, S("shared"), S("1111"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value.Data, 9);  // rows come in row id order: 3, 4, 9
}

TEST_F(LocalOfficeTest, ACodeForNoEmployeeIsRefused) {
  // The empty braces are a null employee id; the table's own constraint refuses it and no row is
  // left.
  auto st = RW_put_code(entry_, ctx_, {}, S("79001234567"), S("4321"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NOT NULL constraint failed: employee.employee_id");
  EXPECT_EQ(One("select count(*) from employee"), "0");
}

// ---- The service token ----

TEST_F(LocalOfficeTest, TheTokenIsSealedAtRestAndReadBackUntilItsMoment) {
  // The middle part is plain words, so it can be searched for in the raw database bytes.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.service-token-text.c2lnbmF0dXJl";
  // One moment serves the whole test, which makes the comparison at exactly ten minutes
  // independent of how long the calls take.
  const base::Time now = base::Time::Now();
  ASSERT_TRUE(RW_put_token(entry_, ctx_, key_, now.Add(std::chrono::minutes(10)), S(token)));

  const std::string stored = One("select token from employee where employee_id = 0");
  EXPECT_TRUE(stored.starts_with("enc1:")) << stored;
  EXPECT_EQ(DatabaseBytes().find("service-token-text"), std::string::npos);

  auto got = RO_get_token(entry_, ctx_, key_, now);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.Data, token);
  auto later = RO_get_token(entry_, ctx_, key_, now.Add(std::chrono::minutes(10)));
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(later.value.Valid);  // at the moment itself it is no longer valid

  // A token that has already expired is stored without complaint; its moment is judged on reading.
  // It replaces the row of employee 0, hence the count of one.
  ASSERT_TRUE(RW_put_token(entry_, ctx_, key_, now.Add(-std::chrono::seconds(1)), S(token)));
  auto expired = RO_get_token(entry_, ctx_, key_, now);
  ASSERT_TRUE(expired.ok());
  EXPECT_FALSE(expired.value.Valid);
  EXPECT_EQ(One("select count(*) from employee"), "1");
}

TEST_F(LocalOfficeTest, TheTokensMomentIsComparedAsAnInstantWhateverTheOffsets) {
  // Valid until 12:00:00 UTC, stored at +03:00; asked at 13:59:59 and 14:00:01 at +02:00.
  const base::Time until = base::Time::FromUnix(1744200000, 0, 3 * 3600);
  ASSERT_TRUE(RW_put_token(entry_, ctx_, key_, until, S("T")));
  // The text keeps its offset, so comparing texts would go wrong: the limit reads 15:00:00+03:00
  // and the later question 14:00:01+02:00, which sorts before it although it is one second past
  // the limit.
  EXPECT_TRUE(One("select cr_dt from employee").ends_with("+03:00"));
  auto before = RO_get_token(entry_, ctx_, key_, base::Time::FromUnix(1744200000 - 1, 0, 2 * 3600));
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.value.Data, "T");
  auto after = RO_get_token(entry_, ctx_, key_, base::Time::FromUnix(1744200000 + 1, 0, 2 * 3600));
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value.Valid);
}

// A token that can't be opened is reported as absent and not as an error, so the caller can simply
// obtain a new one.
TEST_F(LocalOfficeTest, AStoredTokenThatDoesNotOpenCountsAsNone) {
  const base::Time until = base::Time::Now().Add(std::chrono::hours(1));
  ASSERT_TRUE(RW_put_token(entry_, ctx_, key_, until, S("T")));
  // Sealed under another key, altered, and stored in the clear before tokens were sealed.
  TokenKeyConfig_t other{"other.key", dir_};
  // Another file name in the same directory gives a separate key, so the token sealed with it has
  // the right form but the wrong key.
  auto other_key = LoadTokenKey(other);
  ASSERT_TRUE(other_key);
  auto foreign = SealToken(*other_key, "T");
  ASSERT_TRUE(foreign);
  std::string altered = One("select token from employee");
  // Position 10 lies behind the five characters of "enc1:", so the sealed part is changed and not
  // the marker. Choosing between A and B makes sure the character really differs.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  for (const std::string& stored : {*foreign, altered, std::string("T")}) {
    Exec("update employee set token = '" + stored + "' where employee_id = 0");
    auto got = RO_get_token(entry_, ctx_, key_, base::Time::Now());
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got.value.Valid) << stored;
  }
}

// The key is created once and then reused; a fresh key on a later load would make each token
// stored before it unreadable.
TEST_F(LocalOfficeTest, TheKeyFileIsMadeOnFirstUseForTheOwnerOnly) {
  const std::filesystem::path file = dir_ / "configs" / "token.key";
  ASSERT_FALSE(std::filesystem::exists(file));
  auto k1 = LoadTokenKey(key_);
  ASSERT_TRUE(k1) << k1.error().Text();
  EXPECT_EQ(k1->size(), kTokenKeyBytes);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; 0600 is reading and writing for
  // the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FileBytes(file), *k1);
  auto k2 = LoadTokenKey(key_);
  ASSERT_TRUE(k2);
  EXPECT_EQ(*k2, *k1);

  // A key file of the wrong size is never overwritten: the token cannot be stored.
  TokenKeyConfig_t bad{(dir_ / "short.key").string(), "/nonexistent"};
  { std::ofstream(dir_ / "short.key") << "short"; }
  // The key file's path is absolute, so the directory that doesn't exist plays no part: the
  // refusal comes from the five bytes in the file.
  auto st2 = RW_put_token(entry_, ctx_, bad, base::Time::Now(), S("T"));
  ASSERT_FALSE(st2);
  EXPECT_EQ(FileBytes(dir_ / "short.key"), "short");
}

// Runs each operation that handles a secret, successfully and then, for the writes, with a
// failure, and searches everything logged.
TEST_F(LocalOfficeTest, NoDescriptionOrLogLineShowsACodeOrAToken) {
  auto capture = std::make_shared<CapturingLogger>();
  auto old = logger::SetLogger(capture);
  // Successes go to the debug log and failures to the error log; the capturing logger keeps both.
  storage::SetSuccessHook(logger::DebugCtxFunc);
  storage::SetFailureHook(logger::ErrorCtxFunc);
  ASSERT_TRUE(RW_put_code(entry_, ctx_, I(5), S("79001234567"), S("739164")));
  // The stored forms are read here because the table is dropped before the search begins.
  const std::string hash = One("select pass_hash from employee");
  ASSERT_TRUE(RO_check_code(entry_, ctx_, S("79001234567"), S("739164")).ok());
  ASSERT_TRUE(RW_put_token(entry_, ctx_, key_, base::Time::Now().Add(std::chrono::hours(1)), S("service-token-text")));
  const std::string sealed = One("select token from employee where employee_id = 0");
  ASSERT_TRUE(RO_get_token(entry_, ctx_, key_, base::Time::Now()).ok());
  // A failing write logs its description too.
  Exec("drop table employee");
  EXPECT_FALSE(RW_put_code(entry_, ctx_, I(5), S("79001234567"), S("739164")));
  EXPECT_FALSE(RW_put_token(entry_, ctx_, key_, base::Time::Now(), S("service-token-text")));
  // Hooks and logger are process-wide, so they are put back before the checks; a failed check then
  // can't leave them set for the next test.
  storage::SetSuccessHook({});
  storage::SetFailureHook({});
  logger::SetLogger(old);

  const std::string all = capture->All();
  // These three come first because finding no secret would prove nothing if no line had been
  // captured. The login is expected in the log; it does not count as a secret here.
  EXPECT_NE(all.find("put_code"), std::string::npos) << all;
  EXPECT_NE(all.find("79001234567"), std::string::npos) << all;
  EXPECT_NE(all.find("put_token"), std::string::npos) << all;
  // The hash and the sealed token are searched for as well as the plain values: the stored form
  // mustn't reach the log either.
  for (const std::string& secret : {std::string("739164"), hash, std::string("service-token-text"), sealed}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  }
}

}  // namespace
}  // namespace db_sqlite
