/*
 * Checks code generation and code entry against fixed results, all derived from the one scheme in
 * TestScheme so that the expected texts can be written out. The single-kind functions are pinned
 * first; AppendCodes must then put those same texts into the map, and Validate must find typed
 * codes in it. Later cases cover scheme constants that are absent or unusable, the keyboard-layout
 * repair, the client code format and the JSON form. Changing a scheme constant here means working
 * out the expected codes again.
 */
#include "internal/qxcode/qxcode.h"

#include <gtest/gtest.h>

#include <set>

namespace qxcode {
namespace {

// Constants of our own: the real scheme's values come from the configuration.
QxCodeScheme TestScheme() {
  return QxCodeScheme{.Code01Epoch = "2020-01-01",
                      .Code01Divisor = 1000000000,
                      .Code01Decimals = 6,
                      .Code02DateOrder = "DDMMYYYY",
                      .Code02Multiplier = 31,
                      .Code03TimeOfDay = "12:00:00"};
}

// Every moment lies in March 2024, so a test names only the day and the clock time; the offset is
// in seconds east of UTC.
base::Time At(int day, int hour, int minute, std::int32_t offset_sec = 0) {
  return base::Time::Date(2024, 3, day, hour, minute, 0, 0, offset_sec);
}

CodeCheck_t Typed(std::string code) { return CodeCheck_t{.Code = std::move(code), .Name = "", .Valid = false}; }

// Reduces a map to its distinct kinds, so a test can tell which kinds were computed without
// knowing the code texts.
std::set<std::string> Kinds(const Codes& codes) {
  std::set<std::string> kinds;
  for (const auto& [code, kind] : codes) kinds.insert(kind);
  return kinds;
}

TEST(QxCode, HashCodeIsTheStoredForm) {
  // Fixed vectors: a change to any Argon2id parameter would alter these texts, and hashes stored
  // earlier would no longer match.
  EXPECT_EQ(*HashCode("123456"), "f7de212926f2");
  EXPECT_EQ(*HashCode("654321"), "58bf844bdc30");
  EXPECT_EQ(*HashCode("1234567"), "8b0ac36b533b");
}

TEST(QxCode, Code01) {
  const QxCodeScheme s = TestScheme();
  // 1535 days after the epoch in seconds, divided by 12345, is 10743; ln(10743) = 9.282010.
  EXPECT_EQ(*QxCodeV1(At(15, 10, 0), 12345, 5, s), "82010");
  // The code is the last five characters of the printed logarithm, here of "9.282010".
  EXPECT_EQ(*QxCodeV1(At(15, 23, 59), 12345, 5, s), "82010");  // the whole UTC day
  // One day more gives 132710400 seconds, divided by 12345 is 10750, and its logarithm is about
  // 9.28266, so the last digits differ.
  EXPECT_NE(*QxCodeV1(At(16, 0, 0), 12345, 5, s), "82010");
  // A time before the epoch gives a negative quotient, which has no logarithm; this comes back as
  // an error, not as a code.
  auto before_epoch = QxCodeV1(base::Time::Date(2019, 5, 1, 0, 0, 0, 0), 12345, 5, s);
  ASSERT_FALSE(before_epoch.has_value());
  EXPECT_EQ(before_epoch.error().Text(), "Nan");
  // A zero number cannot be a divisor and ends in the same "Nan" error.
  EXPECT_EQ(QxCodeV1(At(15, 10, 0), 0, 5, s).error().Text(), "Nan");
  EXPECT_FALSE(QxCodeV1(At(15, 10, 0), 12345, 9, s).has_value());  // longer than "9.282010"
}

TEST(QxCode, Code02UsesTheCalendarDateOfItsOwnZone) {
  const QxCodeScheme s = TestScheme();
  EXPECT_EQ(*QxCodeV2(At(15, 10, 0), "12345", 5, s), "13211");
  // 23:30 UTC is already the 16th at +03:00.
  EXPECT_EQ(*QxCodeV2(At(15, 23, 30).In(3 * 3600), "12345", 5, s), "10204");
  // The same instant as above, left in UTC: In changes only the zone, and the zone alone decides
  // which date enters the code.
  EXPECT_EQ(*QxCodeV2(At(15, 23, 30), "12345", 5, s), "13211");
  EXPECT_EQ(QxCodeV2(At(15, 10, 0), "x", 9, s)->size(), 9u);
}

TEST(QxCode, Code03IsTheDaysTotp) {
  const QxCodeScheme s = TestScheme();
  const Hasher_t one({"12345"});
  // One minute past midnight and one minute before the next give the same code, because the
  // scheme's fixed time of day (12:00:00) replaces the clock time.
  EXPECT_EQ(*QxCodeV3(At(15, 0, 1), one, "key-one", "salt-one", s), "992429");
  EXPECT_EQ(*QxCodeV3(At(15, 23, 59), one, "key-one", "salt-one", s), "992429");
  const Hasher_t two({"12345", "77.5"});
  // Every text of the hasher counts: a second one changes the code although key, salt and day stay
  // the same.
  EXPECT_EQ(*QxCodeV3(At(15, 9, 0), two, "key-one", "salt-one", s), "257335");
  EXPECT_NE(*QxCodeV3(At(15, 9, 0), one, "key-two", "salt-one", s), "992429");
}

TEST(QxCode, AppendCodes) {
  const QxCodeScheme s = TestScheme();
  const std::vector<std::string> pair = {"key-one", "salt-one"};
  const std::vector<base::Time> now = {At(15, 10, 0)};
  const std::vector<std::string> ids = {"12345"};

  Codes codes;
  ASSERT_TRUE(AppendCodes(codes, pair, now, ids, s).has_value());
  EXPECT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes.at("82010"), "code01");
  EXPECT_EQ(codes.at("13211"), "code02");
  // The six-digit code03 is stored under its hash, while the five-digit codes above are keys as
  // they stand.
  EXPECT_EQ(codes.at(*HashCode("992429")), "code03");

  // The typed code03 is found.
  CodeCheckList_t typed{Typed("992429")};
  EXPECT_EQ(typed.Validate(codes).Name, "code03");

  // One key pair, three times and three kinds make 3 x 3 = 9 entries; the count holds only while
  // no two codes are equal, since the code text is the map key.
  const std::vector<base::Time> three = {At(14, 10, 0), At(15, 10, 0), At(16, 10, 0)};
  Codes nine;
  ASSERT_TRUE(AppendCodes(nine, pair, three, ids, s).has_value());
  EXPECT_EQ(nine.size(), 9u);

  const std::vector<std::string> odd = {"key-one", "salt-one", "unpaired"};
  Codes with_odd;
  ASSERT_TRUE(AppendCodes(with_odd, odd, now, ids, s).has_value());
  // The whole map is compared, so the unpaired third text may neither add an entry nor change one.
  EXPECT_EQ(with_odd, codes);

  // code01 needs a positive number: "abc" is none, and 0 and -5 give no logarithm. The call still
  // succeeds with the kinds that take the id as text.
  for (const char* id : {"abc", "0", "-5"}) {
    Codes c;
    ASSERT_TRUE(AppendCodes(c, pair, now, std::vector<std::string>{id}, s).has_value());
    EXPECT_EQ(Kinds(c), (std::set<std::string>{"code02", "code03"})) << id;
  }

  Codes none;
  auto empty = AppendCodes(none, pair, now, {}, s);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "no user_id provided");
  // The failure must come before the first insertion, so the caller's map stays untouched.
  EXPECT_TRUE(none.empty());
}

TEST(QxCode, KindsWithoutConstantsAreLeftOut) {
  const std::vector<std::string> pair = {"k", "s"};
  const std::vector<base::Time> now = {At(15, 10, 0)};
  const std::vector<std::string> ids = {"12345"};

  Codes nothing;
  // Absent constants are no error for the caller: the call succeeds and adds nothing.
  ASSERT_TRUE(AppendCodes(nothing, pair, now, ids, QxCodeScheme{}).has_value());
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(MissingConstants(QxCodeScheme{}).size(), 6u);
  EXPECT_TRUE(MissingConstants(TestScheme()).empty());

  QxCodeScheme no_code01 = TestScheme();
  // One absent constant switches off its own kind and leaves the other two working.
  no_code01.Code01Divisor.reset();
  Codes c;
  ASSERT_TRUE(AppendCodes(c, pair, now, ids, no_code01).has_value());
  EXPECT_EQ(Kinds(c), (std::set<std::string>{"code02", "code03"}));
  EXPECT_EQ(MissingConstants(no_code01), std::vector<std::string>{"Code01Divisor"});

  // Values that are present but unusable count like absent ones: a two-digit year is not an
  // accepted order, and 25 is not an hour.
  QxCodeScheme bad = TestScheme();
  bad.Code02DateOrder = "YYMMDD";
  bad.Code03TimeOfDay = "25:00:00";
  Codes only01;
  ASSERT_TRUE(AppendCodes(only01, pair, now, ids, bad).has_value());
  EXPECT_EQ(Kinds(only01), std::set<std::string>{"code01"});
  // The comparison is by position, so the names must come in the order in which the scheme
  // declares them.
  EXPECT_EQ(MissingConstants(bad), (std::vector<std::string>{"Code02DateOrder", "Code03TimeOfDay"}));
}

TEST(QxCode, ValidateReturnsTheLastValidEntry) {
  // The first key is the HashCode of "123456"; the last is a bare six-character text, which no
  // typed code can reach.
  const Codes codes = {{"f7de212926f2", "code03"}, {"12345", "code02"}, {"54321", "debug"}, {"654321", "code01"}};
  // The second entry starts out as valid with a stale name, to show that Validate overwrites old
  // results instead of adding to them.
  CodeCheckList_t list{Typed("123456"), {.Code = "00000", .Name = "stale", .Valid = true}, Typed("54321"), Typed("654321")};
  const CodeCheck_t last = list.Validate(codes);
  EXPECT_TRUE(last.Valid);
  // Entries 0 and 2 are valid and entry 3 is not, so the last valid one is entry 2.
  EXPECT_EQ(last.Code, "54321");
  EXPECT_EQ(last.Name, "debug");
  EXPECT_EQ(list[0].Name, "code03");
  EXPECT_TRUE(list[0].Valid);
  EXPECT_EQ(list[1].Name, "");
  EXPECT_FALSE(list[1].Valid);
  // Six characters are looked up by their hash only, so a plain six-digit entry is not found.
  EXPECT_FALSE(list[3].Valid);

  CodeCheckList_t wrong{Typed("99999")};
  const CodeCheck_t none = wrong.Validate(codes);
  EXPECT_FALSE(none.Valid);
  // Without a hit the result is a blank entry, not the last code that was typed.
  EXPECT_EQ(none.Code, "");
  EXPECT_TRUE(CodeCheckList_t{}.Validate(codes).Code.empty());
}

TEST(QxCode, Unification) {
  EXPECT_EQ(UnificationQXCode("ЙЦУ"), "qwe");
  EXPECT_EQ(UnificationQXCode("ABC"), "abc");
  // "Ё" is lower-cased but has no Latin letter to go to, and "ж" stays Cyrillic too; the
  // underscore and the digit are unchanged.
  EXPECT_EQ(UnificationQXCode("Ёж_1"), "ёж_1");
  // A byte that is not valid UTF-8 passes through as it is, and the letter after it is still
  // mapped.
  EXPECT_EQ(UnificationQXCode("a\xffЙ"), "a\xffq");
}

TEST(QxCode, IsQXCode) {
  // The part after the uuid must be exactly one integer: a sign is accepted, but a second "_43", a
  // letter or nothing at all is not. The fourth refused uuid ends in 11 digits instead of 12.
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000_42", true},
      {"123E4567-E89B-12D3-A456-426614174000_42", true},
      {"123у4567-у89и-12в3-ф456-426614174000_42", true},  // letters typed under the Russian layout
      {"123e4567-e89b-12d3-a456-426614174000_-7", true},
      {"123e4567-e89b-12d3-a456-426614174000_42_43", false},
      {"123e4567-e89b-12d3-a456-426614174000_x", false},
      {"123e4567-e89b-12d3-a456-426614174000_", false},
      {"123e4567-e89b-12d3-a456-42661417400_42", false},
      {"not-a-uuid_42", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsQXCode(c.text), c.want) << c.text;
}

TEST(QxCode, CodeCheckJson) {
  EXPECT_EQ(*base::ToJson(CodeCheck_t{.Code = "12345", .Name = "code02", .Valid = true}),
            R"({"code":"12345","name":"code02","valid":true})");

  // Keys match as in every other record: exactly, else under case folding.
  auto folded = base::ParseJson(R"({"Code":"777","NAME":"code01","Valid":true})");
  ASSERT_TRUE(folded.has_value());
  CodeCheck_t any_case;
  ASSERT_TRUE(any_case.ReadJson(folded->Root()).has_value());
  EXPECT_EQ(any_case.Code, "777");
  EXPECT_EQ(any_case.Name, "code01");
  EXPECT_TRUE(any_case.Valid);

  auto doc = base::ParseJson(R"({"code":"54321"})");
  ASSERT_TRUE(doc.has_value());
  CodeCheck_t read;
  ASSERT_TRUE(read.ReadJson(doc->Root()).has_value());
  EXPECT_EQ(read.Code, "54321");
  // A key absent from the JSON leaves its field at the default.
  EXPECT_FALSE(read.Valid);

  // A number where a text is expected fails the read, and the entry must keep the "old" it held
  // before.
  auto bad = base::ParseJson(R"({"code":5})");
  ASSERT_TRUE(bad.has_value());
  CodeCheck_t kept = Typed("old");
  auto st = kept.ReadJson(bad->Root());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "json: cannot unmarshal number into Go struct field CodeCheck_t.code of type string");
  EXPECT_EQ(kept.Code, "old");

  // A list reads through the same declaration.
  std::vector<CodeCheck_t> list;
  ASSERT_TRUE(base::FromJson(R"([{"code":"1"},{"CODE":"2","valid":true}])", list).has_value());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Code, "2");
  EXPECT_TRUE(list[1].Valid);
}

}  // namespace
}  // namespace qxcode
