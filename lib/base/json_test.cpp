/*
 * Pins down the exact bytes JsonWriter produces and the values, raw texts and error messages
 * ParseJson answers, with Go's behaviour as the model. Writer tests make calls in document order
 * and compare Text, Take and Failure; reader tests walk the parsed document from Root. Some checks
 * set one routine against another instead of a fixed table: floats against FormatFloatJson, and
 * raw values from ParseJson against what Raw writes back. Each test builds its own writers and
 * documents, so none relies on another having run.
 */
#include "lib/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lib/base/strconv.h"

namespace base {
namespace {

// Writes one string with a fresh writer, so the result is the quoted text alone, with no separator
// or earlier output in it.
std::string Str(std::string_view v) {
  JsonWriter w;
  w.String(v);
  return w.Take();
}

TEST(JsonWriterTest, EscapesStringsAsGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x00", 1), R"("\u0000")"},
      {"\x01\x08\x0c\x1f", R"("\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"/", R"("/")"},
      {"Полка 12", "\"Полка 12\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // U+202A stays as it is
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                            // cut sequence at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                // cut sequence: each byte replaced
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},        // surrogate half
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                  // overlong form
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},          // U+1F600
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.out) << c.out;
}

// What needs an escape is found wherever it stands in a longer text, also in the middle of
// the runs the writer takes several bytes at a time.
TEST(JsonWriterTest, EscapesAtEveryPlaceOfALongerString) {
  // Each pair is the input and the text expected for it between the quotes. Several pairs are
  // equal on both sides on purpose: 0x7f, a space and whole multi-byte characters must not be
  // escaped just because they stand near the bytes that are.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
      {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {" ", " "},
      {"\xe2\x80\xa8", "\\u2028"}, {"\xff", "\\ufffd"}, {"Ж", "Ж"}, {"\xd0", "\\ufffd"},
      {"\x80", "\\ufffd"},  {"\xe2\x80\x94", "\xe2\x80\x94"}, {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // Texts in ASCII, in two-byte letters and in both, each longer than two runs of sixteen
  // bytes, so that every special stands once at each place of a run and across its end.
  const std::string texts[] = {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "абвгдежзийклмнопрстуфхцчшщъ",
                               "aбcдeфgхiйkлmнoпqрsтuвwжyзAбCдEфGхIйKл"};
  for (const auto& text : texts) {
    // Insertion happens between characters only. Cutting a two-byte letter in half would add
    // replacement characters of its own, and the expected text, built from the untouched halves,
    // would no longer fit.
    std::vector<std::size_t> places;  // the boundaries of its characters
    for (std::size_t at = 0; at <= text.size(); ++at) {
      // Continuation bytes have the form 10xxxxxx and are skipped: Ж is D0 96, and 0x96 & 0xC0 is
      // 0x80, so only the D0 counts as a boundary. The end of the text is tested first, which
      // keeps text[at] within the characters and adds the place after the last one.
      if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) places.push_back(at);
    }
    for (const auto& [in, out] : specials) {
      for (std::size_t at : places) {
        // As the insertion is at a boundary, the lone lead byte 0xd0 is never followed by a
        // continuation byte and the lone 0x80 always follows a complete character or the start, so
        // both stay invalid at every place.
        const std::string v = text.substr(0, at) + in + text.substr(at);
        EXPECT_EQ(Str(v), "\"" + text.substr(0, at) + out + text.substr(at) + "\"") << out << " at " << at;
      }
    }
  }
  // The same specials again, now with the string as an array element. The two copies begin at
  // different offsets of the output, and each must come out exactly as Str writes it alone, with
  // one comma between them.
  const std::string text = "abcdefghijklmnopqrstuvwx";
  for (const auto& [in, out] : specials) {
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const std::string v = text.substr(0, at) + in + text.substr(at);
      JsonWriter w;
      w.BeginArray();
      w.String(v);
      w.String(v);
      w.EndArray();
      EXPECT_EQ(w.Text(), "[" + Str(v) + "," + Str(v) + "]");
    }
  }
}

// Plain notation holds from 1e-6 up to, but not including, 1e21; outside that range an exponent is
// written, without a leading zero: 1e-7, not 1e-07. Negative zero keeps its sign.
TEST(JsonWriterTest, WritesFloatsAsGo) {
  struct Case {
    double in;
    int bits;
    std::string out;
  };
  const Case cases[] = {
      {0, 64, "0"},
      {-0.0, 64, "-0"},
      {1, 64, "1"},
      {0.25, 64, "0.25"},
      {100000, 64, "100000"},
      {1e6, 64, "1000000"},
      {1e20, 64, "100000000000000000000"},
      {1e21, 64, "1e+21"},
      {123456789e15, 64, "1.23456789e+23"},
      {0.000001, 64, "0.000001"},
      {0.0000001, 64, "1e-7"},
      {1.5e-10, 64, "1.5e-10"},
      {0.1, 64, "0.1"},
      {0.1 + 0.2, 64, "0.30000000000000004"},
      {-2.5, 64, "-2.5"},
      {1.7976931348623157e308, 64, "1.7976931348623157e+308"},
      {5e-324, 64, "5e-324"},
      {static_cast<float>(0.1), 32, "0.1"},
      {static_cast<float>(1e-7), 32, "1e-7"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    // The width decides which digits are enough. The float nearest 0.1, widened to double, would
    // need 0.10000000149011612 to be told apart as a double, but as a 32-bit value 0.1 already
    // identifies it.
    w.Float(c.in, c.bits);
    EXPECT_EQ(w.Text(), c.out);
    EXPECT_FALSE(w.Failure().has_value());
  }
}

// The writer's own placing of the digits against the general formatter, over values of every
// magnitude it writes without an exponent and their neighbours, both signs, plain and quoted.
TEST(JsonWriterTest, FloatsMatchTheGeneralFormatterAcrossTheirRange) {
  // The fixed seed gives the same values on every run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937_64 rng(20261227);
  // Hand-picked edges come first: both ends of the range without an exponent, each with a close
  // neighbour below, and integers with more digits than a double can hold exactly.
  // 9007199254740993 is 2^53 + 1 and is stored as 9007199254740992.
  std::vector<double> values = {1e-6, 9.999999999999999e-7, 1e21, 9.999999999999999e20, 9007199254740993.0,
                                123456789012345678.0, 0.1, 1299.5, 55.751244, 37.618423};
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(1, 10)(rng);
    // With a mantissa from 1 to 10, these exponents span about 1e-7 to 1e22, which crosses both
    // points where the notation changes.
    const int exp = std::uniform_int_distribution<int>(-7, 21)(rng);
    values.push_back(mantissa * std::pow(10.0, exp));
    // The next double toward zero usually needs many more digits than a round value does, which
    // exercises the longest outputs.
    values.push_back(std::nextafter(values.back(), 0.0));
    // back() is now the neighbour pushed just above. Values below 0.005 round to 0 here, so the
    // sign loop also checks 0 and -0 many times.
    values.push_back(std::round(values.back() * 100) / 100);  // prices: two places
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      const std::string want = FormatFloatJson(x);
      JsonWriter w;
      w.Float(x);
      // An assertion stops at the first mismatch instead of printing thousands, and hexfloat shows
      // the exact double that failed.
      ASSERT_EQ(w.Text(), want) << std::hexfloat << x;
      JsonWriter q;
      q.QuotedFloat(x);
      ASSERT_EQ(q.Text(), "\"" + want + "\"") << std::hexfloat << x;
    }
  }
}

// JSON has no form for NaN, so null takes its place and the document stays well formed. The
// failure is kept aside and survives the valid number written after it, so a caller can check once
// at the end.
TEST(JsonWriterTest, NonFiniteFloatIsNullAndRecorded) {
  JsonWriter w;
  w.BeginArray();
  w.Float(std::nan(""));
  w.Float(1);
  w.EndArray();
  EXPECT_EQ(w.Text(), "[null,1]");
  ASSERT_TRUE(w.Failure().has_value());
  EXPECT_EQ(w.Failure()->Text(), "json: unsupported value: NaN");
}

// The writer places commas and colons itself: none after an opening bracket or a key, one before
// each later member or element. Empty containers, nested ones and quoted scalars are mixed to
// cover the transitions.
TEST(JsonWriterTest, PlacesSeparators) {
  JsonWriter w;
  w.BeginObject();
  w.Key("a");
  w.Int(-17);
  w.Key("b");
  w.BeginArray();
  w.EndArray();
  w.Key("c");
  w.BeginArray();
  // This is 2^64 - 1, which a signed 64-bit path could not write.
  w.Uint(18446744073709551615ull);
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("d<");
  w.QuotedInt(5);
  w.Key("e");
  w.QuotedBool(false);
  w.EndObject();
  EXPECT_EQ(w.Text(), R"({"a":-17,"b":[],"c":[18446744073709551615,true,null,{}],"d\u003c":"5","e":"false"})");
}

// A document handed over in pieces joins to the one written whole: the writer goes on after
// what it handed over, separators included.
TEST(JsonWriterTest, TakeHandsOverThePiecesOfOneDocument) {
  JsonWriter w;
  std::string joined;
  w.BeginArray();
  w.Int(1);
  joined += w.Take();
  // The 1 has already left the writer, yet a comma is still due before this brace: the separator
  // state must not be derived from what the buffer holds.
  w.BeginObject();
  joined += w.Take();
  // The opposite case: the buffer is empty again after the brace was taken, and the first key must
  // get no comma.
  w.Key("a");
  joined += w.Take();
  w.String("x");
  w.EndObject();
  joined += w.Take();
  w.Null();
  w.EndArray();
  // Text shows just what was written since the last Take, beginning with the comma owed to the
  // object before it.
  EXPECT_EQ(w.Text(), ",null]");
  joined += w.Take();
  EXPECT_EQ(joined, R"([1,{"a":"x"},null])");
  EXPECT_EQ(w.Take(), "");
}

// Raw drops blanks between tokens but keeps those inside strings, and escapes <, > and & there as
// String does. Existing escapes and number digits stay as written, so 12.50 keeps its zero. Empty
// input counts as null and is no failure.
TEST(JsonWriterTest, RawIsCompactedAndEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "null"},
      {" { \"a\" : [ 1 , 2 ] ,\n\t\"b\" : \"x y <>&\" } ", R"({"a":[1,2],"b":"x y \u003c\u003e\u0026"})"},
      {R"("a\"b \\")", R"("a\"b \\")"},
      {"\"\xe2\x80\xa8\"", R"("\u2028")"},
      {"12.50", "12.50"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.Raw(c.in);
    EXPECT_EQ(w.Text(), c.out);
    EXPECT_FALSE(w.Failure().has_value()) << c.in;
  }
  JsonWriter w;
  w.BeginArray();
  // Broken raw text is replaced as a whole. None of "{bad" reaches the output, so the surrounding
  // array can still be closed correctly, and Failure records the refusal.
  w.Raw("{bad");
  w.EndArray();
  EXPECT_EQ(w.Text(), "[null]");
  EXPECT_TRUE(w.Failure().has_value());
}

// Raw must return the source spelling, blanks inside containers included, since a number such as
// 1.50 or one with 24 digits would lose its form if it were rebuilt from a double.
TEST(JsonParseTest, KeepsRawTextOfEveryValue) {
  const std::string text =
      " { \"n\" : 1.50 , \"big\": 123456789012345678901234, \"neg\":-0,\"e\":1E+3,"
      " \"s\" : \"a\\u0041\\n\", \"t\":true, \"f\" : false , \"z\": null,"
      " \"arr\" : [ 1 , \"x\" , { } ] , \"o\" : { \"k\" : [ ] } } ";
  auto doc = ParseJson(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  const JsonValue& root = doc->Root();
  ASSERT_TRUE(root.IsObject());
  // The text has one blank at each end; the root's raw text begins at its brace and ends at its
  // brace, hence the length less two.
  EXPECT_EQ(root.Raw(), text.substr(1, text.size() - 2));
  ASSERT_EQ(root.Members().size(), 10u);
  EXPECT_EQ(root.Find("n")->Raw(), "1.50");
  EXPECT_TRUE(root.Find("n")->IsNumber());
  EXPECT_EQ(root.Find("big")->Raw(), "123456789012345678901234");
  EXPECT_EQ(root.Find("neg")->Raw(), "-0");
  EXPECT_EQ(root.Find("e")->Raw(), "1E+3");
  // Raw keeps the escapes as six and two characters, while AsString on the next line decodes them
  // to "A" and a newline.
  EXPECT_EQ(root.Find("s")->Raw(), R"("a\u0041\n")");
  EXPECT_EQ(root.Find("s")->AsString(), "aA\n");
  EXPECT_TRUE(root.Find("t")->AsBool());
  EXPECT_FALSE(root.Find("f")->AsBool());
  EXPECT_EQ(root.Find("f")->Raw(), "false");
  EXPECT_TRUE(root.Find("z")->IsNull());
  EXPECT_EQ(root.Find("arr")->Raw(), R"([ 1 , "x" , { } ])");
  ASSERT_EQ(root.Find("arr")->Items().size(), 3u);
  EXPECT_EQ(root.Find("arr")->Items()[1].AsString(), "x");
  EXPECT_EQ(root.Find("arr")->Items()[2].Raw(), "{ }");
  EXPECT_EQ(root.Find("o")->Raw(), R"({ "k" : [ ] })");
  EXPECT_EQ(root.Find("o")->Find("k")->Raw(), "[ ]");
  EXPECT_EQ(root.Find("missing"), nullptr);
}

// Members lists each occurrence in source order, three here, whereas Find answers the last one, so
// "a" gives 3 and not 1.
TEST(JsonParseTest, KeepsDuplicateKeysInOrder) {
  auto doc = ParseJson(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc.has_value());
  const auto members = doc->Root().Members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[2].key, "a");
  EXPECT_EQ(doc->Root().Find("a")->Raw(), "3");
}

TEST(JsonParseTest, EscapedKeysAreDecoded) {
  auto doc = ParseJson(R"({"on\u0050lace":1})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Root().Members()[0].key, "onPlace");
}

// Broken UTF-8 inside a string does not make the document fail: the single byte 0xff is decoded as
// U+FFFD, which is EF BF BD in UTF-8.
TEST(JsonParseTest, InvalidUtf8BecomesReplacementCharacter) {
  auto doc = ParseJson("[\"a\xff\"]");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->Root().Items()[0].AsString(), "a\xEF\xBF\xBD");
}

TEST(JsonParseTest, DocumentSurvivesAMove) {
  auto doc = ParseJson(R"({"k":"v"})");
  ASSERT_TRUE(doc.has_value());
  // The lookup happens after the move and through the new owner, so whatever the values refer to
  // inside the document has to stay valid across it.
  JsonDocument moved = std::move(*doc);
  EXPECT_EQ(moved.Root().Find("k")->AsString(), "v");
}

// Input that merely stops gets the "unexpected end" text, while a wrong byte is named together
// with the place it was found in: "tru" is the first kind, "trux" the second. Bytes above 0x7f are
// shown as the character with that code, so 0xff appears as ÿ and the first byte of a byte-order
// mark, 0xef, as ï.
TEST(JsonParseTest, RefusesBadInputWithGosTexts) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Inputs with a zero byte carry an explicit length, for example 7 + 1 + 7 = 15 for two objects
  // around it; without it the string would end early and the case would test valid input.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"01", "invalid character '1' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{}}", "invalid character '}' after top-level value"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"fals", "unexpected end of JSON input"},
      {"\xff", "invalid character 'ÿ' looking for beginning of value"},
      {"[1e400,]", "invalid character ']' looking for beginning of value"},
      // A number beyond the parser's range followed by garbage: the garbage is still an error.
      {"[1, \"x\",true, -1.0e66600000000040000+5]", "invalid character '+' after array element"},
      // A byte-order mark is no blank, wherever it stands.
      {"\xEF\xBB\xBF{\"price\":1,\"id\":23456789}", "invalid character 'ï' looking for beginning of value"},
      {"\xEF\xBB\xBF", "invalid character 'ï' looking for beginning of value"},
      {" \xEF\xBB\xBF" "1", "invalid character 'ï' looking for beginning of value"},
      {"1\xEF\xBB\xBF", "invalid character 'ï' after top-level value"},
      // Nor is a zero byte the end of the input.
      {std::string("{\"a\":1}\0{\"a\":2}", 15), "invalid character '\\x00' after top-level value"},
      {std::string("[1\0]", 4), "invalid character '\\x00' after array element"},
      {std::string("\"a\0\"", 4), "invalid character '\\x00' in string literal"},
  };
  for (const auto& c : cases) {
    auto doc = ParseJson(c.in);
    // The assertion has to come before error() is read, since a successful result holds no error.
    ASSERT_FALSE(doc.has_value()) << c.in;
    EXPECT_EQ(doc.error().Text(), c.error) << c.in;
  }
}

TEST(JsonParseTest, TakesWhatGoTakesBeyondTheParserUnderneath) {
  // Numbers beyond a double are still numbers (a decimal or raw field keeps their text), and
  // half a surrogate pair decodes to U+FFFD, as Go does.
  auto doc = ParseJson(R"({"big":1e400,"neg":-1e999,"long":)" + std::string(400, '9') +
                       R"(,"s":"a\ud800b","t":"\udc00","pair":"\ud83d\ude00","u":"x\ud800\u0041"})");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  const JsonValue& root = doc->Root();
  EXPECT_EQ(root.Find("big")->Raw(), "1e400");
  EXPECT_TRUE(root.Find("big")->IsNumber());
  EXPECT_EQ(root.Find("neg")->Raw(), "-1e999");
  EXPECT_EQ(root.Find("long")->Raw(), std::string(400, '9'));
  // The literal is split because b is a hex digit and would otherwise be taken into the \xBD
  // escape. The same goes for the "A" further down.
  EXPECT_EQ(root.Find("s")->AsString(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(root.Find("s")->Raw(), R"("a\ud800b")");
  EXPECT_EQ(root.Find("t")->AsString(), "\xEF\xBF\xBD");
  // A proper pair joins into one character: 0xd83d and 0xde00 give 0x10000 + 0x3d * 0x400 + 0x200
  // = 0x1f600.
  EXPECT_EQ(root.Find("pair")->AsString(), "\xF0\x9F\x98\x80");
  // The escape after the lone half is no second half, so it is decoded by itself: U+FFFD replaces
  // the half and the A is kept.
  EXPECT_EQ(root.Find("u")->AsString(), "x\xEF\xBF\xBD" "A");
}

TEST(JsonWriterTest, RawWritesBackWhatTheReaderTakesAndNothingElse) {
  // Every value the reader takes, written back as raw text, is the text it was read from.
  const std::string taken[] = {
      R"("\ud83d")", "1e400", "-1e999", std::string(400, '9'), R"({"a":"x\udc00y","b":[1e400]})",
      "\"caf\xC3\xA9\"", "-0", "1E+3",
  };
  // None of these texts has blanks between tokens or characters that Raw escapes, so compaction
  // changes nothing and the output must equal the input byte for byte.
  for (const std::string& text : taken) {
    SCOPED_TRACE(text);
    auto doc = ParseJson(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    JsonWriter w;
    w.Raw(doc->Root().Raw());
    EXPECT_FALSE(w.Failure().has_value());
    EXPECT_EQ(w.Text(), text);
  }
  // What the reader refuses the writer refuses too, with null in its place.
  const std::string refused[] = {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF\"a\"", "01", "[1,]", "{\"a\":1}x", "\"a\x01\"",
                                std::string("{}\0", 3)};
  // Reader and writer are asked about the same text, so a change that makes one stricter or looser
  // than the other shows up here.
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJson(text).has_value());
    JsonWriter w;
    w.BeginArray();
    w.Raw(text);
    w.EndArray();
    EXPECT_EQ(w.Text(), "[null]");
    EXPECT_TRUE(w.Failure().has_value());
  }
}

// The limit is inclusive: kMaxJsonDepth nested arrays are accepted and one more is refused. The
// extra pair goes around the outside, so it is the innermost '[' that exceeds the depth and is
// named in the error.
TEST(JsonParseTest, LimitsNesting) {
  std::string deep(kMaxJsonDepth, '[');
  deep += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseJson(deep).has_value());
  std::string deeper = "[" + deep + "]";
  auto doc = ParseJson(deeper);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().Text(), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace base
