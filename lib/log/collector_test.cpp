/*
 * Checks the collector bodies byte for byte, from fixed messages to the finished JSON. Make builds
 * a message at one fixed time, Body runs a formatter over a batch and insists on success, and the
 * tests compare the text or parse it back where only one value matters. The remaining cases cover
 * arguments that cannot be encoded, limits that fall inside a character, and an output that fails.
 */
#include "lib/log/collector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/base/json.h"
#include "lib/log/request.h"

namespace logger {
namespace {

using namespace std::chrono_literals;

// The nanoseconds have more digits than the body shows, so the expected ".123" also proves that
// the rest is cut off. The offset is three hours, seen as "+03:00".
const base::Time kTs = base::Time::Date(2025, 4, 9, 13, 5, 7, 123'456'789, 3 * 3600);

// The level supplies a ready Info, which is copied before time, file and line are set, so the
// shared level constants stay as they are.
Msg_t Make(const Info_t& level, std::string_view file, std::int64_t line, std::string format, base::Args args,
           base::Context ctx = {}) {
  Msg_t m;
  m.Ctx = std::move(ctx);
  m.Info = level;
  m.Info.Ts = kTs;
  m.Info.File = file;
  m.Info.Line = line;
  m.Format = std::move(format);
  m.Args = std::make_shared<const base::Args>(std::move(args));
  return m;
}

base::Context InRequest(const std::string& name) { return SetLogContext({}, NewLogContext(name, 32)); }

MessageKB_t Bulk() {
  MessageKB_t kb;
  kb.Index.Index.Format = "logs-offline-ulvo-2006-01-02";
  kb.ApplicationName = "ulvo-offline";
  kb.Environment = "PROD-1.2.3";
  kb.Hostname = "pvz-1";
  kb.TextLimit = 4096;
  return kb;
}

// For tests that expect success: it also pins the count to 0, since the formatters do not report
// the bytes they wrote.
std::string Body(const Formatter& f, std::span<const Msg_t> msgs) {
  StringOutput_t out;
  Written_t w = f.FormatMessage(out, msgs);
  EXPECT_FALSE(w.err.has_value()) << w.err->Text();
  EXPECT_EQ(w.n, 0);
  return out.Str();
}

const base::Arg kObject = base::Arg::Map({{base::Arg("x"), base::Arg(1)}}, "map[string]int");

TEST(CollectorTest, BulkBodyLines) {
  const Msg_t plain = Make(INFO, "/src/lib/main.cpp", 10, "a %v", {1});
  const Msg_t data = Make(WARN, "/src/box.cpp", 20, "json", {kObject}, InRequest("req-1"));
  const std::string action = "{\"index\":{\"_index\":\"logs-offline-ulvo-2025-04-09\"}}\n";
  const std::string head = "{\"timestamp\":\"2025-04-09T13:05:07.123+03:00\",\"ApplicationName\":\"ulvo-offline\","
                           "\"Environment\":\"PROD-1.2.3\",";
  const std::string plain_doc =
      head + "\"Level\":\"INFO\",\"Location\":\"main.cpp:10 \",\"Hostname\":\"pvz-1\",\"Message\":\"a 1\"}\n";
  const std::string data_doc =
      head + "\"Level\":\"WARN\",\"Location\":\"box.cpp:20 req-1 \",\"Hostname\":\"pvz-1\",\"Data\":[{\"x\":1}]}\n";

  // The two messages fill different keys, one "Message" and the other "Data". Running them in both
  // orders shows that nothing of one message is left in the document of the next.
  const Msg_t forward[] = {plain, data};
  EXPECT_EQ(Body(Bulk(), forward), action + plain_doc + action + data_doc);
  const Msg_t reverse[] = {data, plain};
  EXPECT_EQ(Body(Bulk(), reverse), action + data_doc + action + plain_doc);
}

TEST(CollectorTest, BulkWithoutIndexLayoutAndWithType) {
  MessageKB_t kb;
  kb.ApplicationName = "app";
  const Msg_t msgs[] = {Make(ERROR, "f.cpp", 1, "x <y> & z", {}), Make(DEBUG, "f.cpp", 2, "", {})};
  // An empty layout drops the action lines. "Environment" is written even when empty, while the
  // unset "Hostname" and the empty "Message" of the second document disappear.
  EXPECT_EQ(Body(kb, msgs),
            "{\"timestamp\":\"2025-04-09T13:05:07.123+03:00\",\"ApplicationName\":\"app\",\"Environment\":\"\","
            "\"Level\":\"ERROR\",\"Location\":\"f.cpp:1 \",\"Message\":\"x \\u003cy\\u003e \\u0026 z\"}\n"
            "{\"timestamp\":\"2025-04-09T13:05:07.123+03:00\",\"ApplicationName\":\"app\",\"Environment\":\"\","
            "\"Level\":\"DEBUG\",\"Location\":\"f.cpp:2 \"}\n");

  kb.Index.Index.Format = "logs-2006.01";
  kb.Index.Index.Type = "_doc";
  const Msg_t one[] = {Make(INFO, "f.cpp", 1, "m", {})};
  EXPECT_TRUE(Body(kb, one).starts_with("{\"index\":{\"_index\":\"logs-2025.04\",\"_type\":\"_doc\"}}\n{"));
}

TEST(CollectorTest, BulkTimestampInUtc) {
  MessageKB_t kb;
  Msg_t m = Make(INFO, "f.cpp", 1, "m", {});
  m.Info.Ts = kTs.UTC();
  // 13:05 at +03:00 is 10:05 in UTC, and the offset must be spelled "+00:00", not "Z".
  EXPECT_TRUE(Body(kb, std::span(&m, 1)).starts_with("{\"timestamp\":\"2025-04-09T10:05:07.123+00:00\","));
}

TEST(CollectorTest, UnencodableDataShipsItsTextAndKeepsTheBatch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Msg_t msgs[] = {Make(INFO, "f.cpp", 1, "json", {nan}), Make(INFO, "f.cpp", 2, "json", {2})};
  const std::string body = Body(MessageKB_t{}, msgs);
  const std::size_t nl = body.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string first = body.substr(0, nl);
  // The format "json" has no verb to take the argument, so the text form reports the NaN as an
  // extra one.
  EXPECT_TRUE(first.ends_with(",\"Message\":\"json%!(EXTRA float64=NaN)\"}")) << first;
  EXPECT_EQ(first.find("\"Data\""), std::string::npos);
  EXPECT_TRUE(body.substr(nl + 1).ends_with(",\"Data\":[2]}\n")) << body;
}

TEST(CollectorTest, BulkMessageCutOnWholeCharacter) {
  std::string text;
  while (text.size() < 5000) text += "\xE2\x82\xAC";  // the euro sign, three bytes
  // The text is 1667 characters of three bytes, 5001 in all. Under the limit of 4096 the 1366th
  // character would need bytes 4096 to 4098, so it is dropped whole.
  for (std::int64_t limit : {std::int64_t{4096}, std::int64_t{0}}) {
    MessageKB_t kb;
    kb.TextLimit = limit;
    const Msg_t m = Make(INFO, "f.cpp", 1, "%s", {text});
    const std::string body = Body(kb, std::span(&m, 1));
    auto doc = base::ParseJson(body);
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    const std::string_view got = doc->Root().Find("Message")->AsString();
    if (limit == 0) {
      EXPECT_EQ(got, text);
    } else {
      EXPECT_EQ(got.size(), 4095u);  // 1365 whole characters
      EXPECT_EQ(got, std::string_view(text).substr(0, 4095));
    }
  }
}

TEST(CollectorTest, ChatBody) {
  MessageTG_t tg;
  tg.ChatId = -100123;
  tg.Hostname = "pvz-1";
  tg.TextLimit = 4096;
  const Msg_t msgs[] = {Make(WARN, "/x/main.cpp", 7, "disk %v", {"full"}, InRequest("req-9")),
                        Make(ERROR, "db.cpp", 8, "a\"b", {})};
  // The hostname opens the text once, not once per message. Only the first message was logged
  // inside a request, so only its location carries a request name.
  EXPECT_EQ(Body(tg, msgs),
            "{\"chat_id\":-100123,\"text\":\"pvz-1 main.cpp:7 req-9 WARN disk full\\ndb.cpp:8 ERROR a\\\"b\\n\"}\n");

  tg.ApplicationName = "app";
  const Msg_t one[] = {Make(INFO, "m.cpp", 1, "hi", {})};
  EXPECT_EQ(Body(tg, one), "{\"chat_id\":-100123,\"text\":\"pvz-1 app m.cpp:1 INFO hi\\n\"}\n");
  // With no chat id, no names and no messages both members are left out, yet the body is still a
  // valid object.
  EXPECT_EQ(Body(MessageTG_t{}, {}), "{}\n");
  MessageTG_t no_chat;
  EXPECT_EQ(Body(no_chat, one), "{\"text\":\"m.cpp:1 INFO hi\\n\"}\n");
}

TEST(CollectorTest, ChatTextCutAtLimitStaysJson) {
  MessageTG_t tg;
  tg.ChatId = 1;
  tg.Hostname = "pvz-1";
  tg.TextLimit = 4096;
  std::vector<Msg_t> msgs;
  // A line is 76 bytes for a one-digit number and 77 for two digits, so with the 6 bytes of "pvz-1
  // " the full text has 6 + 760 + 6930 = 7696 bytes, well over the limit.
  for (int i = 0; i < 100; ++i) msgs.push_back(Make(INFO, "f.cpp", i, "%s", {std::string(60, 'x') + "ж"}));
  const std::string body = Body(tg, msgs);
  auto doc = base::ParseJson(body);
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  const std::string_view text = doc->Root().Find("text")->AsString();
  EXPECT_LE(text.size(), 4096u);
  EXPECT_GT(text.size(), 4000u);

  tg.TextLimit = 0;
  auto whole = base::ParseJson(Body(tg, msgs));
  ASSERT_TRUE(whole.has_value());
  const std::string_view all = whole->Root().Find("text")->AsString();
  EXPECT_GT(all.size(), 6000u);
  // The cut text must be a plain prefix of the full one: once the limit is hit, no later, shorter
  // part may slip in.
  EXPECT_TRUE(all.starts_with(text));
  // The cut never splits the two-byte letter: the text ends before it or after it.
  EXPECT_NE(static_cast<unsigned char>(text.back()), 0xD0);
}

// Each row is one argument list with its exact JSON or its error text. Integer keys sort as texts,
// so "10" precedes "9", and an infinity inside a list must fail the whole call.
TEST(CollectorTest, ArgsJsonTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    base::Args args;
    std::string want;  // or the error text
    bool ok = true;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{base::Arg(), true, -5, 7u, 1.5, 0.1f}, "[null,true,-5,7,1.5,0.1]"},
      {{"a<b", base::Error("boom"), 1500ms}, "[\"a\\u003cb\",\"boom\",1500000000]"},
      {{base::Arg::Bytes("hi!?")}, "[\"aGkhPw==\"]"},
      {{base::Arg::List({1, "x"})}, "[[1,\"x\"]]"},
      {{base::Arg::Map({{base::Arg("b"), base::Arg(2)}, {base::Arg("a"), base::Arg(1)}})}, "[{\"a\":1,\"b\":2}]"},
      {{base::Arg::Map({{base::Arg(10), base::Arg(1)}, {base::Arg(9), base::Arg(2)}})}, "[{\"10\":1,\"9\":2}]"},
      {{base::Arg::Custom("null.Int64", "5")}, "[\"5\"]"},
      {{1, inf}, "json: unsupported value: +Inf", false},
      {{base::Arg::List({-inf})}, "json: unsupported value: -Inf", false},
      {{base::Arg::Map({{base::Arg(true), base::Arg(1)}}, "map[bool]int")}, "json: unsupported type: map[bool]int",
       false},
  };
  for (const auto& c : cases) {
    auto got = ArgsJson(c.args);
    if (c.ok) {
      // This must stop the test on failure, because the next line reads the value, which exists
      // only on success.
      ASSERT_TRUE(got.has_value()) << c.want << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.want;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

// An output that refuses everything.
struct FailingOutput final : Output_t {
  Written_t Write(std::string_view) override { return {0, base::Error("disk full")}; }
};

TEST(CollectorTest, OutputErrorEndsTheBatch) {
  FailingOutput out;
  const Msg_t msgs[] = {Make(INFO, "f.cpp", 1, "m", {})};
  Written_t kb = Bulk().FormatMessage(out, msgs);
  ASSERT_TRUE(kb.err.has_value());
  EXPECT_EQ(kb.err->Text(), "disk full");
  // The chat text is gathered in memory first, so the error can come only from the single write of
  // the finished body.
  Written_t tg = MessageTG_t{}.FormatMessage(out, msgs);
  ASSERT_TRUE(tg.err.has_value());
}

}  // namespace
}  // namespace logger
