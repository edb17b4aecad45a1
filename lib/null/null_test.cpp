/*
 * Checks the nullable types against tables of inputs and exact outputs, one group of tests each
 * for JSON, YAML, SQL, plain text and the scaling of decimals. A table row goes through CheckReads
 * or CheckScans, which start from a valid sentinel, run one read, and compare either the value or
 * the whole error text. The JSON and YAML helpers adapt a member read to one call shape, so the
 * same loop serves both. Error texts are compared in full, so changing a message breaks these
 * tests just as changing a value does. The local time zone is the one piece of process state
 * changed here, and ScopedTz restores it.
 */
#include "lib/null/null.h"

#include "lib/base/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace null {

// Failure messages show the values' text forms.
template <class T>
  requires base::HasToArg<T>
void PrintTo(const T& v, std::ostream* os) {
  *os << base::Sprintf("%v", v) << (v.Valid ? "" : " (not valid)");
}

namespace {

// Sets the process's local zone (a POSIX TZ text) for one test and puts the old one back.
class ScopedTz {
 public:
  // The old zone is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be good once the environment changes. The tzset call makes the C library take up the
  // new zone.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Tells a variable that was unset from one that was set to an empty text: the first is removed
  // again, the second is written back. The closing tzset is needed in both cases, or the library
  // would keep the test's zone.
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the zone a second time, at the end of its own life, so copying is ruled
  // out.
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  // Empty optional when TZ was not set at all.
  std::optional<std::string> old_;
};

// The limits of the 64-bit range, 9223372036854775807 and -9223372036854775808, used where a read
// or a scaling is at its edge.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One read of a JSON, YAML or SQL form: the value expected, or the exact error text. A failed
// read must leave the value as it was, so every case starts from a valid sentinel.
template <class T>
struct ReadCase {
  // For JSON the raw text of one value, quotes included; for YAML the text that follows a key.
  std::string input;
  // Compared only when the read should succeed; the failing rows leave it at its default.
  T want;
  std::string error;  // empty: success
};

// Read is any callable that takes the target and the input text and returns a Status. A row shows
// that something was stored only if its wanted value differs from the sentinel, so pick a sentinel
// that the rows do not expect; for Bool it is the false and null rows that show this.
template <class T, class Read>
void CheckReads(const std::vector<ReadCase<T>>& cases, const T& sentinel, Read read) {
  for (const auto& c : cases) {
    // A fresh copy for each row, so that one row's result cannot hide the failure of the next.
    T v = sentinel;
    const base::Status st = read(v, c.input);
    if (c.error.empty()) {
      // A failed ASSERT returns from this helper only: the remaining rows are skipped, but the
      // calling test goes on with its next statement. The error text is streamed only when the
      // assertion fails, so error() is not called on a success.
      ASSERT_TRUE(st.has_value()) << c.input << ": " << st.error().Text();
      EXPECT_EQ(v, c.want) << c.input;
    } else {
      ASSERT_FALSE(st.has_value()) << c.input;
      EXPECT_EQ(st.error().Text(), c.error) << c.input;
      // The second half of the contract: after an error both the data and the validity flag must
      // still be the sentinel's.
      EXPECT_EQ(v, sentinel) << c.input << ": a failed read changed the value";
    }
  }
}

// Gives the member function the shape CheckReads expects. The text goes straight to UnmarshalJSON
// without a JSON parser in front, so rows can hold an empty text, which is no JSON value.
template <class T>
base::Status ReadJson(T& v, const std::string& raw) {
  return v.UnmarshalJSON(raw);
}

// Wraps the text as the value of key v in a small document, so the YAML loader decides the kind of
// the scalar: 17 is an integer, '17' in quotes a string, and an empty text a null. A loader error
// is returned like a read error.
template <class T>
base::Status ReadYaml(T& v, const std::string& text) {
  auto root = base::LoadYaml("v: " + text);
  if (!root) return base::Fail(root.error());
  return v.UnmarshalYAML(root->Get("v"));
}

// Wall-clock fields at the given offset in seconds, UTC when it is left out. With offset 10800,
// 14:37:52 is the instant 11:37:52 UTC.
base::Time Utc(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int offset = 0) {
  return base::Time::Date(y, mo, d, h, mi, s, 0, offset);
}

// ---- JSON ----

TEST(NullJson, Int64Reads) {
  // JSON integers are plain decimal: quotes, a fraction and an exponent are all refused, even for
  // 1e3, which is a whole number. The last row is one above kMax and must fail, not wrap. The
  // message quotes the raw text, so a quoted input shows its own quotes escaped.
  CheckReads<Int64>(
      {
          {"17", {17, true}, ""},
          {"-17", {-17, true}, ""},
          {"null", {}, ""},
          {"", {}, ""},
          {"9223372036854775807", {kMax, true}, ""},
          {R"("17")", {}, R"(Int64: "17" strconv.ParseInt: parsing "\"17\"": invalid syntax)"},
          {"1.5", {}, R"(Int64: 1.5 strconv.ParseInt: parsing "1.5": invalid syntax)"},
          {"1e3", {}, R"(Int64: 1e3 strconv.ParseInt: parsing "1e3": invalid syntax)"},
          {"true", {}, R"(Int64: true strconv.ParseInt: parsing "true": invalid syntax)"},
          {"9223372036854775808", {},
           R"(Int64: 9223372036854775808 strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      },
      Int64{5, true}, ReadJson<Int64>);
}

TEST(NullJson, StringReads) {
  // An empty JSON string is a valid empty value, not null. Numbers, booleans and objects are
  // refused, not turned into text.
  CheckReads<String>(
      {
          {R"("a\"b\u00e9")", {"a\"bé", true}, ""},
          {R"("")", {"", true}, ""},
          {"null", {}, ""},
          {"17", {}, "String: 17 json: cannot unmarshal number into Go value of type string"},
          {"true", {}, "String: true json: cannot unmarshal bool into Go value of type string"},
          {R"({"a":1})", {}, R"(String: {"a":1} json: cannot unmarshal object into Go value of type string)"},
      },
      String{"old", true}, ReadJson<String>);
}

TEST(NullJson, BoolReads) {
  // Besides the JSON booleans the numbers 1 and 0 are accepted, but no other number and no quoted
  // word.
  CheckReads<Bool>(
      {
          {"true", {true, true}, ""},
          {"false", {false, true}, ""},
          {"1", {true, true}, ""},
          {"0", {false, true}, ""},
          {"null", {}, ""},
          {R"("true")", {}, R"(Bool: "true" strconv.ParseBool: parsing "\"true\"": invalid syntax)"},
          {"2", {}, R"(Bool: 2 strconv.ParseBool: parsing "2": invalid syntax)"},
      },
      Bool{true, true}, ReadJson<Bool>);
}

TEST(NullJson, Float64Reads) {
  // A number beyond the range of a double is an error and does not become infinity.
  CheckReads<Float64>(
      {
          {"1.5", {1.5, true}, ""},
          {"-2", {-2, true}, ""},
          {"1e-05", {1e-05, true}, ""},
          {"null", {}, ""},
          {R"("1.5")", {}, R"(Float: "1.5" strconv.ParseFloat: parsing "\"1.5\"": invalid syntax)"},
          {"1e999", {}, R"(Float: 1e999 strconv.ParseFloat: parsing "1e999": value out of range)"},
      },
      Float64{7, true}, ReadJson<Float64>);
}

TEST(NullJson, Decimal64Reads) {
  // Behind a decimal point only the 19 digits that fit 64 bits are kept, and the other four are
  // dropped without an error, giving Exp -19. A 20-digit whole number has no fraction to drop and
  // is an overflow.
  const std::string digits23 = "12345678901234567890123";
  // Quoted and bare numbers read alike, and trailing zeros count: 1.50 becomes 150 with Exp -2,
  // not 15 with Exp -1. An empty quoted text is an error here, while the bare null gives a null
  // value.
  CheckReads<Decimal64>(
      {
          {"1.50", {150, -2, true}, ""},
          {R"("1.50")", {150, -2, true}, ""},
          {R"(".5")", {5, -1, true}, ""},
          {"-12345e-2", {-12345, -2, true}, ""},
          {"0e0", {0, 0, true}, ""},  // our own zero reads back
          {"null", {}, ""},
          {"0." + digits23, {1234567890123456789, -19, true}, ""},
          {"12345678901234567890", {}, R"("12345678901234567890" - parse_int4: overflow)"},
          {R"("0x1A")", {}, R"("0x1A" - hexadecimal format not supported)"},
          {R"("")", {}, R"("" - parse_int1: invalid format '\x00')"},
          {"true", {}, R"("true" - parse_int1: invalid format 't')"},
      },
      Decimal64{3, 1, true}, ReadJson<Decimal64>);
}

TEST(NullJson, TimeReadsEveryLayoutKeepingItsZone) {
  const int msk = 3 * 3600;
  // Fractions are read after a point or a comma, though no row names a layout with them, and the
  // hour may be padded with spaces. An empty quoted text means null. When no layout fits, the
  // error is the one for the layout 2006-01-02 15:04, so 2024-02-30 is reported as lacking an
  // hour. The unquoted 20241128 is parsed as 024112, without its first and last characters, where
  // a string has its quotes.
  CheckReads<Time>(
      {
          {R"("2024-11-28T14:37:52+03:00")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28T14:37:52Z")", {Utc(2024, 11, 28, 14, 37, 52), true}, ""},
          {R"("2024-11-28T14:37:52+0300")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28T14:37:52+03")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28T14:37:52")", {Utc(2024, 11, 28, 14, 37, 52), true}, ""},
          {R"("2024-11-28T14:37")", {Utc(2024, 11, 28, 14, 37), true}, ""},
          {R"("2024-11-28")", {Utc(2024, 11, 28), true}, ""},
          {R"("2024-11-28 14:37:52 +03:00")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28 14:37:52 +0300")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28 14:37:52 -03")", {Utc(2024, 11, 28, 14, 37, 52, -msk), true}, ""},
          {R"("2024-11-28 14:37:52+03:00")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28 14:37:52+0300")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28 14:37:52+03")", {Utc(2024, 11, 28, 14, 37, 52, msk), true}, ""},
          {R"("2024-11-28 14:37:52")", {Utc(2024, 11, 28, 14, 37, 52), true}, ""},
          {R"("2024-11-28 14:37")", {Utc(2024, 11, 28, 14, 37), true}, ""},
          {R"("2024-11-28   4:37")", {Utc(2024, 11, 28, 4, 37), true}, ""},
          {R"("2024-11-28T14:37:52.123+03:00")",
           {base::Time::Date(2024, 11, 28, 14, 37, 52, 123000000, msk), true}, ""},
          {R"("2024-11-28 14:37:52,5")", {base::Time::Date(2024, 11, 28, 14, 37, 52, 500000000), true}, ""},
          {R"("")", {}, ""},
          {"null", {}, ""},
          {R"("28.11.2024")", {},
           R"(Time: "28.11.2024" parsing time "28.11.2024" as "2006-01-02 15:04": cannot parse "28.11.2024" as "2006")"},
          {"20241128", {},
           R"(Time: 20241128 parsing time "024112" as "2006-01-02 15:04": cannot parse "12" as "-")"},
          {R"("2024-11-28T14:37:52z")", {},
           R"(Time: "2024-11-28T14:37:52z" parsing time "2024-11-28T14:37:52z" as "2006-01-02 15:04": cannot parse "T14:37:52z" as " ")"},
          {R"("2024-02-30")", {},
           R"(Time: "2024-02-30" parsing time "2024-02-30" as "2006-01-02 15:04": cannot parse "" as "15")"},
          {R"("2024-11-28 24:00")", {}, R"(Time: "2024-11-28 24:00" parsing time "2024-11-28 24:00": hour out of range)"},
      },
      Time{Utc(2000, 1, 1), true}, ReadJson<Time>);
}

TEST(NullJson, TimeUnixReadsSecondsInTheLocalZone) {
  // One day after the epoch. The rows compare instants under whatever zone the machine has.
  base::Time day = base::Time::FromUnix(86400);
  // The row -62135596800 is the start of year 1 in UTC, the default base::Time, and it is still
  // valid. Unlike Time, an empty quoted text is an error here, and the messages carry no type name
  // in front.
  CheckReads<TimeUnix>(
      {
          {"86400", TimeUnix{{day, true}}, ""},
          {"null", TimeUnix{}, ""},
          {"-62135596800", TimeUnix{{base::Time(), true}}, ""},
          {R"("86400")", TimeUnix{}, R"(strconv.ParseInt: parsing "\"86400\"": invalid syntax)"},
          {R"("")", TimeUnix{}, R"(strconv.ParseInt: parsing "\"\"": invalid syntax)"},
          {"9223372036854775808", TimeUnix{},
           R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      },
      TimeUnix{{base::Time::FromUnix(5), true}}, ReadJson<TimeUnix>);
  // A zone of its own, so the check means something on a machine set to UTC as well.
  ScopedTz tz("ULV-3");
  // In a POSIX TZ text the sign counts hours west of UTC, so ULV-3 lies three hours ahead of it.
  // Midnight UTC on 2 January 1970 is therefore shown as 03:00.
  TimeUnix t;
  ASSERT_TRUE(t.UnmarshalJSON("86400").has_value());
  EXPECT_EQ(t.Data.OffsetSec(), 3 * 3600);
  EXPECT_EQ(t.Data.Format(base::kRFC3339), "1970-01-02T03:00:00+03:00");
  EXPECT_EQ(t.Data.UTC().Format(base::kRFC3339), "1970-01-02T00:00:00Z");
  // The offset affects only how the instant is shown; the seconds written are the ones read.
  EXPECT_EQ(t.MarshalJSON(), "86400");
}

TEST(NullJson, Writes) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The instant 11:37:52 UTC, which is 1732793872 in seconds since the epoch.
  const base::Time msk = Utc(2024, 11, 28, 14, 37, 52, 3 * 3600);
  // In strings the characters <, > and & and the separator U+2028 are written as escapes, and the
  // invalid UTF-8 byte 0xFF becomes U+FFFD. Floats change to exponent form between 100000 and
  // 1000000. Fractions of a second are cut, not rounded: 900 ms past 1732793872 still writes
  // 1732793872.
  const Case cases[] = {
      {Int64{-17, true}.MarshalJSON(), "-17"},
      {Int64{}.MarshalJSON(), "null"},
      {String{"<a&b>\"\\\n\x01\u2028\xff", true}.MarshalJSON(),
       R"("\u003ca\u0026b\u003e\"\\\n\u0001\u2028\ufffd")"},
      {String{}.MarshalJSON(), "null"},
      {Bool{true, true}.MarshalJSON(), "true"},
      {Bool{false, true}.MarshalJSON(), "false"},
      {Bool{}.MarshalJSON(), "null"},
      {Float64{1000000, true}.MarshalJSON(), "1e+06"},
      {Float64{100000, true}.MarshalJSON(), "100000"},
      {Float64{0.00001, true}.MarshalJSON(), "1e-05"},
      {Float64{0.25, true}.MarshalJSON(), "0.25"},
      {Float64{1234567, true}.MarshalJSON(), "1.234567e+06"},
      {Float64{std::nan(""), true}.MarshalJSON(), "null"},
      {Float64{-HUGE_VAL, true}.MarshalJSON(), "null"},
      {Float64{}.MarshalJSON(), "null"},
      {Decimal64{12345, -2, true}.MarshalJSON(), "12345e-2"},
      {Decimal64{0, 0, true}.MarshalJSON(), "0e0"},
      {Decimal64{-5, -2, true}.MarshalJSON(), "-5e-2"},
      {Decimal64{}.MarshalJSON(), "null"},
      {Time{msk, true}.MarshalJSON(), R"("2024-11-28T14:37:52+03:00")"},
      {Time{msk.UTC().Add(std::chrono::milliseconds(500)), true}.MarshalJSON(), R"("2024-11-28T11:37:52Z")"},
      {Time{}.MarshalJSON(), "null"},
      {Time{base::Time(), true}.MarshalJSON(), R"("0001-01-01T00:00:00Z")"},
      {TimeUnix{{msk.Add(std::chrono::milliseconds(900)), true}}.MarshalJSON(), "1732793872"},
      {TimeUnix{}.MarshalJSON(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NullJson, RoundTripsKeepValueAndZone) {
  // Each read form writes back as the same text.
  struct Case {
    std::string in;
    std::string out;
  };
  // Output is a bare number in the form Int, e, Exp, whether the input was quoted or not. Reading
  // 150e-2 gives the same pair again, so a second round changes nothing.
  const Case decimals[] = {{"1.50", "150e-2"}, {R"("1.50")", "150e-2"}, {R"(".5")", "5e-1"}, {"150e-2", "150e-2"}};
  for (const Case& c : decimals) {
    Decimal64 d;
    ASSERT_TRUE(d.UnmarshalJSON(c.in).has_value()) << c.in;
    EXPECT_EQ(d.MarshalJSON(), c.out);
  }
  // A date alone becomes midnight UTC, missing seconds become 00, and a fraction is lost on
  // writing. Offsets survive, including ones that are not whole hours.
  const Case times[] = {
      {R"("2024-11-28")", R"("2024-11-28T00:00:00Z")"},
      {R"("2024-11-28 14:37:52.5")", R"("2024-11-28T14:37:52Z")"},
      {R"("2024-11-28 14:37")", R"("2024-11-28T14:37:00Z")"},
      {R"("2024-11-28T14:37:52-05:30")", R"("2024-11-28T14:37:52-05:30")"},
      {R"("2024-11-28 14:37:52+0300")", R"("2024-11-28T14:37:52+03:00")"},
      {R"("0001-01-01T00:00:00Z")", R"("0001-01-01T00:00:00Z")"},
  };
  for (const Case& c : times) {
    Time t;
    ASSERT_TRUE(t.UnmarshalJSON(c.in).has_value()) << c.in;
    EXPECT_EQ(t.MarshalJSON(), c.out);
  }
  // Validity is a flag of its own and is not derived from the instant: the zero time read from
  // text is valid and must not be written as null.
  Time zero;
  ASSERT_TRUE(zero.UnmarshalJSON(R"("0001-01-01T00:00:00Z")").has_value());
  EXPECT_TRUE(zero.Valid);
  EXPECT_TRUE(zero.Data.IsZero());
}

// Runs the same reads through a parsed document and the writes through a JsonWriter, the way
// records use them.
TEST(NullJson, ValueProtocolInsideADocument) {
  auto doc = base::ParseJson(R"({"id":17,"name":"x","price":"1.50","dt":"2024-11-28 14:37:52 +03:00","t":86400,"bad":"17"})");
  ASSERT_TRUE(doc.has_value());
  const base::JsonValue& root = doc->Root();
  Int64 id;
  String name;
  Decimal64 price;
  Time dt;
  TimeUnix t;
  ASSERT_TRUE(id.ReadJson(*root.Find("id")).has_value());
  ASSERT_TRUE(name.ReadJson(*root.Find("name")).has_value());
  ASSERT_TRUE(price.ReadJson(*root.Find("price")).has_value());
  ASSERT_TRUE(dt.ReadJson(*root.Find("dt")).has_value());
  ASSERT_TRUE(t.ReadJson(*root.Find("t")).has_value());
  // The quoted 17 reaches the integer read with its quotes, because ReadJson hands on the raw text
  // of the element, so it is refused.
  EXPECT_FALSE(id.ReadJson(*root.Find("bad")).has_value());
  EXPECT_EQ(id, (Int64{17, true}));

  // Each Key has to be followed by exactly one value, and a null value counts as one; writing
  // nothing for it would spoil the document.
  base::JsonWriter w;
  w.BeginObject();
  w.Key("id");
  id.WriteJson(w);
  w.Key("name");
  name.WriteJson(w);
  w.Key("price");
  price.WriteJson(w);
  w.Key("dt");
  dt.WriteJson(w);
  w.Key("t");
  t.WriteJson(w);
  w.Key("none");
  Float64{}.WriteJson(w);
  w.Key("nan");
  Float64{std::nan(""), true}.WriteJson(w);
  w.EndObject();
  EXPECT_EQ(w.Text(),
            R"({"id":17,"name":"x","price":150e-2,"dt":"2024-11-28T14:37:52+03:00","t":86400,"none":null,"nan":null})");
  // A NaN goes out as null and does not put the writer into its failed state.
  EXPECT_FALSE(w.Failure().has_value());
  // The nullable values are never left out as empty.
  static_assert(!base::JsonEmptiable<Int64> && !base::JsonEmptiable<Time> && base::JsonCodec<TimeUnix>);
}

// A record as the API exchanges it: every nullable field is written, null when not valid,
// even under omitempty; a key missing from the input leaves its field as it was.
struct Sample {
  Int64 Id;
  String Name;
  Decimal64 Price;
  Time Dt;
  TimeUnix DateId;
  Bool Flag;
  Float64 Ratio;
  // Output follows the order of this list, and the tests compare whole texts, so reordering the
  // fields changes the expected JSON.
  ULVO_RECORD(Sample, ULVO_FIELD(Id, "id"), ULVO_FIELD(Name, "name", base::kOmitEmpty),
              ULVO_FIELD(Price, "price"), ULVO_FIELD(Dt, "dt", base::kOmitEmpty), ULVO_FIELD(DateId, "date_id"),
              ULVO_FIELD(Flag, "flag"), ULVO_FIELD(Ratio, "ratio"));
};

TEST(NullJson, InsideRecords) {
  Sample s;
  auto empty = base::ToJson(s);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, R"({"id":null,"name":null,"price":null,"dt":null,"date_id":null,"flag":null,"ratio":null})");

  // Both fields are set before the read and their keys are absent from its input, so any reset of
  // missing fields would show.
  s.Id = {9, true};
  s.Flag = {true, true};
  ASSERT_TRUE(base::FromJson(
                  R"({"name":"x","price":12.50,"dt":"2024-11-28T14:37:52+03:00","date_id":86400,"ratio":null})", s)
                  .has_value());
  EXPECT_EQ(s.Id, (Int64{9, true}));  // missing key: kept
  EXPECT_EQ(s.Flag, (Bool{true, true}));
  // The unquoted 12.50 keeps its last zero, which shows that the record reader passes on the
  // number's text and not a double.
  EXPECT_EQ(s.Price, (Decimal64{1250, -2, true}));
  EXPECT_EQ(s.Dt.Data.OffsetSec(), 3 * 3600);
  EXPECT_FALSE(s.Ratio.Valid);
  auto text = base::ToJson(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"id":9,"name":"x","price":1250e-2,"dt":"2024-11-28T14:37:52+03:00","date_id":86400,"flag":true,"ratio":null})");

  // A bad value fails the read and leaves that field as it was.
  auto st = base::FromJson(R"({"id":"17"})", s);
  ASSERT_FALSE(st.has_value());
  // The field's own message arrives unchanged, without the key or a position added.
  EXPECT_EQ(st.error().Text(), R"(Int64: "17" strconv.ParseInt: parsing "\"17\"": invalid syntax)");
  EXPECT_EQ(s.Id, (Int64{9, true}));
}

// ---- YAML ----

TEST(NullYaml, ReadsScalarsOfEachKind) {
  // Unlike JSON, YAML integers may be hexadecimal: -0x1F is -(16 + 15) = -31. Quotes make a scalar
  // a string, which an integer does not accept, and a sequence is named in the error without its
  // content.
  CheckReads<Int64>(
      {
          {"17", {17, true}, ""},
          {"-0x1F", {-31, true}, ""},
          {"~", {}, ""},
          {"null", {}, ""},
          {"", {}, ""},
          {"'17'", {}, "cannot unmarshal !!str `17` into int64"},
          {"true", {}, "cannot unmarshal !!bool `true` into int64"},
          {"abc", {}, "cannot unmarshal !!str `abc` into int64"},
          {"[1]", {}, "cannot unmarshal !!seq into int64"},
      },
      Int64{5, true}, ReadYaml<Int64>);
  // The words yes and off count as booleans, as in YAML 1.1, but the number 2 does not, and
  // neither does a quoted true.
  CheckReads<Bool>(
      {
          {"true", {true, true}, ""},
          {"False", {false, true}, ""},
          {"yes", {true, true}, ""},
          {"off", {false, true}, ""},
          {"~", {}, ""},
          {"'true'", {}, "cannot unmarshal !!str `true` into bool"},
          {"2", {}, "cannot unmarshal !!int `2` into bool"},
      },
      Bool{true, true}, ReadYaml<Bool>);
  // An integer scalar is accepted as a float. Infinity needs the YAML spelling with a dot; the
  // plain word inf is a string.
  CheckReads<Float64>(
      {
          {"1.5", {1.5, true}, ""},
          {"3", {3, true}, ""},
          {"-.inf", {-HUGE_VAL, true}, ""},
          {"NULL", {}, ""},
          {"inf", {}, "cannot unmarshal !!str `inf` into float64"},
          {"\"1.5\"", {}, "cannot unmarshal !!str `1.5` into float64"},
      },
      Float64{7, true}, ReadYaml<Float64>);
  // A plain 123 is taken as its text. Only an unquoted null gives a null value: in quotes it is
  // the four-letter word.
  CheckReads<String>(
      {
          {"abc", {"abc", true}, ""},
          {"123", {"123", true}, ""},
          {"'null'", {"null", true}, ""},
          {"''", {"", true}, ""},
          {"null", {}, ""},
          {"{a: 1}", {}, "cannot unmarshal !!map into string"},
      },
      String{"old", true}, ReadYaml<String>);
  // Works from the scalar's text, so a quoted number is accepted here although Int64 and Float64
  // refuse it.
  CheckReads<Decimal64>(
      {
          {"1.50", {150, -2, true}, ""},
          {"'-.5'", {-5, -1, true}, ""},
          {"~", {}, ""},
          {"0x1A", {}, R"("0x1A" - hexadecimal format not supported)"},
      },
      Decimal64{3, 1, true}, ReadYaml<Decimal64>);
  CheckReads<Time>(
      {
          {"2024-11-28", {Utc(2024, 11, 28), true}, ""},
          {"2024-11-28T14:37:52+03:00", {Utc(2024, 11, 28, 14, 37, 52, 3 * 3600), true}, ""},
          {"'2024-11-28 14:37'", {Utc(2024, 11, 28, 14, 37), true}, ""},
          {"~", {}, ""},
          {"28.11.2024",
           {},
           R"(parsing time "28.11.2024" as "2006-01-02 15:04": cannot parse "28.11.2024" as "2006")"},
      },
      Time{Utc(2000, 1, 1), true}, ReadYaml<Time>);
  // TimeUnix reads layouts in YAML, not seconds.
  TimeUnix tu;
  // UnmarshalYAML is inherited from Time, so a date is read and 86400, valid in JSON, fails.
  ASSERT_TRUE(ReadYaml(tu, "2024-11-28").has_value());
  EXPECT_EQ(tu.Data, Utc(2024, 11, 28));
  EXPECT_FALSE(ReadYaml(tu, "86400").has_value());
}

// Get on an absent key yields a node that reads as null, so a missing setting clears the old
// value. A record read from JSON differs: there a missing key keeps the field.
TEST(NullYaml, MissingKeyIsNull) {
  auto root = base::LoadYaml("a: 1");
  ASSERT_TRUE(root.has_value());
  Int64 v{5, true};
  ASSERT_TRUE(v.UnmarshalYAML(root->Get("missing")).has_value());
  EXPECT_FALSE(v.Valid);
}

// ---- SQL ----

const base::SqlValue kNull = nullptr;
// These short helpers fix the kind of SQL value by their parameter type, so a row states whether a
// column holds an integer, a float, a boolean, a text, a blob or a time.
base::SqlValue I(std::int64_t v) { return v; }
base::SqlValue D(double v) { return v; }
base::SqlValue B(bool v) { return v; }
base::SqlValue S(std::string v) { return v; }
// The same bytes as a text, but held as a blob, a separate kind that the scans must accept as
// well.
base::SqlValue Blob(std::string v) { return base::SqlBlob{std::move(v)}; }
base::SqlValue T(base::Time t) { return t; }

// The parameter is called Target because T already names the function above.
template <class Target>
struct ScanCase {
  base::SqlValue in;
  Target want;
  std::string error;
};

// The counterpart of CheckReads for Scan. Failures are labelled with the row's index, counted from
// 0, as the SQL input is not printed.
template <class Target>
void CheckScans(const std::vector<ScanCase<Target>>& cases, const Target& sentinel) {
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    Target v = sentinel;
    const base::Status st = v.Scan(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << "case " << k << ": " << st.error().Text();
      EXPECT_EQ(v, c.want) << "case " << k;
    } else {
      ASSERT_FALSE(st.has_value()) << "case " << k;
      EXPECT_EQ(st.error().Text(), c.error) << "case " << k;
      EXPECT_EQ(v, sentinel) << "case " << k;
    }
  }
}

TEST(NullSql, Int64Scans) {
  // Floats are cut toward zero, 2.9 to 2 and -2.9 to -2. The double -2^63 still fits, while 2^63
  // is one past the maximum and is refused, as is NaN. Texts take their base from the prefix: 010
  // is octal 8, so 08 is an error, 0x1F is 31, and underscores may separate digits. An empty text
  // is an error, not null.
  CheckScans<Int64>(
      {
          {kNull, {}, ""},
          {I(-7), {-7, true}, ""},
          {D(2.9), {2, true}, ""},
          {D(-2.9), {-2, true}, ""},
          {D(-9223372036854775808.0), {kMin, true}, ""},
          {D(9223372036854775808.0), {}, "not supported: float64 9.223372036854776e+18"},
          {D(1e20), {}, "not supported: float64 1e+20"},
          {D(std::nan("")), {}, "not supported: float64 NaN"},
          {B(true), {1, true}, ""},
          {B(false), {0, true}, ""},
          {S("010"), {8, true}, ""},
          {S("08"), {}, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
          {S("0x1F"), {31, true}, ""},
          {S("1_000"), {1000, true}, ""},
          {S(""), {}, R"(strconv.ParseInt: parsing "": invalid syntax)"},
          {Blob("42"), {42, true}, ""},
          {T(Utc(2024, 1, 1)), {}, "not supported: time.Time 2024-01-01 00:00:00 +0000 UTC"},
      },
      Int64{5, true});
}

TEST(NullSql, StringScans) {
  // Every kind of value has a text form here: floats take the same form as in JSON, times the
  // output layout with their offset.
  CheckScans<String>(
      {
          {kNull, {}, ""},
          {I(-7), {"-7", true}, ""},
          {D(1000000), {"1e+06", true}, ""},
          {D(0.25), {"0.25", true}, ""},
          {B(true), {"true", true}, ""},
          {S("x"), {"x", true}, ""},
          {Blob("y"), {"y", true}, ""},
          {T(Utc(2024, 11, 28, 14, 37, 52, 3 * 3600)), {"2024-11-28T14:37:52+03:00", true}, ""},
      },
      String{"old", true});
}

TEST(NullSql, BoolScans) {
  // Any integer other than 0 is true, but a float is refused. Texts accept T and FALSE, yet not
  // yes, which YAML does accept.
  CheckScans<Bool>(
      {
          {kNull, {}, ""},
          {I(2), {true, true}, ""},
          {I(0), {false, true}, ""},
          {D(1), {}, "not supported: float64 1"},
          {B(false), {false, true}, ""},
          {S("T"), {true, true}, ""},
          {S("FALSE"), {false, true}, ""},
          {S("yes"), {}, R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
          {Blob("1"), {true, true}, ""},
          {T(Utc(2024, 1, 1)), {}, "not supported: time.Time 2024-01-01 00:00:00 +0000 UTC"},
      },
      Bool{true, true});
}

TEST(NullSql, Float64Scans) {
  // Integers, texts and blobs convert; a boolean is refused, although Int64 and Decimal64 take it
  // as 1 or 0.
  CheckScans<Float64>(
      {
          {kNull, {}, ""},
          {I(-7), {-7, true}, ""},
          {D(2.5), {2.5, true}, ""},
          {B(true), {}, "not supported: bool true"},
          {S("1.25"), {1.25, true}, ""},
          {S("x"), {}, R"(strconv.ParseFloat: parsing "x": invalid syntax)"},
          {Blob("-3"), {-3, true}, ""},
          {T(Utc(2024, 1, 1)), {}, "not supported: time.Time 2024-01-01 00:00:00 +0000 UTC"},
      },
      Float64{7, true});
}

TEST(NullSql, Decimal64Scans) {
  // A float is converted through its short decimal form, so 2.9 gives exactly 29 with Exp -1 and
  // not the long expansion of the binary number. Infinity and NaN have no such form and fail.
  CheckScans<Decimal64>(
      {
          {kNull, {}, ""},
          {I(-7), {-7, 0, true}, ""},
          {D(2.9), {29, -1, true}, ""},
          {D(HUGE_VAL), {}, "Inf/Nan not supported"},
          {D(std::nan("")), {}, "Inf/Nan not supported"},
          {B(true), {1, 0, true}, ""},
          {B(false), {0, 0, true}, ""},
          {S("12345e-2"), {12345, -2, true}, ""},
          {Blob("1.50"), {150, -2, true}, ""},
          {S("1,5"), {}, R"("1,5" - parse_int4: invalid format ',')"},
          {T(Utc(2024, 1, 1)), {}, "not supported: time.Time 2024-01-01 00:00:00 +0000 UTC"},
      },
      Decimal64{3, 1, true});
}

TEST(NullSql, TimeScans) {
  const base::Time t = Utc(2024, 11, 28, 14, 37, 52, 3 * 3600);
  // Texts and blobs go through the same layouts as JSON, without the type name in the error.
  // Numbers are never taken as seconds.
  const std::vector<ScanCase<Time>> cases = {
      {kNull, {}, ""},
      {T(t), {t, true}, ""},
      {S("2024-11-28 14:37:52+03"), {t, true}, ""},
      {Blob("2024-11-28 14:37:52 +03:00"), {t, true}, ""},
      {S("2025-04-09 13:05:07"), {Utc(2025, 4, 9, 13, 5, 7), true}, ""},
      {S("bad"), {}, R"(parsing time "bad" as "2006-01-02 15:04": cannot parse "bad" as "2006")"},
      {I(86400), {}, "not supported: int64 86400"},
      {D(1.5), {}, "not supported: float64 1.5"},
      {B(true), {}, "not supported: bool true"},
  };
  CheckScans<Time>(cases, Time{Utc(2000, 1, 1), true});
  // A failed read keeps the old instant and its validity.
  Time kept{t, true};
  // Month 13 fails in parsing; the offset is checked on its own below, so that it is known to
  // survive too.
  ASSERT_FALSE(kept.Scan(S("2024-13-01")).has_value());
  EXPECT_TRUE(kept.Valid);
  EXPECT_EQ(kept.Data, t);
  EXPECT_EQ(kept.Data.OffsetSec(), 3 * 3600);

  // Scan is inherited from Time: the number 86400, which TimeUnix reads from JSON, is refused from
  // a column.
  TimeUnix tu{{t, true}};
  EXPECT_EQ(tu.Scan(I(86400)).error().Text(), "not supported: int64 86400");
  ASSERT_TRUE(tu.Scan(S("2024-11-28")).has_value());
  EXPECT_EQ(tu.Data, Utc(2024, 11, 28));
}

TEST(NullSql, Values) {
  const base::Time t = Utc(2024, 11, 28, 14, 37, 52, 3 * 3600);
  EXPECT_EQ((Int64{7, true}.Value()), I(7));
  EXPECT_EQ((String{"x", true}.Value()), S("x"));
  EXPECT_EQ((Bool{true, true}.Value()), B(true));
  EXPECT_EQ((Float64{2.5, true}.Value()), D(2.5));
  // A decimal travels as text, which keeps it exact, and Scan reads that text back to the same Int
  // and Exp.
  EXPECT_EQ((Decimal64{12345, -2, true}.Value()), S("12345e-2"));
  EXPECT_EQ((Time{t, true}.Value()), T(t));
  // Bound as a time, not as seconds, so a TimeUnix parameter suits the same column as a Time.
  EXPECT_EQ((TimeUnix{{t, true}}.Value()), T(t));
  for (const base::SqlValue& v : {Int64{}.Value(), String{}.Value(), Bool{}.Value(), Float64{}.Value(),
                                  Decimal64{}.Value(), Time{}.Value(), TimeUnix{}.Value()}) {
    EXPECT_EQ(v, kNull);
  }
}

TEST(NullSql, ScanQueryAndScanVars) {
  // Covers a key with several values, one whose only value is an empty text, and one with no
  // values at all.
  const std::map<std::string, std::vector<std::string>> query = {
      {"id", {"17", "18"}}, {"empty", {""}}, {"none", {}}, {"dt", {"2024-11-28"}}};
  Int64 i{5, true};
  ASSERT_TRUE(ScanQuery(i, "id", query).has_value());
  EXPECT_EQ(i, (Int64{17, true}));  // only the first value
  ASSERT_TRUE(ScanQuery(i, "absent", query).has_value());
  EXPECT_FALSE(i.Valid);
  // Made valid again, so that the next null result cannot be left over from the call before.
  i = {5, true};
  ASSERT_TRUE(ScanQuery(i, "none", query).has_value());
  EXPECT_FALSE(i.Valid);
  i = {5, true};
  // A key with an empty text is present, so Scan gets the text and not NULL: an integer fails and
  // keeps its 5, while a String below becomes valid and empty.
  auto st = ScanQuery(i, "empty", query);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), R"(strconv.ParseInt: parsing "": invalid syntax)");
  EXPECT_EQ(i, (Int64{5, true}));
  String s;
  ASSERT_TRUE(ScanQuery(s, "empty", query).has_value());
  EXPECT_EQ(s, (String{"", true}));
  Time t;
  ASSERT_TRUE(ScanQuery(t, "dt", query).has_value());
  EXPECT_EQ(t.Data, Utc(2024, 11, 28));

  // Route variables pass through the same Scan, so the base prefix applies here too and 0x10 is
  // 16.
  const std::map<std::string, std::string> vars = {{"id", "0x10"}, {"empty", ""}};
  ASSERT_TRUE(ScanVars(i, "id", vars).has_value());
  EXPECT_EQ(i, (Int64{16, true}));
  ASSERT_TRUE(ScanVars(s, "empty", vars).has_value());
  EXPECT_EQ(s, (String{"", true}));
  ASSERT_TRUE(ScanVars(s, "absent", vars).has_value());
  EXPECT_FALSE(s.Valid);
  EXPECT_FALSE(ScanVars(i, "empty", vars).has_value());
}

// ---- Text ----

TEST(NullText, StringsAndQuoting) {
  const base::Time t = Utc(2024, 11, 28, 14, 37, 52, 3 * 3600);
  EXPECT_EQ((Time{t, true}.Strings("null", FormatTime, {StrQuote1})), "'2024-11-28T14:37:52+03:00'");
  // The default is returned as it stands, without the options, so a null time gives the bare word
  // null and not a quoted text.
  EXPECT_EQ((Time{}.Strings("null", FormatTime, {StrQuote1})), "null");
  const StringOption angle = [](std::string_view s) { return "<" + std::string(s) + ">"; };
  // Options run from left to right, each on the result of the one before: -5 becomes '-5' and then
  // <'-5'>.
  EXPECT_EQ((Int64{-5, true}.Strings("", FormatInt, {StrQuote1, angle})), "<'-5'>");
  EXPECT_EQ((Int64{}.Strings("-", FormatInt)), "-");
  EXPECT_EQ((String{"O'Brien", true}.Strings("null", {StrQuote1})), "'O''Brien'");
  EXPECT_EQ((Decimal64{150, -2, true}.Strings("null")), "150e-2");
  EXPECT_EQ((Bool{true, true}.Strings("", [](bool b) { return b ? std::string("1") : std::string("0"); })), "1");
  EXPECT_EQ((Float64{0.5, true}.Strings("", [](double d) { return std::to_string(d); })), "0.500000");

  EXPECT_EQ(StrQuote1("O'Brien"), "'O''Brien'");
  EXPECT_EQ(StrQuote1(""), "''");
  EXPECT_EQ(StrQuote1("a\\b"), "'a\\b'");
  // The length 4 is given because the text holds a zero byte, at which a plain C string would end
  // after the first letter.
  EXPECT_EQ(StrQuote1(std::string("a\0b\x1a", 4)), "'a\\x00b\\x1a'");

  EXPECT_EQ((Int64{17, true}.String()), "17");
  EXPECT_EQ((Int64{}.String()), "null");
  EXPECT_EQ((String{"x", true}.ToString()), "x");
  EXPECT_EQ((Float64{std::nan(""), true}.String()), "null");
  EXPECT_EQ((Time{t, true}.String()), "2024-11-28T14:37:52+03:00");
  // The text form of TimeUnix is the seconds, without quotes or offset.
  EXPECT_EQ((TimeUnix{{t, true}}.String()), "1732793872");
  EXPECT_EQ(base::Sprintf("id=%v name=%v at %v (%T)", Int64{}, String{"x", true}, Time{t, true}, Int64{}),
            "id=null name=x at 2024-11-28T14:37:52+03:00 (null.Int64)");
}

TEST(NullText, OrderAsMapKeys) {
  // Null is a key like any other, kept apart from every code, and it sorts first. The two RUB
  // entries fall on one key, 1 + 4 = 5.
  std::map<String, int> sums;
  sums[String{"RUB", true}] += 1;
  sums[String{}] += 2;
  sums[String{"KZT", true}] += 3;
  sums[String{"RUB", true}] += 4;
  ASSERT_EQ(sums.size(), 3u);
  EXPECT_FALSE(sums.begin()->first.Valid);
  EXPECT_EQ(sums.at(String{"RUB", true}), 5);
  // The flags are compared before the data, so null is below even the smallest valid integer.
  EXPECT_LT((Int64{}), (Int64{kMin, true}));
}

// ---- IntPart ----

TEST(NullDecimal, IntPart) {
  struct Case {
    Decimal64 d;
    std::int64_t n;
    // Checked in failing rows too, where it is the last value that still fitted.
    std::int64_t want;
    bool ok;
  };
  // The result is Int × 10^(n + Exp), cut toward zero: 12345 with Exp -3 and n = 2 is divided by
  // 10, giving 1234. Going up, 1 with Exp 17 needs 19 steps but stops at 10^18, since the next
  // step would overflow. Likewise 922337203685477581 × 10 passes the maximum by 3, so the number
  // is returned unscaled with ok false. Zero stays zero for any exponent, and a large negative
  // power gives 0 with ok true.
  const Case cases[] = {
      {{12345, -3, true}, 2, 1234, true},
      {{-12345, -3, true}, 2, -1234, true},
      {{5, 0, true}, 2, 500, true},
      {{150, -2, true}, 2, 150, true},
      {{1, 17, true}, 2, 1000000000000000000, false},
      {{0, 999999999999, true}, 2, 0, true},
      {{7, -999999999999, true}, 2, 0, true},
      {{kMax, -18, true}, 0, 9, true},
      {{kMax, -19, true}, 0, 0, true},
      {{kMin, -18, true}, 0, -9, true},
      {{922337203685477580, 0, true}, 1, 9223372036854775800, true},
      {{-922337203685477580, 0, true}, 1, -9223372036854775800, true},
      {{922337203685477581, 0, true}, 1, 922337203685477581, false},
      {{-3, 0, true}, 18, -3000000000000000000, true},
      {{-3, 0, true}, 19, -3000000000000000000, false},
      // k = n + Exp leaves the 64-bit range: saturates to the same outcome as the true k.
      {{7, kMax, true}, kMax, 7000000000000000000, false},
      {{7, kMin, true}, kMin, 0, true},
      {{0, kMax, true}, kMax, 0, true},
      {{12, 0, false}, 1, 120, true},  // the validity flag is not consulted
  };
  for (const Case& c : cases) {
    auto [v, ok] = c.d.IntPart(c.n);
    EXPECT_EQ(v, c.want) << c.d.String() << " n=" << c.n;
    EXPECT_EQ(ok, c.ok) << c.d.String() << " n=" << c.n;
  }
}

}  // namespace
}  // namespace null
