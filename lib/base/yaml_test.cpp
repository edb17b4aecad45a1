/*
 * Checks the YAML loader, the typed readers of scalars and the decoding of records, mostly on
 * short inline documents. The load tests look at the tree itself: order, positions, shared alias
 * nodes and refused input. The scalar test runs tables of texts against expected values or
 * failures. The decode tests pass a loaded tree to DecodeYaml with the sample records declared
 * here, and compare both the fields filled and the exact error text.
 */
#include "lib/base/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/record.h"

namespace base {
namespace {

// Loads text that is expected to be valid. On failure it records the error and returns a null
// node, so the caller can go on without reading an empty Result. GoogleTest's ASSERT macros need a
// void function, hence EXPECT here.
YamlNode Load(std::string_view text) {
  auto n = LoadYaml(text);
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().Text());
  return n ? *n : YamlNode();
}

TEST(YamlLoadTest, BuildsTheTreeInOrder) {
  YamlNode root = Load(R"(
b: 1
a: "two"
list: [x, 'y', 3]
empty:
tilde: ~
nested:
  k: v
)");
  ASSERT_TRUE(root.IsMap());
  ASSERT_EQ(root.Pairs().size(), 6u);
  // "b" comes before "a" in the text, so this would fail if the pairs were sorted by key.
  EXPECT_EQ(root.Pairs()[0].first.Scalar(), "b");
  EXPECT_EQ(root.Pairs()[1].first.Scalar(), "a");
  EXPECT_EQ(root.Get("b").Scalar(), "1");
  EXPECT_FALSE(root.Get("b").IsQuoted());
  EXPECT_TRUE(root.Get("a").IsQuoted());
  EXPECT_EQ(root.Get("a").Line(), 3);
  ASSERT_TRUE(root.Get("list").IsSequence());
  ASSERT_EQ(root.Get("list").Items().size(), 3u);
  EXPECT_TRUE(root.Get("list").Items()[1].IsQuoted());
  EXPECT_TRUE(root.Get("empty").IsNull());
  // Get gives a null node both for "empty" and for a missing key; Has is what separates the two.
  EXPECT_TRUE(root.Has("empty"));
  EXPECT_FALSE(root.Has("missing"));
  EXPECT_TRUE(root.Get("tilde").IsNull());
  EXPECT_EQ(root.Get("nested").Get("k").Scalar(), "v");
}

TEST(YamlLoadTest, AliasIsTheAnchorsNode) {
  YamlNode root = Load(R"(
Env:
  DbPass: &dbpass DB_PASSWORD
  Port: &port DB_PORT
  Quoted: &quoted 'DB_PORT'
DB:
  main:
    Pass: *dbpass
    Port: *port
    Text: *quoted
  copy:
    Pass: *dbpass
Base: &base {Host: h, Port: 1}
Other: *base
)");
  YamlNode anchor = root.Get("Env").Get("DbPass");
  YamlNode alias = root.Get("DB").Get("main").Get("Pass");
  EXPECT_TRUE(alias.Is(anchor));
  EXPECT_EQ(alias.Scalar(), "DB_PASSWORD");
  // The handle is a copy, yet the write goes to the shared node, so both aliases below must show
  // the new text.
  anchor.SetScalar("s3cret");
  EXPECT_EQ(root.Get("DB").Get("main").Get("Pass").Scalar(), "s3cret");
  EXPECT_EQ(root.Get("DB").Get("copy").Get("Pass").Scalar(), "s3cret");
  // A plain value written back resolves anew; a quoted one stays text.
  YamlNode port = root.Get("Env").Get("Port");
  port.SetScalar("5432");
  EXPECT_EQ(root.Get("DB").Get("main").Get("Port").AsInt().value(), 5432);
  YamlNode quoted = root.Get("Env").Get("Quoted");
  quoted.SetScalar("5432");
  // SetScalar keeps the quoted flag of a node that is already a scalar, so the digits are still
  // refused as an integer.
  EXPECT_FALSE(root.Get("DB").Get("main").Get("Text").AsInt().has_value());
  EXPECT_EQ(root.Get("DB").Get("main").Get("Text").AsString().value(), "5432");
  EXPECT_EQ(root.Get("Other").Get("Port").Scalar(), "1");
  // Aliases of whole maps share the node too, not just those of scalars.
  EXPECT_TRUE(root.Get("Other").Is(root.Get("Base")));
}

TEST(YamlLoadTest, RefusesBadDocuments) {
  // In order: an unclosed sequence, an alias without an anchor, an anchor that contains itself, a
  // map value nested on one line, and an unclosed quote. The second and third are refused by
  // YamlBuilder, whose exception takes the same path as the parser's own.
  const char* cases[] = {
      "a: [1, 2",
      "a: *missing",
      "a: &x [1, *x]",
      "a: b: c",
      "\"unterminated",
  };
  for (const char* text : cases) {
    auto n = LoadYaml(text);
    ASSERT_FALSE(n.has_value()) << text;
    EXPECT_TRUE(n.error().Text().starts_with("yaml: line ")) << n.error().Text();
  }
  // Texts without a document fail with a bare "EOF", with no "yaml: line" prefix.
  for (const char* empty : {"", "  \n", "# only a comment\n"}) {
    auto n = LoadYaml(empty);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Text(), "EOF");
  }
  EXPECT_TRUE(LoadYaml("~").value().IsNull());
  // The marker opens a document that has no content, so this is a null node and not "EOF".
  EXPECT_TRUE(LoadYaml("---\n").value().IsNull());
  // One bracket more than the nesting limit; the load has to come back as a failed Result.
  std::string deep(kMaxYamlDepth + 1, '[');
  EXPECT_FALSE(LoadYaml(deep).has_value());
}

TEST(YamlScalarTest, ResolvesAsGo) {
  struct IntCase {
    // An empty value means that the conversion must fail.
    std::string text;
    std::optional<std::int64_t> value;
  };
  // "010" is octal, hence 8. "1e3" resolves as a float and is then truncated to 1000.
  // 9223372036854775808 is 2^63, one more than int64 can hold. Quotes and !!str both turn digits
  // into text.
  const IntCase ints[] = {
      {"17", 17},        {"-17", -17},       {"+5", 5},         {"10_000_000", 10000000},
      {"0x1F", 31},      {"0o17", 15},       {"0b101", 5},      {"010", 8},
      {"1e3", 1000},     {"'17'", std::nullopt}, {"abc", std::nullopt}, {"true", std::nullopt},
      {"9223372036854775808", std::nullopt}, {"!!str 5", std::nullopt},
  };
  for (const auto& c : ints) {
    YamlNode n = Load(c.text);
    auto v = n.AsInt();
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
    // The line above already reports a mismatch of success and failure; this guard keeps the
    // comparison from reading an empty side.
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
  EXPECT_EQ(Load("abc").AsInt().error().Text(), "cannot unmarshal !!str `abc` into int64");
  // The message shows the text without its quotes; the !!str tag is what tells that it was quoted.
  EXPECT_EQ(Load("'5'").AsInt().error().Text(), "cannot unmarshal !!str `5` into int64");
  // 300 is a valid integer, so the tag is !!int, but it lies outside -128 to 127.
  EXPECT_EQ(Load("300").AsInt(8).error().Text(), "cannot unmarshal !!int `300` into int8");

  struct BoolCase {
    std::string text;
    std::optional<bool> value;
  };
  // "yes" and "off" come from the second list of spellings in AsBool. "1" is an integer and in
  // neither list.
  const BoolCase bools[] = {
      {"true", true}, {"True", true}, {"TRUE", true}, {"false", false}, {"yes", true}, {"off", false},
      {"1", std::nullopt}, {"'true'", std::nullopt}, {"tru", std::nullopt},
  };
  for (const auto& c : bools) {
    auto v = Load(c.text).AsBool();
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }

  EXPECT_EQ(Load("1.5").AsFloat().value(), 1.5);
  EXPECT_EQ(Load("3").AsFloat().value(), 3.0);
  // No digit is needed before the dot: 0.5 times 10 is 5.
  EXPECT_EQ(Load(".5e1").AsFloat().value(), 5.0);
  EXPECT_TRUE(std::isinf(Load("-.inf").AsFloat().value()));
  EXPECT_FALSE(Load("'1.5'").AsFloat().has_value());

  EXPECT_EQ(Load("12").AsString().value(), "12");
  EXPECT_EQ(Load("'x y'").AsString().value(), "x y");
  EXPECT_FALSE(Load("[1]").AsString().has_value());

  using std::chrono::nanoseconds;
  EXPECT_EQ(Load("59s").AsDuration().value(), std::chrono::seconds(59));
  EXPECT_EQ(Load("1m30s").AsDuration().value(), std::chrono::seconds(90));
  EXPECT_EQ(Load("300ms").AsDuration().value(), std::chrono::milliseconds(300));
  // A bare integer counts nanoseconds.
  EXPECT_EQ(Load("1500").AsDuration().value(), nanoseconds(1500));
  // The digits stop at 'd', so the text is no number, and ParseDuration refuses it as well; the
  // message therefore calls it !!str.
  EXPECT_EQ(Load("5d").AsDuration().error().Text(), "cannot unmarshal !!str `5d` into time.Duration");

  EXPECT_EQ(Load("5").ShortTag(), "!!int");
  EXPECT_EQ(Load("'5'").ShortTag(), "!!str");
  EXPECT_EQ(Load("[]").ShortTag(), "!!seq");
  // A local tag is kept as written, since it has no core prefix to shorten.
  EXPECT_EQ(Load("!Env X").Tag(), "!Env");
}

struct DbEntry {
  std::string User;
  std::string Pass;
  std::int64_t MaxOpen = 0;
  // The type name DbEntry and the quoted keys come back in the expected error texts below.
  ULVO_RECORD(DbEntry, ULVO_FIELD(User, "User"), ULVO_FIELD(Pass, "Pass"), ULVO_FIELD(MaxOpen, "MaxOpen"));
};

// A value of the YAML protocol that reads a secret's name and resolves it.
struct Secret {
  std::string Value;
  Status ReadYaml(const YamlNode& n) {
    // Fails before Value is assigned, so a failed read leaves the old value, as the protocol asks.
    if (n.Scalar() == "MISSING") return Fail("UNDEFINED ENV: \"MISSING\"");
    Value = "resolved:" + n.Scalar();
    return {};
  }
};

struct Settings {
  std::string ListenAddr;
  bool Offline = false;
  // Not zero, so that a test can tell a kept default from a field that was reset.
  std::int32_t Workers = 4;
  double Ratio = 0;
  std::chrono::nanoseconds Timeout{0};
  std::vector<std::string> Hosts;
  // Optional, so that an empty list and a null can be told apart.
  std::optional<std::vector<std::int64_t>> Ids;
  std::map<std::string, DbEntry> DB;
  std::map<std::string, std::string> Messages;
  std::optional<DbEntry> Backup;
  std::map<std::string, Secret> Env;
  ULVO_RECORD(Settings,
              ULVO_FIELD(ListenAddr, "ListenAddr"),
              ULVO_FIELD(Offline, "Offline"),
              ULVO_FIELD(Workers, "Workers"),
              ULVO_FIELD(Ratio, "Ratio"),
              ULVO_FIELD(Timeout, "Timeout"),
              ULVO_FIELD(Hosts, "Hosts"),
              ULVO_FIELD(Ids, "Ids"),
              ULVO_FIELD(DB, "DB"),
              ULVO_FIELD(Messages, "Messages"),
              ULVO_FIELD(Backup, "Backup"),
              ULVO_FIELD(Env, "Env"));
};

TEST(YamlDecodeTest, DecodesRecordsStrictly) {
  YamlNode root = Load(R"(
ListenAddr: ":8080"
Offline: true
Ratio: 0.5
Timeout: 1m30s
Hosts: [a, b]
Ids: []
DB:
  sqlite: &db
    User: u
    MaxOpen: 2
  copy: *db
Messages:
  Error: Ошибка
Backup:
  Pass: p
Env:
  Key: NAME
)");
  Settings s;
  ASSERT_TRUE(DecodeYaml(root, s).has_value());
  EXPECT_EQ(s.ListenAddr, ":8080");
  EXPECT_TRUE(s.Offline);
  EXPECT_EQ(s.Workers, 4);  // absent: kept
  EXPECT_EQ(s.Ratio, 0.5);
  EXPECT_EQ(s.Timeout, std::chrono::seconds(90));
  EXPECT_EQ(s.Hosts, (std::vector<std::string>{"a", "b"}));
  // "[]" gives a list that is present but empty.
  ASSERT_TRUE(s.Ids.has_value());
  EXPECT_TRUE(s.Ids->empty());
  // Checked before the lookups below, because operator[] on a map would insert a missing key.
  ASSERT_EQ(s.DB.size(), 2u);
  EXPECT_EQ(s.DB["copy"].User, "u");
  // "copy" is an alias, and the node of "sqlite" is decoded a second time into an entry of its
  // own.
  EXPECT_EQ(s.DB["copy"].MaxOpen, 2);
  EXPECT_EQ(s.Messages["Error"], "Ошибка");
  ASSERT_TRUE(s.Backup.has_value());
  EXPECT_EQ(s.Backup->Pass, "p");
  EXPECT_EQ(s.Env["Key"].Value, "resolved:NAME");
}

TEST(YamlDecodeTest, GathersEveryErrorWithItsLine) {
  YamlNode root = Load(R"(ListenAddr: x
Unknown: 1
Workers: many
DB:
  main:
    User: u
    Usr: typo
Offline: true
Offline: false
Env:
  A: MISSING
Hosts: {a: b}
)");
  Settings s;
  Status st = DecodeYaml(root, s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "yaml: unmarshal errors:\n"
            "  line 2: field Unknown not found in type Settings\n"
            "  line 3: cannot unmarshal !!str `many` into int32\n"
            "  line 7: field Usr not found in type DbEntry\n"
            "  line 9: mapping key \"Offline\" already defined at line 8\n"
            "  line 11: UNDEFINED ENV: \"MISSING\"\n"
            "  line 12: cannot unmarshal !!map into []string");
  EXPECT_EQ(s.ListenAddr, "x");  // the good fields are still read, as Go does
  // The unknown key Usr beside it does not stop User from being read.
  EXPECT_EQ(s.DB["main"].User, "u");
}

TEST(YamlDecodeTest, HiddenValuesNameKeyPathsInstead) {
  // The same faults with the values hidden: each error names where it is, and a value reached
  // through an alias is reported at the line of the key that refers to it.
  YamlNode root = Load(R"(Env:
  A: MISSING
Workers: many
DB:
  main:
    Usr: typo
    MaxOpen: &v secret-text
Hosts: [a, [b]]
Backup:
  MaxOpen: *v
)");
  Settings s;
  Status st = DecodeYaml(root, s, YamlDecodeOptions{.hide_values = true});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "yaml: unmarshal errors:\n"
            "  line 2: Env[\"A\"]: UNDEFINED ENV: \"MISSING\"\n"
            "  line 3: Workers: cannot unmarshal !!str into int32\n"
            "  line 6: DB[\"main\"]: field Usr not found in type DbEntry\n"
            "  line 7: DB[\"main\"].MaxOpen: cannot unmarshal !!str into int64\n"
            "  line 8: Hosts[1]: cannot unmarshal !!seq into string\n"
            "  line 10: Backup.MaxOpen: cannot unmarshal !!str into int64");
}

TEST(YamlLoadTest, NamesTabsInTheIndentation) {
  auto n = LoadYaml("DB:\n  main:\n\tUser: u\n");
  ASSERT_FALSE(n.has_value());
  // The tab stands on the third line, in front of User.
  EXPECT_EQ(n.error().Text(), "yaml: line 3: found a tab character that violates indentation");
  // A tab after the indentation is text.
  EXPECT_EQ(Load("A: \"x\ty\"\n").Get("A").Scalar(), "x\ty");
}

TEST(YamlDecodeTest, NullKeepsPlainFieldsAndClearsOthers) {
  // The fields start with values, so the test can see which ones a null leaves alone and which it
  // clears.
  Settings s;
  s.ListenAddr = "kept";
  s.Hosts = {"x"};
  s.Ids = std::vector<std::int64_t>{1};
  s.Backup = DbEntry{};
  // Null is written as nothing, as ~ and as the word null. The plain string keeps its value, the
  // vector is emptied and both optionals are reset.
  ASSERT_TRUE(DecodeYaml(Load("ListenAddr:\nHosts: ~\nIds: null\nBackup:\n"), s).has_value());
  EXPECT_EQ(s.ListenAddr, "kept");
  EXPECT_TRUE(s.Hosts.empty());
  EXPECT_FALSE(s.Ids.has_value());
  EXPECT_FALSE(s.Backup.has_value());
}

struct Common {
  std::string Name;
  ULVO_RECORD(Common, ULVO_FIELD(Name, "Name"));
};

struct Service {
  Common Base;
  std::vector<std::string> Hosts;
  // The record is given a name other than its C++ one, and the errors below must use it.
  // ULVO_EMBED names no key for Base.
  ULVO_RECORD_NAMED(Service, "config.Service_t", ULVO_EMBED(Base), ULVO_FIELD(Hosts, "Hosts"));
};

TEST(YamlDecodeTest, InlinesEmbeddedRecordsAndNamesTheRecordInErrors) {
  Service s;
  // Name stands at the top level, with no Base key around it, and still lands in s.Base.
  ASSERT_TRUE(DecodeYaml(Load("Name: BOSOURCE\nHosts: [h1]\n"), s).has_value());
  EXPECT_EQ(s.Base.Name, "BOSOURCE");
  EXPECT_EQ(s.Hosts, std::vector<std::string>{"h1"});
  Status st = DecodeYaml(Load("Name: x\nHost: h\n"), s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "yaml: unmarshal errors:\n  line 2: field Host not found in type config.Service_t");
  // The root itself has the wrong kind here, so the error names the whole record and not a field.
  st = DecodeYaml(Load("[1]"), s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Service_t");
}

}  // namespace
}  // namespace base
