/*
 * Checks the request log from both ends: messages go in through a logger or the writer itself and
 * come back through ContextRange or GetPayload. Most tests share one pattern: create a log, put it
 * into a context with SetLogContext, log with that context, then compare what Kept returns. Kept
 * formats the messages on reading, so the expected texts are a level name followed by the finished
 * message. The remaining tests cover the word cutting and the random names without a logger.
 */
#include "lib/log/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "lib/log/writers.h"

namespace logger {
namespace {

// Logs through a logger that has only the "ctx" writer, on the given levels.
std::shared_ptr<Logger> CtxLogger(std::int64_t level = 0) {
  Level_map_t m;
  // WhatLevel turns the lowest wanted level into the levels the writer is registered on; with the
  // default 0 nothing is filtered out.
  m.AddOutputs("ctx", NewLogContextWriter(), WhatLevel(level));
  return New(m);
}

std::vector<std::string> Kept(const LogContext& lc) {
  std::vector<std::string> out;
  // The callback returns true throughout, so the walk reaches the newest message; the order of the
  // result is the order in the log.
  lc.ContextRange([&](const base::Time&, std::string_view, std::int64_t, std::string_view level, std::int64_t,
                      const std::string& format, std::span<const base::Arg> args) {
    out.push_back(std::string(level) + " " + base::Sprintf(format, args));
    return true;
  });
  return out;
}

TEST(RequestLog, KeepsTheLastMessagesOldestFirst) {
  auto lc = NewLogContext("req", kRequestLogLimit);
  auto ctx = SetLogContext(base::Context(), lc);
  auto l = CtxLogger();
  for (int i = 1; i <= 40; ++i) l->WarnCtx(ctx, "message %v", i);
  std::vector<std::string> want;
  // 40 messages against a limit of 32 push out the first 8, so the oldest one left is number 9.
  for (int i = 9; i <= 40; ++i) want.push_back("WARN message " + std::to_string(i));
  EXPECT_EQ(Kept(*lc), want);

  int visits = 0;
  // Returning false on the first visit must end the walk although 32 messages are kept.
  lc->ContextRange([&](auto&&...) { return ++visits, false; });
  EXPECT_EQ(visits, 1);

  lc->ContextReset();
  EXPECT_TRUE(Kept(*lc).empty());
  EXPECT_EQ(lc->ContextName(), "req");
  // A reset log has to go on accepting messages.
  l->InfoCtx(ctx, "after reset");
  EXPECT_THAT(Kept(*lc), testing::ElementsAre("INFO after reset"));
}

TEST(RequestLog, KeepsLocationAndLevel) {
  auto lc = NewLogContext("req", 4);
  auto l = CtxLogger();
  // Both statements share one source line so that __LINE__ equals the line recorded by the logging
  // call; splitting them breaks the comparison below.
  l->ErrorCtx(SetLogContext(base::Context(), lc), "x"); const int line = __LINE__;
  lc->ContextRange([&](const base::Time& ts, std::string_view file, std::int64_t got_line, std::string_view name,
                       std::int64_t id, const std::string& format, std::span<const base::Arg> args) {
    EXPECT_FALSE(ts.IsZero());
    EXPECT_THAT(std::string(file), testing::EndsWith("request_test.cpp"));
    EXPECT_EQ(got_line, line);
    EXPECT_EQ(name, "ERROR");
    EXPECT_EQ(id, 4);
    EXPECT_EQ(format, "x");
    EXPECT_TRUE(args.empty());
    return true;
  });
}

TEST(RequestLog, LimitZeroKeepsNothing) {
  auto lc = NewLogContext("req", 0);
  // Dropping the message still counts as success, and the empty list must survive the attempt to
  // make room.
  EXPECT_TRUE(lc->WriteLog(Msg_t{}).has_value());
  EXPECT_TRUE(Kept(*lc).empty());
}

TEST(RequestLog, WriterIgnoresMessagesWithoutRequest) {
  auto w = NewLogContextWriter();
  EXPECT_EQ(w->LogWrite(Msg_t{}).value(), 0);
  // The counter moves only after a log was found in the context, so this message leaves it at 0.
  EXPECT_EQ(w->Size().QueueWrite, 0);
  auto lc = NewLogContext("req", 2);
  // Built by hand to reach the writer without a logger; the null argument list stands for a
  // message without arguments.
  Msg_t m{SetLogContext(base::Context(), lc), INFO, "in request", nullptr};
  EXPECT_TRUE(w->LogWrite(m).has_value());
  EXPECT_EQ(w->Size().QueueWrite, 1);
  EXPECT_THAT(Kept(*lc), testing::ElementsAre("INFO in request"));
}

TEST(RequestLog, ConcurrentRequestsKeepTheirOwnMessages) {
  auto l = CtxLogger();
  constexpr int kRequests = 4, kEach = 500;
  std::vector<std::shared_ptr<LogContext_t>> logs;
  std::set<std::string> names;
  for (int r = 0; r < kRequests; ++r) {
    auto name = NewLogName();
    ASSERT_TRUE(name.has_value());
    names.insert(*name);
    logs.push_back(NewLogContext(*name, kRequestLogLimit));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRequests));
  std::vector<std::thread> threads;
  for (int r = 0; r < kRequests; ++r) {
    threads.emplace_back([&, r] {
      // The threads share one logger and one writer; only the context decides which log a message
      // lands in.
      auto ctx = SetLogContext(base::Context(), logs[r]);
      for (int i = 0; i < kEach; ++i) l->InfoCtx(ctx, "request %v step %v", r, i);
    });
  }
  for (auto& t : threads) t.join();
  for (int r = 0; r < kRequests; ++r) {
    auto kept = Kept(*logs[r]);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kRequestLogLimit));
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Each log has a single writing thread, so its order is fixed: of steps 0 to 499 the last 32
      // remain, and index 0 holds step 500 - 32 = 468.
      EXPECT_EQ(kept[i], "INFO request " + std::to_string(r) + " step " + std::to_string(kEach - 32 + i));
    }
  }
}

TEST(RequestLog, LevelsOfTheCtxEntryDecideWhatIsKept) {
  auto lc = NewLogContext("req", 8);
  auto ctx = SetLogContext(base::Context(), lc);
  // Here the filter is the level map and not the log: at level 3 the debug and info messages are
  // not passed to the writer.
  auto l = CtxLogger(3);
  l->DebugCtx(ctx, "debug");
  l->InfoCtx(ctx, "info");
  l->WarnCtx(ctx, "warn");
  EXPECT_THAT(Kept(*lc), testing::ElementsAre("WARN warn"));
}

TEST(Payload, FirstSeriousMessageInFirstWords) {
  // The arguments are the lowest level, 3 for WARN, and the number of words.
  const auto reader = NewLogContextRead(3, 3);
  auto l = CtxLogger();
  auto lc = NewLogContext("req", kRequestLogLimit);
  auto ctx = SetLogContext(base::Context(), lc);
  l->InfoCtx(ctx, "a b");
  // The log holds a message by now, but INFO is below the reader's level, which gives the same
  // empty text as having no log.
  EXPECT_EQ(reader.GetPayload(ctx), "");
  l->WarnCtx(ctx, "one two %v four five", "three");
  l->ErrorCtx(ctx, "x");
  // The WARN message wins over the later ERROR because age decides, not severity. Its text is
  // formatted first and then cut before the third blank, so the argument "three" counts as a word.
  EXPECT_EQ(reader.GetPayload(ctx), "one two three");
  // At level 4 the reader passes over the WARN message and finds the ERROR one.
  EXPECT_EQ(NewLogContextRead(4, 3).GetPayload(ctx), "x");
  EXPECT_EQ(reader.GetPayload(base::Context()), "");
}

TEST(FirstWords, Table) {
  struct Case {
    std::string text;
    std::int64_t n;
    std::string want;
  } cases[] = {
      {"one two three four five", 3, "one two three"},
      {"two words", 3, "two words"},
      {"a  b c", 3, "a  b"},  // both blanks count
      {"alpha beta", 1, "alpha"},
      {"alpha beta", 0, "alpha"},
      {"alpha beta", -2, "alpha"},
      {"", 3, ""},
      {" lead", 1, ""},
      {"tab\there\nnl", 2, "tab\there"},
      {"нет\u00a0места\u3000на диске", 3, "нет\u00a0места\u3000на"},  // Unicode white space
      {"bad\xff byte", 1, "bad\xff"},
  };
  // The case text is streamed into the failure message because a loop over a table would otherwise
  // not show which row failed.
  for (const auto& c : cases) EXPECT_EQ(FirstWords(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(LogName, IsARandomVersion4Uuid) {
  // The fixed 4 and the class [89ab] match the version and variant bits: the top two bits of that
  // byte are 10, which leaves the hex digits 8, 9, a and b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto name = NewLogName();
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(std::regex_match(*name, form)) << *name;
    seen.insert(*name);
  }
  // A repeated name would shrink the set below 100.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace logger
