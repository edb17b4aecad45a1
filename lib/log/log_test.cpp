/*
 * Exercises the logger from the logging call down to the finished line. Routing, location and
 * ownership tests register Capture_t writers in a level map, log through it and then inspect the
 * kept messages. Tests of the process-wide functions and function values install their map with
 * WithLogger, which changes state shared by the whole process, so two of them must not run at
 * once. Line-form tests bypass the logger: FixedMsg supplies a message with a known time and
 * place, StandardPrefixes the usual prefixes, and the result is compared byte for byte.
 */
#include "lib/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "lib/log/request.h"
#include "lib/log/writers.h"

namespace logger {
namespace {

// A writer that keeps what it receives.
class Capture_t final : public Queue {
 public:
  base::Status Close() override {
    std::lock_guard l(mx_);
    // Counts calls and nothing more: the writer still accepts messages afterwards, and a test can
    // tell one Close from several.
    ++closed_;
    return {};
  }
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override {
    std::lock_guard l(mx_);
    // Keeps the message unformatted; the copy shares the argument values, so Text() can run long
    // after the logging call.
    msgs_.push_back(msg);
    return 0;
  }
  QueueSize_t Size() override { return {}; }
  std::vector<Msg_t> Msgs() {
    std::lock_guard l(mx_);
    // Copied while the lock is held, so callers walk their own vector without it.
    return msgs_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    // Goes through Msgs() and takes no lock here: mx_ is not recursive, so locking it first would
    // deadlock.
    for (const auto& m : Msgs()) out.push_back(std::string(m.Info.LevelName) + " " + m.Text());
    return out;
  }
  int closed() {
    std::lock_guard l(mx_);
    return closed_;
  }

 private:
  std::mutex mx_;
  std::vector<Msg_t> msgs_;
  int closed_ = 0;
};

// Installs a logger for one test and puts the previous one back afterwards.
class WithLogger {
 public:
  // SetLogger hands back the logger it replaces, which old_ keeps alive until the destructor
  // reinstalls it. The object needs a name in the test: a temporary would restore the old logger
  // at the end of its own statement.
  explicit WithLogger(const Level_map_t& m) : old_(SetLogger(New(m))) {}
  ~WithLogger() { SetLogger(old_); }

 private:
  std::shared_ptr<Logger> old_;
};

Msg_t FixedMsg(std::string format, base::Args args, const Info_t& level = INFO) {
  // The level record supplies name and id; the lines below overwrite its empty time, file and
  // line.
  Msg_t m{base::Context(), level, std::move(format), std::make_shared<const base::Args>(std::move(args))};
  // 13:05:07 is wall time at offset +3 h (10800 s), and the 123456789 ns show as .123 under the
  // standard layout.
  m.Info.Ts = base::Time::Date(2025, 4, 9, 13, 5, 7, 123'456'789, 3 * 3600);
  m.Info.File = "/src/internal/handlers/handlers-boxes.cpp";
  m.Info.Line = 214;
  return m;
}

Prefixes_t StandardPrefixes(std::string layout = "2006-01-02 15:04:05.000") {
  return {NewDt(std::move(layout)), std::make_shared<const FileLine_t>(), std::make_shared<const GetLogContext_t>()};
}

TEST(Logger, MessagesReachExactlyTheWritersOfTheirLevel) {
  auto warn_only = std::make_shared<Capture_t>();
  auto all = std::make_shared<Capture_t>();
  auto error_only = std::make_shared<Capture_t>();
  Level_map_t m;
  m.AddOutput(WARN.LevelId, "warn", warn_only);
  // WhatLevel(0) yields all five levels, WhatLevel(4) below just ERROR, while AddOutput above
  // touches the single level WARN.
  m.AddOutputs("all", all, WhatLevel(0));
  m.AddOutputs("error", error_only, WhatLevel(4));
  auto l = New(m);
  l->Trace("t");
  l->Debug("d");
  l->Info("i");
  l->Warn("w %v", 1);
  l->Error("e");
  l->WarnCtx(base::Context(), "wc");
  EXPECT_THAT(warn_only->Texts(), testing::ElementsAre("WARN w 1", "WARN wc"));
  EXPECT_THAT(all->Texts(), testing::ElementsAre("TRACE t", "DEBUG d", "INFO i", "WARN w 1", "ERROR e", "WARN wc"));
  EXPECT_THAT(error_only->Texts(), testing::ElementsAre("ERROR e"));
}

TEST(Logger, LevelWithoutEntryDropsSilently) {
  auto w = std::make_shared<Capture_t>();
  Level_map_t m;
  m.AddOutput(ERROR.LevelId, "e", w);
  auto l = New(m);
  // Neither id 42 nor INFO has an entry in the map, which holds ERROR alone; both calls must
  // return normally and reach no writer.
  l->Log(base::Context(), Info_t{{}, "ODD", {}, 0, 42}, "x", {});
  l->Info("nothing here");
  EXPECT_TRUE(w->Msgs().empty());
}

// Logs through a function value, the way another package receives one.
void LogThroughValue(CtxLogFunc_t f, const base::Context& ctx, int* line) {
  // The call and __LINE__ share a line on purpose: splitting them would make the recorded number
  // differ from the call site.
  f(ctx, "via value %v", 7); *line = __LINE__;
}

TEST(Logger, LocationIsTheCallSiteWhicheverWayTheCallCame) {
  auto w = std::make_shared<Capture_t>();
  Level_map_t m;
  m.AddOutputs("w", w, WhatLevel(0));
  WithLogger installed(m);

  int lines[4];
  Warn("package function"); lines[0] = __LINE__;
  GetLogger()->Error("level operation"); lines[1] = __LINE__;
  LogThroughValue(WarnCtxFunc, base::Context(), &lines[2]);
  DebugFunc("plain value %v", 1); lines[3] = __LINE__;

  const auto msgs = w->Msgs();
  ASSERT_EQ(msgs.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_THAT(std::string(msgs[i].Info.File), testing::EndsWith("log_test.cpp")) << i;
    EXPECT_EQ(msgs[i].Info.Line, lines[i]) << i;
  }
  EXPECT_EQ(msgs[2].Text(), "via value 7");
  EXPECT_EQ(msgs[3].Info.LevelName, "DEBUG");
}

TEST(Logger, DefaultMadeFunctionValueLogsNothing) {
  auto w = std::make_shared<Capture_t>();
  Level_map_t m;
  // The writer sits on every level, so an empty result can't come from a level without writers.
  m.AddOutputs("w", w, WhatLevel(0));
  WithLogger installed(m);
  CtxLogFunc_t none;
  none(base::Context(), "dropped");
  LogFunc_t{}("dropped");
  EXPECT_TRUE(w->Msgs().empty());
}

TEST(Logger, StampsTimeInLocalOffset) {
  auto w = std::make_shared<Capture_t>();
  Level_map_t m;
  m.AddOutput(INFO.LevelId, "w", w);
  // The two clock readings bracket the call, so the stamp is checked without knowing its exact
  // value.
  const base::Time before = base::Time::Now();
  New(m)->Info("x");
  const base::Time after = base::Time::Now();
  const auto msgs = w->Msgs();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_LE(before, msgs[0].Info.Ts);
  EXPECT_LE(msgs[0].Info.Ts, after);
  EXPECT_EQ(msgs[0].Info.Ts.OffsetSec(), before.OffsetSec());
}

TEST(LevelMap, AddDelCopyAndClose) {
  auto a = std::make_shared<Capture_t>();
  auto b = std::make_shared<Capture_t>();
  Level_map_t m;
  EXPECT_TRUE(m.AddOutput(3, "x", a));
  EXPECT_FALSE(m.AddOutput(3, "x", b));
  EXPECT_EQ(m[3]["x"], a);
  m.AddOutputs("x", b, WhatLevel(2));  // level 3 keeps a, 2 and 4 get b
  EXPECT_EQ(m[2]["x"], b);
  EXPECT_EQ(m[3]["x"], a);
  EXPECT_EQ(m[4]["x"], b);
  EXPECT_EQ(m.DelOutput(7, "x"), nullptr);
  EXPECT_EQ(m.DelOutput(3, "y"), nullptr);

  Level_map_t copy;
  m.Copy(copy);
  // Map equality compares the shared pointers, so this also shows that the copy refers to the same
  // writers.
  EXPECT_EQ(copy, m);

  m.Close();  // once per name, whichever writer the name holds first
  // "x" stands on levels 2, 3 and 4 with two different writers, yet one Close call in total is
  // expected; the sum leaves open which writer got it.
  EXPECT_EQ(a->closed() + b->closed(), 1);

  EXPECT_EQ(m.DelOutput(3, "x"), a);
  m.DelOutputs("x", WhatLevel(0));
  // Levels may stay in the map with no writers left, so each inner map is checked rather than the
  // outer one.
  for (const auto& [level, writers] : m) EXPECT_TRUE(writers.empty()) << level;
  EXPECT_EQ(copy[3]["x"], a);  // the copy has its own maps
}

TEST(Logger, SwapReturnsOldMapAndKeepsItsOwnCopy) {
  auto a = std::make_shared<Capture_t>();
  auto b = std::make_shared<Capture_t>();
  Level_map_t first;
  first.AddOutput(INFO.LevelId, "a", a);
  auto l = New(first);
  first.AddOutput(INFO.LevelId, "late", b);  // the logger holds its own copy
  l->Info("one");
  EXPECT_EQ(b->Msgs().size(), 0u);

  Level_map_t second;
  second.AddOutput(INFO.LevelId, "b", b);
  Level_map_t old = l->SwapLevelMap(second);
  // A size of 1 proves that "late", added to the caller's map after New, never entered the logger.
  EXPECT_EQ(old.at(INFO.LevelId).size(), 1u);
  EXPECT_EQ(old.at(INFO.LevelId).count("a"), 1u);
  second.AddOutput(INFO.LevelId, "a", a);  // not seen by the logger
  l->Info("two");
  EXPECT_THAT(a->Texts(), testing::ElementsAre("INFO one"));
  EXPECT_THAT(b->Texts(), testing::ElementsAre("INFO two"));

  std::vector<std::string> seen;
  l->Range([&](std::int64_t level, const std::string& name, const std::shared_ptr<Queue>&) {
    // Level id and name are joined, so INFO with writer "b" gives "2b".
    seen.push_back(std::to_string(level) + name);
    return true;
  });
  EXPECT_THAT(seen, testing::ElementsAre("2b"));
  EXPECT_THAT(l->CopyLevelMap().at(INFO.LevelId), testing::SizeIs(1));
}

TEST(WhatLevel, Table) {
  struct Case {
    std::int64_t level;
    std::vector<std::string_view> names;
  } cases[] = {
      {1, {"ERROR", "WARN", "INFO", "DEBUG"}},
      {2, {"ERROR", "WARN", "INFO"}},
      {3, {"ERROR", "WARN"}},
      {4, {"ERROR"}},
      {0, {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
      {5, {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
      {-1, {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> got;
    // The views outlive the temporary vector because level names are static text. Comparing
    // vectors also checks the order, most severe first.
    for (const auto& l : WhatLevel(c.level)) got.push_back(l.LevelName);
    EXPECT_EQ(got, c.names) << c.level;
  }
}

TEST(LineForm, LayoutOfAWarningInARequest) {
  Msg_t m = FixedMsg("box %v not found", base::Args{base::Arg(17)}, WARN);
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.Ctx = SetLogContext(base::Context(), NewLogContext(uuid, 4));
  EXPECT_EQ(FormatLine(StandardPrefixes(), m, 0),
            "2025-04-09 13:05:07.123 handlers-boxes.cpp:214 " + uuid + " WARN box 17 not found\n");
  // Outside a request there is no name; with an empty layout no date and no leading blank.
  m.Ctx = base::Context();
  EXPECT_EQ(FormatLine(StandardPrefixes(""), m, 0), "handlers-boxes.cpp:214 WARN box 17 not found\n");
}

TEST(LineForm, LoggedLineCarriesCallerFileAndLine) {
  auto out = std::make_shared<StringOutput_t>();
  Level_map_t m;
  m.AddOutputs("stderr", NewWriterStdany(StandardPrefixes(), out, 0), WhatLevel(0));
  auto l = New(m);
  const auto ctx = SetLogContext(base::Context(), NewLogContext("uuid-1", 4));
  // __LINE__ must stay on the line of the call, since its value goes into the expected pattern.
  l->WarnCtx(ctx, "x %v", 5); const int line = __LINE__;
  // Only the time is left open; regex_match must cover the whole output, so a second line or stray
  // text fails.
  const std::regex want(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} log_test\.cpp:)" + std::to_string(line) +
                        R"( uuid-1 WARN x 5\n)");
  EXPECT_TRUE(std::regex_match(out->Str(), want)) << out->Str();
}

TEST(LineForm, LimitCutsBodyOnWholeCharacterAndKeepsNewline) {
  // "aaaaaaaaé": the tenth byte is the second byte of é, so nine bytes of body remain.
  Msg_t m = FixedMsg("aaaé", {});
  // An empty layout writes nothing, so the byte count starts at the level name.
  Prefixes_t prefixes = {NewDt("")};
  m.Info.LevelName = "WARN";  // "WARN " is five bytes, then "aaaé" (3 + 2)
  // Five bytes of "WARN " and three of "aaa" make 8; the ninth would be half of é, so it is
  // dropped. Limit 10 fits exactly, and limit 3 cuts inside the level name.
  EXPECT_EQ(FormatLine(prefixes, m, 9), "WARN aaa\n");
  EXPECT_EQ(FormatLine(prefixes, m, 10), "WARN aaaé\n");
  EXPECT_EQ(FormatLine(prefixes, m, 3), "WAR\n");
  // Here 0 means no limit, whereas a LimitWriter_t made with 0 lets nothing through.
  EXPECT_EQ(FormatLine(prefixes, m, 0), "WARN aaaé\n");
}

TEST(LimitWriter, Table) {
  struct Case {
    std::int64_t limit;
    std::vector<std::string> writes;
    std::string want;
    std::int64_t left;
  } cases[] = {
      {10, {"aaaaaaaaaé"}, "aaaaaaaaa", 0},   // tenth byte inside a two-byte character
      {11, {"aaaaaaaaaé"}, "aaaaaaaaaé", 0},  // exact fit
      {12, {"aaaaaaaaaé"}, "aaaaaaaaaé", 1},
      {4, {"a€b"}, "a€", 0},                   // three-byte character kept whole
      {3, {"a€b"}, "a", 0},                    // cut back over a three-byte character
      {5, {"ab", "cdef", "g"}, "abcde", 0},    // later writes after the limit write nothing
      {2, {"é", "x"}, "é", 0},
      {1, {"é"}, "", 0},
      {2, {"a\x80zz"}, "a", 0},                // a stray continuation byte is not a whole character
      {0, {"abc"}, "", 0},
  };
  for (const auto& c : cases) {
    StringOutput_t out;
    LimitWriter_t lw(out, c.limit);
    for (const auto& w : c.writes) {
      Written_t r = lw.Write(w);
      EXPECT_FALSE(r.err);
    }
    EXPECT_EQ(out.Str(), c.want) << c.limit << " " << c.writes[0];
    // A cut uses up the whole limit even if fewer bytes went out: "a€b" at limit 3 writes one byte
    // and leaves 0, not 2. Otherwise a later short write could slip in after the cut.
    EXPECT_EQ(lw.Limit, c.left) << c.limit << " " << c.writes[0];
  }
}

TEST(Prefixes, EmptyListWritesNothing) {
  StringOutput_t out;
  for (const auto& p : StandardPrefixes()) {
    // With an empty span there is no first message to read, so each prefix has to check before
    // touching one.
    Written_t w = p->FormatMessage(out, {});
    EXPECT_EQ(w.n, 0);
  }
  EXPECT_EQ(out.Str(), "");
}

TEST(Prefixes, FileLineTakesTheBaseName) {
  StringOutput_t out;
  Msg_t m = FixedMsg("x", {});
  Written_t w = FileLine_t().FormatMessage(out, std::span<const Msg_t>(&m, 1));
  EXPECT_EQ(out.Str(), "handlers-boxes.cpp:214 ");
  // The count covers the colon and the trailing blank: 18 + 1 + 3 + 1 = 23 bytes.
  EXPECT_EQ(w.n, static_cast<std::int64_t>(out.Str().size()));
}

TEST(Messages, OwnTheirArguments) {
  auto w = std::make_shared<Capture_t>();
  Level_map_t m;
  m.AddOutput(INFO.LevelId, "w", w);
  auto l = New(m);
  {
    std::string shk = "shk-1001";
    std::string_view view = shk;
    l->Info("%v %v", shk, view);
    // Changes the text that both arguments referred to, and the block's end destroys it. Text()
    // runs after that, so it yields the old value twice only if the logging call copied the string
    // and the view's characters.
    shk.assign("overwritten and longer than the small-string buffer");
  }
  EXPECT_EQ(w->Msgs().at(0).Text(), "shk-1001 shk-1001");
}

}  // namespace
}  // namespace logger
