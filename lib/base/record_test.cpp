/*
 * Pins down how record types declared with ULVO_RECORD turn into JSON text and back, down to key
 * order, number forms, error texts and what a failed read leaves behind. Small local structs
 * declare one combination of field options at a time, and the tests push them through ToJson and
 * FromJson and compare the results with literal strings. FromJson reads into an object that
 * already exists, so many tests preset fields first to tell "left alone" from "reset". NullInt
 * brings its own read and write methods and shows how such a value behaves among plainly declared
 * fields. Each test builds its own objects, so none depends on the order in which they run.
 */
#include "lib/base/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

// A nullable integer the way the nullable values take part: written as null when not valid,
// never left out, told about JSON null.
struct NullInt {
  // Reading null clears only Valid, so Data may keep an older number. Writing looks at Valid first
  // and never prints that leftover.
  std::int64_t Data = 0;
  bool Valid = false;

  void WriteJson(JsonWriter& w) const {
    if (Valid) {
      w.Int(Data);
    } else {
      w.Null();
    }
  }
  Status ReadJson(const JsonValue& v) {
    if (v.IsNull()) {
      Valid = false;
      return {};
    }
    // Reads into a local first, so a refused value leaves both Data and Valid as they were.
    std::int64_t d = 0;
    // The source text goes in front of the inner error: reading "5" as a string gives Int64: "5"
    // followed by the cannot-unmarshal message, which AnErrorOfAValueStopsTheRead compares word
    // for word.
    if (Status s = ReadJsonValue(v, d); !s) return Fail("Int64: " + std::string(v.Raw()) + " " + s.error().Text());
    Data = d;
    Valid = true;
    return {};
  }
  Status ReadYaml(const YamlNode& n) {
    if (n.IsNull()) {
      Valid = false;
      return {};
    }
    // Same contract as ReadJson: null clears Valid, and a failed conversion changes nothing. The
    // error is passed on without the source text in front.
    auto d = n.AsInt();
    if (!d) return Fail(d.error());
    Data = *d;
    Valid = true;
    return {};
  }
  // Compares Data even when neither side is valid, so two nulls with different leftover numbers
  // are unequal.
  bool operator==(const NullInt&) const = default;
};

// Fills the aggregate by position, so Data must stay declared before Valid.
NullInt Valid(std::int64_t v) { return {v, true}; }

// Tests build this by position, as in {"x", 3}, and error texts quote its name and the int32 of
// Count. Renaming, reordering or retyping a member changes expected strings too.
struct Inner {
  std::string Name;
  std::int32_t Count = 0;
  ULVO_RECORD(Inner, ULVO_FIELD(Name, "name"), ULVO_FIELD(Count, "count"));
  bool operator==(const Inner&) const = default;
};

// Holds the field kinds under test in one record. Keys come out in the order of the ULVO_RECORD
// list, so a new entry there also has to be put into both full texts of the first test.
struct Every {
  bool Flag = false;
  std::int8_t I8 = 0;
  std::int16_t I16 = 0;
  std::int32_t I32 = 0;
  std::int64_t I64 = 0;
  std::uint8_t U8 = 0;
  std::uint16_t U16 = 0;
  std::uint32_t U32 = 0;
  std::uint64_t U64 = 0;
  double F64 = 0;
  float F32 = 0;
  std::string Text;
  std::vector<std::string> List;
  // The optional around the vector is what keeps null apart from []. The plain List above has no
  // null state and writes [] when empty.
  std::optional<std::vector<std::int64_t>> NullableList;
  std::map<std::string, std::int64_t> Map;
  std::map<std::int64_t, std::string> IntMap;
  Inner Nested;
  std::vector<Inner> NestedList;
  std::optional<Inner> Pointer;
  RawJson Raw;
  NullInt Nullable;
  std::string Hidden = "never written";  // Go's "-": not listed
  ULVO_RECORD(Every,
              ULVO_FIELD(Flag, "flag"),
              ULVO_FIELD(I8, "i8"),
              ULVO_FIELD(I16, "i16"),
              ULVO_FIELD(I32, "i32"),
              ULVO_FIELD(I64, "i64"),
              ULVO_FIELD(U8, "u8"),
              ULVO_FIELD(U16, "u16"),
              ULVO_FIELD(U32, "u32"),
              ULVO_FIELD(U64, "u64"),
              ULVO_FIELD(F64, "f64"),
              ULVO_FIELD(F32, "f32"),
              ULVO_FIELD(Text, "text"),
              ULVO_FIELD(List, "list"),
              ULVO_FIELD(NullableList, "nullable_list"),
              ULVO_FIELD(Map, "map"),
              ULVO_FIELD(IntMap, "int_map"),
              ULVO_FIELD(Nested, "nested"),
              ULVO_FIELD(NestedList, "nested_list"),
              ULVO_FIELD(Pointer, "pointer"),
              ULVO_FIELD(Raw, "raw"),
              ULVO_FIELD(Nullable, "nullable"));
  // Hidden takes part in the comparison although it has no key, so a round trip compares equal
  // only while Hidden keeps its default.
  bool operator==(const Every&) const = default;
};

TEST(RecordJsonTest, WritesEveryFieldKindInDeclaredOrder) {
  Every e;
  // With nothing set, every listed key still appears: without kOmitEmpty, an empty value is
  // written and not left out.
  EXPECT_EQ(ToJson(e).value(),
            R"({"flag":false,"i8":0,"i16":0,"i32":0,"i64":0,"u8":0,"u16":0,"u32":0,"u64":0,"f64":0,"f32":0,)"
            R"("text":"","list":[],"nullable_list":null,"map":{},"int_map":{},"nested":{"name":"","count":0},)"
            R"("nested_list":[],"pointer":null,"raw":null,"nullable":null})");

  e.Flag = true;
  e.I8 = -128;
  e.I16 = -32768;
  e.I32 = 2147483647;
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, so
  // the minimum cannot be spelled directly.
  e.I64 = -9223372036854775807 - 1;
  e.U8 = 255;
  e.U16 = 65535;
  e.U32 = 4294967295u;
  e.U64 = 18446744073709551615ull;
  // 1e21 is where the exponent form starts; FormatFloatJson in strconv.cpp uses the same bound.
  // Anything just below would print as plain digits.
  e.F64 = 1e21;
  // Must be printed with float precision. Widened to double first, the shortest text would be
  // 0.10000000149011612 and not 0.1.
  e.F32 = 0.1f;
  e.Text = "Полка <1>";
  e.List = {"a", "b"};
  e.NullableList = std::vector<std::int64_t>{};
  e.Map = {{"b", 2}, {"a", 1}, {"Z", 0}};
  // The map holds these as -1, 9, 10, but the keys are written sorted as text: "-1", "10", "9",
  // since '1' sorts before '9'.
  e.IntMap = {{10, "ten"}, {9, "nine"}, {-1, "minus"}};
  e.Nested = {"x", 3};
  e.NestedList = {{"y", 4}};
  e.Pointer = Inner{"z", 5};
  // The spaces are there to show that raw JSON is compacted on writing. That is why the expected
  // copy is replaced by the compact text before the comparison below.
  e.Raw.text = R"({ "k" : [1, 2] })";
  e.Nullable = Valid(-17);
  const std::string text = ToJson(e).value();
  EXPECT_EQ(text,
            R"({"flag":true,"i8":-128,"i16":-32768,"i32":2147483647,"i64":-9223372036854775808,"u8":255,)"
            R"("u16":65535,"u32":4294967295,"u64":18446744073709551615,"f64":1e+21,"f32":0.1,)"
            R"("text":"Полка \u003c1\u003e","list":["a","b"],"nullable_list":[],"map":{"Z":0,"a":1,"b":2},)"
            R"("int_map":{"-1":"minus","10":"ten","9":"nine"},"nested":{"name":"x","count":3},)"
            R"("nested_list":[{"name":"y","count":4}],"pointer":{"name":"z","count":5},"raw":{"k":[1,2]},)"
            R"("nullable":-17})");

  Every back;
  ASSERT_TRUE(FromJson(text, back).has_value());
  e.Raw.text = R"({"k":[1,2]})";  // what the reader keeps is the source text it was given
  EXPECT_EQ(back, e);
  EXPECT_EQ(back.Hidden, "never written");
}

TEST(RecordJsonTest, ReadsRawJsonAsItsSourceText) {
  Every e;
  ASSERT_TRUE(FromJson(R"({"raw" : { "a" : "x\u0041" } , "nullable":null})", e).has_value());
  EXPECT_EQ(e.Raw.text, R"({ "a" : "x\u0041" })");
  // For a raw field, null is a value like others: its text "null" is stored and replaces what the
  // previous read left.
  ASSERT_TRUE(FromJson(R"({"raw":null})", e).has_value());
  EXPECT_EQ(e.Raw.text, "null");
  ASSERT_TRUE(FromJson(R"({"raw":"57"})", e).has_value());
  EXPECT_EQ(e.Raw.text, R"("57")");
}

struct Omit {
  bool B = false;
  std::int64_t I = 0;
  double F = 0;
  std::string S;
  std::vector<std::int64_t> L;
  std::optional<std::vector<std::int64_t>> NL;
  std::map<std::string, std::string> M;
  std::optional<Inner> P;
  Inner R;  // a struct is never empty to Go
  RawJson Raw;
  NullInt N;  // a nullable value is always written, null when not valid
  // Every field carries kOmitEmpty, so the keys that remain for a default object are the ones the
  // option does not affect.
  ULVO_RECORD(Omit,
              ULVO_FIELD(B, "b", kOmitEmpty),
              ULVO_FIELD(I, "i", kOmitEmpty),
              ULVO_FIELD(F, "f", kOmitEmpty),
              ULVO_FIELD(S, "s", kOmitEmpty),
              ULVO_FIELD(L, "l", kOmitEmpty),
              ULVO_FIELD(NL, "nl", kOmitEmpty),
              ULVO_FIELD(M, "m", kOmitEmpty),
              ULVO_FIELD(P, "p", kOmitEmpty),
              ULVO_FIELD(R, "r", kOmitEmpty),
              ULVO_FIELD(Raw, "raw", kOmitEmpty),
              ULVO_FIELD(N, "n", kOmitEmpty));
};

TEST(RecordJsonTest, OmitEmptyFollowsGo) {
  Omit o;
  EXPECT_EQ(ToJson(o).value(), R"({"r":{"name":"","count":0},"n":null})");
  o.NL = std::vector<std::int64_t>{};  // an empty list is left out whether null or not
  EXPECT_EQ(ToJson(o).value(), R"({"r":{"name":"","count":0},"n":null})");
  o.B = true;
  o.I = -1;
  o.F = 0.5;
  o.S = "x";
  o.L = {1};
  // Relies on NL having been given an empty list above; pushing through a disengaged optional
  // would be undefined.
  o.NL->push_back(2);
  o.M = {{"k", "v"}};
  // An engaged optional counts as filled even though the Inner inside is all defaults, so "p" is
  // written.
  o.P = Inner{};
  // Emptiness of a raw field is about its text: "0" is one character long, so the zero is written.
  o.Raw.text = "0";
  o.N = Valid(0);
  EXPECT_EQ(ToJson(o).value(),
            R"({"b":true,"i":-1,"f":0.5,"s":"x","l":[1],"nl":[2],"m":{"k":"v"},"p":{"name":"","count":0},)"
            R"("r":{"name":"","count":0},"raw":0,"n":0})");
}

TEST(RecordJsonTest, NullVersusEmptyVersusAbsent) {
  struct Case {
    std::string in;
    std::optional<std::vector<std::int64_t>> nullable;
    std::vector<std::string> list;
    std::string out_nullable;
  };
  const Case cases[] = {
      {R"({})", std::vector<std::int64_t>{7}, {"kept"}, "[7]"},  // absent: as it was
      {R"({"nullable_list":null,"list":null})", std::nullopt, {}, "null"},
      {R"({"nullable_list":[],"list":[]})", std::vector<std::int64_t>{}, {}, "[]"},
      {R"({"nullable_list":[1,2],"list":["a"]})", std::vector<std::int64_t>{1, 2}, {"a"}, "[1,2]"},
  };
  for (const auto& c : cases) {
    Every e;
    // The presets make the first case meaningful: with {} both fields must still hold 7 and
    // "kept", while null and [] must remove them.
    e.NullableList = std::vector<std::int64_t>{7};
    e.List = {"kept"};
    ASSERT_TRUE(FromJson(c.in, e).has_value()) << c.in;
    EXPECT_EQ(e.NullableList, c.nullable) << c.in;
    EXPECT_EQ(e.List, c.list) << c.in;
    const std::string text = ToJson(e).value();
    // The trailing comma makes the match cover the whole value, so "[]" cannot pass for a longer
    // list. It works because other keys follow "nullable_list".
    EXPECT_NE(text.find("\"nullable_list\":" + c.out_nullable + ","), std::string::npos) << text;
  }
}

TEST(RecordJsonTest, NullLeavesPlainFieldsAndSetsNullableInvalid) {
  Every e;
  e.I64 = 5;
  e.Text = "t";
  e.Flag = true;
  e.Nested = {"n", 1};
  e.Pointer = Inner{"p", 2};
  e.Map = {{"a", 1}};
  e.Nullable = Valid(9);
  // Null splits the fields in two groups. Numbers, text, booleans and nested records keep their
  // value, while the optional, the map and the nullable value are reset.
  ASSERT_TRUE(FromJson(R"({"i64":null,"text":null,"flag":null,"nested":null,"pointer":null,"map":null,)"
                       R"("nullable":null})",
                       e)
                  .has_value());
  EXPECT_EQ(e.I64, 5);
  EXPECT_EQ(e.Text, "t");
  EXPECT_TRUE(e.Flag);
  EXPECT_EQ(e.Nested, (Inner{"n", 1}));
  EXPECT_FALSE(e.Pointer.has_value());
  EXPECT_TRUE(e.Map.empty());
  EXPECT_FALSE(e.Nullable.Valid);
}

struct Pays {
  NullInt OnPlaceCount;
  NullInt SaleSum;
  // The C in "onPlaceСount" is the Cyrillic letter. Retyping the key with a Latin C would break
  // the cases below that rely on the difference.
  ULVO_RECORD(Pays, ULVO_FIELD(OnPlaceCount, "onPlaceСount"), ULVO_FIELD(SaleSum, "saleSum"));
};

TEST(RecordJsonTest, MatchesKeysAsGoDoes) {
  struct Case {
    std::string in;
    std::int64_t on_place;  // -1: not valid
    std::int64_t sale;
  };
  const Case cases[] = {
      {R"({"onPlaceСount":1,"saleSum":2})", 1, 2},
      {R"({"ONPLACEСOUNT":3,"SALESUM":4})", 3, 4},   // ASCII letters in another case
      {R"({"onplaceсount":5})", 5, -1},              // the Cyrillic С in lower case
      {R"({"onPlaceCount":6})", -1, -1},             // a Latin C is another key
      {R"({"saleSum":1,"saleSum":2})", -1, 2},       // a later duplicate wins
      {R"({"saleSum":1,"salesum":7})", -1, 7},       // also when it only folds to the key
      {R"({"salesum":7,"saleSum":1})", -1, 1},
      {R"({"other":1,"nested":{"x":[1,{"y":2}]}})", -1, -1},  // unknown keys are ignored
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps both fields invalid at the start, so -1 can stand for
    // "this key was not matched".
    Pays p;
    ASSERT_TRUE(FromJson(c.in, p).has_value()) << c.in;
    EXPECT_EQ(p.OnPlaceCount.Valid ? p.OnPlaceCount.Data : -1, c.on_place) << c.in;
    EXPECT_EQ(p.SaleSum.Valid ? p.SaleSum.Data : -1, c.sale) << c.in;
  }
  Pays p;
  p.OnPlaceCount = Valid(1);
  // Folding applies to reading only; the key is written just as declared, Cyrillic letter
  // included.
  EXPECT_EQ(ToJson(p).value(), R"({"onPlaceСount":1,"saleSum":null})");
}

// The two keys differ only in case, so any folded spelling fits both and the choice between them
// becomes visible.
struct Twins {
  std::int64_t Lower = 0;
  std::int64_t Upper = 0;
  ULVO_RECORD(Twins, ULVO_FIELD(Lower, "id"), ULVO_FIELD(Upper, "ID"));
};

TEST(RecordJsonTest, ExactKeyBeatsFoldedOne) {
  Twins t;
  // Traced: "ID" sets Upper to 2, "id" sets Lower to 1, then "Id" matches neither exactly and
  // overwrites Lower with 3.
  ASSERT_TRUE(FromJson(R"({"ID":2,"id":1,"Id":3})", t).has_value());
  EXPECT_EQ(t.Lower, 3);  // "Id" folds to both: the first declared field takes it
  EXPECT_EQ(t.Upper, 2);
}

TEST(RecordJsonTest, RefusesWrongTypesAndGoesOn) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      {R"({"i64":1e3})", "json: cannot unmarshal number 1e3 into Go struct field Every.i64 of type int64"},
      {R"({"i64":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Every.i64 of type int64"},
      {R"({"i64":"17"})", "json: cannot unmarshal string into Go struct field Every.i64 of type int64"},
      {R"({"i64":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Every.i64 of type int64"},
      {R"({"i8":300})", "json: cannot unmarshal number 300 into Go struct field Every.i8 of type int8"},
      {R"({"u8":-1})", "json: cannot unmarshal number -1 into Go struct field Every.u8 of type uint8"},
      {R"({"f32":1e39})", "json: cannot unmarshal number 1e39 into Go struct field Every.f32 of type float32"},
      {R"({"f64":-1e400})", "json: cannot unmarshal number -1e400 into Go struct field Every.f64 of type float64"},
      {R"({"flag":1})", "json: cannot unmarshal number into Go struct field Every.flag of type bool"},
      {R"({"text":5})", "json: cannot unmarshal number into Go struct field Every.text of type string"},
      {R"({"list":{}})", "json: cannot unmarshal object into Go struct field Every.list of type []string"},
      {R"({"list":["a",1]})", "json: cannot unmarshal number into Go struct field Every.list of type string"},
      {R"({"nested":[]})", "json: cannot unmarshal array into Go struct field Every.nested of type Inner"},
      {R"({"nested":{"count":"x"}})",
       "json: cannot unmarshal string into Go struct field Inner.nested.count of type int32"},
      {R"({"int_map":{"x":"y"}})", "json: cannot unmarshal number x into Go struct field Every.int_map of type int64"},
      {R"([1])", "json: cannot unmarshal array into Go value of type Every"},
  };
  for (const auto& c : cases) {
    // The texts name the struct and the path to the field. For a nested record the struct is the
    // innermost one but the path is complete: Inner.nested.count. A bad list element is reported
    // under the list's key with the element's type.
    Every e;
    Status s = FromJson(c.in, e);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().Text(), c.error);
  }
  // Go reads the other fields and reports the first mismatch at the end.
  Every e;
  // Both i64 and i32 are wrong here and only i64 is reported. The good fields, one between the
  // mismatches and one after them, are still stored.
  Status s = FromJson(R"({"i64":"x","text":"kept","i32":"y","flag":true})", e);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "json: cannot unmarshal string into Go struct field Every.i64 of type int64");
  EXPECT_EQ(e.Text, "kept");
  EXPECT_TRUE(e.Flag);
}

TEST(RecordJsonTest, TinyNumbersReadAsZeroAsGo) {
  Every e;
  // The preset proves that underflow stores a zero and does not merely leave the field alone.
  e.F64 = 7;
  ASSERT_TRUE(FromJson(R"({"f64":1e-400,"f32":1e-50})", e).has_value());
  EXPECT_EQ(e.F64, 0);
  EXPECT_EQ(e.F32, 0);
  // 5e-324 rounds to the smallest positive double, so it must not be swept to zero with the
  // smaller numbers.
  ASSERT_TRUE(FromJson(R"({"f64":5e-324})", e).has_value());
  EXPECT_EQ(e.F64, 5e-324);
}

TEST(RecordJsonTest, AnErrorOfAValueStopsTheRead) {
  Every e;
  // Unlike a plain type mismatch, an error returned by a field's own ReadJson ends the read at
  // once, so the later "text" is never stored.
  Status s = FromJson(R"({"nullable":"5","text":"not reached"})", e);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(),
            R"(Int64: "5" json: cannot unmarshal string into Go value of type int64)");
  EXPECT_EQ(e.Text, "");
}

TEST(RecordJsonTest, SyntaxErrorChangesNothing) {
  Every e;
  e.Text = "before";
  // The text member is complete before the input breaks off, yet it is not stored: the syntax of
  // the whole input is checked before fields are touched.
  EXPECT_FALSE(FromJson(R"({"text":"after",)", e).has_value());
  EXPECT_EQ(e.Text, "before");
}

TEST(RecordJsonTest, ByteOrderMarkIsRefusedAndChangesNothing) {
  // Skipping the mark while taking each value's text from the unskipped input read
  // {"u8":1,"i64":23456789} as i64 1 and u8 null, without an error.
  Every e;
  e.I64 = 7;
  // The message shows 'ï' because the first byte, EF, is reported on its own as U+00EF and not
  // decoded as part of a three-byte character.
  Status s = FromJson("\xEF\xBB\xBF{\"u8\":1,\"i64\":23456789}", e);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "invalid character 'ï' looking for beginning of value");
  EXPECT_EQ(e.I64, 7);
  EXPECT_EQ(e.U8, 0);
  ASSERT_TRUE(FromJson(R"({"u8":1,"i64":23456789})", e).has_value());
  EXPECT_EQ(e.I64, 23456789);
  EXPECT_EQ(e.U8, 1);
}

TEST(RecordJsonTest, ListsReadIntoExistingElementsAsGo) {
  Every e;
  e.NestedList = {{"a", 1}, {"b", 2}, {"c", 3}};
  // Elements are matched by index: the first keeps "a" and gets 9, the second keeps 2 and gets
  // "x". The third has no counterpart in the input and is removed.
  ASSERT_TRUE(FromJson(R"({"nested_list":[{"count":9},{"name":"x"}]})", e).has_value());
  EXPECT_EQ(e.NestedList, (std::vector<Inner>{{"a", 9}, {"x", 2}}));
}

struct Quoted {
  std::int64_t I = 0;
  bool B = false;
  double F = 0;
  std::string S;
  ULVO_RECORD(Quoted, ULVO_FIELD(I, "i", kQuoted), ULVO_FIELD(B, "b", kQuoted), ULVO_FIELD(F, "f", kQuoted),
              ULVO_FIELD(S, "s", kQuoted));
};

TEST(RecordJsonTest, QuotedOptionWritesAndReadsInsideStrings) {
  Quoted q{-5, true, 0.5, "a\"b"};
  const std::string text = ToJson(q).value();
  // The string is encoded twice: a"b becomes "a\"b" as JSON, and that text is then escaped again
  // as the content of another string.
  EXPECT_EQ(text, R"({"i":"-5","b":"true","f":"0.5","s":"\"a\\\"b\""})");
  Quoted back;
  ASSERT_TRUE(FromJson(text, back).has_value());
  EXPECT_EQ(back.I, -5);
  EXPECT_TRUE(back.B);
  EXPECT_EQ(back.F, 0.5);
  EXPECT_EQ(back.S, "a\"b");

  // A quoted field refuses a bare number even though its type would fit, and the message differs
  // from that of a quoted text that is no number.
  Status s = FromJson(R"({"i":5})", back);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int64");
  s = FromJson(R"({"i":"x"})", back);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), R"(json: invalid use of ,string struct tag, trying to unmarshal "x" into int64)");
}

TEST(RecordJsonTest, RefusesWhatGoCannotEncode) {
  Every e;
  e.F64 = std::numeric_limits<double>::infinity();
  auto r = ToJson(e);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "json: unsupported value: +Inf");
  // The infinity has to go first, or its error would also explain the next failure and the check
  // of the raw text would prove nothing.
  e.F64 = 0;
  e.Raw.text = "{oops";
  EXPECT_FALSE(ToJson(e).has_value());
}

TEST(RecordJsonTest, DurationsAreNanoseconds) {
  // Durations travel as plain integer counts: 59 seconds become 59000000000. Unit texts such as
  // "1s" are refused below and not parsed.
  std::vector<std::chrono::nanoseconds> d = {std::chrono::seconds(59), std::chrono::nanoseconds(-1)};
  EXPECT_EQ(ToJson(d).value(), "[59000000000,-1]");
  std::vector<std::chrono::nanoseconds> back;
  ASSERT_TRUE(FromJson("[1500]", back).has_value());
  EXPECT_EQ(back, std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds(1500)});
  Status s = FromJson(R"(["1s"])", back);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "json: cannot unmarshal string into Go value of type time.Duration");
}

TEST(RecordJsonTest, WritesTopLevelContainers) {
  std::vector<Inner> list = {{"a", 1}};
  EXPECT_EQ(ToJson(list).value(), R"([{"name":"a","count":1}])");
  std::optional<std::vector<Inner>> none;
  EXPECT_EQ(ToJson(none).value(), "null");
  std::map<std::string, std::vector<std::int64_t>> m = {{"k", {}}};
  EXPECT_EQ(ToJson(m).value(), R"({"k":[]})");
}

// A long list is written into a buffer sized from its first elements; whatever the sizes
// along it, the text is the elements' own, joined.
TEST(RecordJsonTest, LongListsWriteTheSameTextWhateverTheirElementSizes) {
  // Builds the expected text by writing each element alone and joining them, so it does not depend
  // on how a list sizes its buffer.
  auto joined = [](const std::vector<Inner>& list) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + ToJson(list[i]).value();
    return text + "]";
  };
  // 63, 64 and 65 sit right below, at and above one length, and 300 lies well past it.
  for (std::size_t n : {63, 64, 65, 300}) {
    std::vector<Inner> big_first, small_first;
    for (std::size_t i = 0; i < n; ++i) {
      // The first eight elements mislead in both directions: long ones followed by single letters
      // here, empty ones followed by 3000 letters in the other list. The index as count makes a
      // lost or swapped element show.
      big_first.push_back({std::string(i < 8 ? 4000 : 1, 'x'), static_cast<std::int32_t>(i)});
      small_first.push_back({std::string(i < 8 ? 0 : 3000, 'y'), static_cast<std::int32_t>(i)});
    }
    EXPECT_EQ(ToJson(big_first).value(), joined(big_first)) << n;
    EXPECT_EQ(ToJson(small_first).value(), joined(small_first)) << n;
  }
}

struct GoodDto {
  std::int64_t ShkId = 0;
  std::string Name;
  // The default makes it visible whether a read touched this field when an outer record declares
  // the same key.
  std::string Currency = "base";
  ULVO_RECORD(GoodDto, ULVO_FIELD(ShkId, "shk_id"), ULVO_FIELD(Name, "name"), ULVO_FIELD(Currency, "currency"));
};

struct Extra {
  std::string Note;
  std::string Name;
  ULVO_RECORD(Extra, ULVO_FIELD(Note, "note"), ULVO_FIELD(Name, "name"));
};

struct GoodDtoV2 {
  GoodDto Base;
  std::string Currency;
  std::optional<Extra> More;  // an embedded pointer
  std::int64_t Last = 0;
  ULVO_RECORD(GoodDtoV2,
              ULVO_EMBED(Base),
              ULVO_FIELD(Currency, "currency"),
              ULVO_EMBED(More),
              ULVO_FIELD(Last, "last"));
};

struct GoodDtoV3 {
  // Embeds a record that itself embeds two others, so keys have to come up through two levels.
  GoodDtoV2 V2;
  bool Flag = false;
  ULVO_RECORD(GoodDtoV3, ULVO_EMBED(V2), ULVO_FIELD(Flag, "flag"));
};

TEST(RecordJsonTest, EmbeddedRecordsBringTheirKeysUp) {
  GoodDtoV2 v;
  v.Base = {7, "coat", "hidden"};
  v.Currency = "RUB";
  // The own "currency" hides the embedded one; "name" comes from two records at the same depth
  // (GoodDto and Extra) and is dropped, as Go drops such a key; a nil embedded pointer writes
  // nothing of its own.
  EXPECT_EQ(ToJson(v).value(), R"({"shk_id":7,"currency":"RUB","last":0})");
  // "name" was already missing while More was empty, and it stays missing now: the clash is
  // settled by the declared types, not by what is filled in.
  v.More = Extra{"n", "x"};
  EXPECT_EQ(ToJson(v).value(), R"({"shk_id":7,"currency":"RUB","note":"n","last":0})");

  GoodDtoV3 three;
  // The key "note" belongs to an embedded optional that is empty at this point; reading it creates
  // the Extra.
  ASSERT_TRUE(FromJson(R"({"shk_id":8,"currency":"KZT","note":"made","flag":true,"last":2})", three).has_value());
  EXPECT_EQ(three.V2.Base.ShkId, 8);
  EXPECT_EQ(three.V2.Currency, "KZT");
  EXPECT_EQ(three.V2.Base.Currency, "base");
  ASSERT_TRUE(three.V2.More.has_value());
  EXPECT_EQ(three.V2.More->Note, "made");
  EXPECT_TRUE(three.Flag);
  EXPECT_EQ(ToJson(three).value(), R"({"shk_id":8,"currency":"KZT","note":"made","last":2,"flag":true})");

  Status s = FromJson(R"({"shk_id":"x"})", three);
  ASSERT_FALSE(s.has_value());
  // Keys brought up by embedding are reported under the outermost record, without the path through
  // V2 and Base.
  EXPECT_EQ(s.error().Text(), "json: cannot unmarshal string into Go struct field GoodDtoV3.shk_id of type int64");
}

// A record with its own writer (it adds a key) and the declared reading.
struct Custom {
  std::int64_t Id = 0;
  ULVO_RECORD(Custom, ULVO_FIELD(Id, "id"));
  void WriteJson(JsonWriter& w) const {
    w.BeginArray();
    // Writes the declared object with its braces, so the expected text has one array from the list
    // and one from this method.
    WriteJsonFields(w, *this);
    w.EndArray();
  }
};

TEST(RecordJsonTest, OwnMethodsTakeOverFromTheDeclaration) {
  std::vector<Custom> list = {{1}};
  EXPECT_EQ(ToJson(list).value(), R"([[{"id":1}]])");
  Custom c;
  // Only writing is replaced; reading still follows the declaration, including the match of "ID"
  // to "id".
  ASSERT_TRUE(FromJson(R"({"ID":5})", c).has_value());
  EXPECT_EQ(c.Id, 5);
}

}  // namespace
}  // namespace base
