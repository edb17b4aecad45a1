/*
 * Checks the console, counter and queue writers against fake ends: an inner writer that can block
 * or fail, an output that refuses, and outputs kept in memory. Some queue tests call LogWrite and
 * LogRead by hand, so nothing moves between two checks; the others run real writer threads and
 * look at the results after Close, which joins those threads. The last test closes several queues
 * through one Level_map_t and really waits out the drain limit, with standard error sent to a
 * file.
 */
#include "lib/log/writers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/log/request.h"

namespace logger {
namespace {

// Level, time and source place are fixed, so the expected text of a message depends on its format,
// arguments and context alone.
Msg_t MakeMsg(std::string format, base::Args args = {}, base::Context ctx = {}) {
  Msg_t m{std::move(ctx), INFO, std::move(format), std::make_shared<const base::Args>(std::move(args))};
  m.Info.Ts = base::Time::Date(2025, 4, 9, 13, 5, 7, 0);
  m.Info.File = "writers_test.cpp";
  m.Info.Line = 1;
  return m;
}

// A writer that keeps message texts and, while its gate is shut, holds the writer thread.
class Gated_t final : public Queue {
 public:
  explicit Gated_t(bool open = true) : open_(open) {}
  base::Status Close() override { return {}; }
  base::Result<std::int64_t> LogWrite(const Msg_t& msg) override {
    std::unique_lock l(mx_);
    // The wait releases mx_, so Open, Fail and Texts can get in while a writer thread is held
    // here.
    cv_.wait(l, [&] { return open_; });
    texts_.push_back(msg.Text());
    if (fail_) return std::unexpected(base::Error("disk full"));
    return 0;
  }
  QueueSize_t Size() override { return {}; }
  void Open() {
    std::lock_guard l(mx_);
    open_ = true;
    cv_.notify_all();
  }
  void Fail() {
    std::lock_guard l(mx_);
    fail_ = true;
  }
  std::vector<std::string> Texts() {
    std::lock_guard l(mx_);
    return texts_;
  }

 private:
  std::mutex mx_;
  std::condition_variable cv_;
  bool open_;
  bool fail_ = false;
  std::vector<std::string> texts_;
};

class FailingOutput_t final : public Output_t {
 public:
  Written_t Write(std::string_view) override { return {0, base::Error("write /dev/full: no space left on device")}; }
};

TEST(QueueWriter, RefusesBeyondCapacityWithoutThreads) {
  auto q = NewQueue(2);
  EXPECT_TRUE(q->LogWrite(MakeMsg("1")).has_value());
  EXPECT_TRUE(q->LogWrite(MakeMsg("2")).has_value());
  auto third = q->LogWrite(MakeMsg("3"));
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().Text(), "QUEUE OVERFLOW");
  QueueSize_t s = q->Size();
  EXPECT_EQ(s.QueueWrite, 3);
  EXPECT_EQ(s.QueueOverflow, 1);
  EXPECT_EQ(s.Size, 2);
  EXPECT_EQ(s.Limit, 2);
  EXPECT_EQ(s.QueueRead, 0);
}

TEST(QueueWriter, WithoutBufferRefusesWhenNoThreadWaits) {
  // With no buffer a message needs a reader already waiting, and there is none, so even the first
  // is refused.
  auto q = NewQueue(0);
  EXPECT_FALSE(q->LogWrite(MakeMsg("x")).has_value());
  EXPECT_EQ(q->Size().QueueOverflow, 1);
  EXPECT_EQ(q->Size().Limit, 0);
}

TEST(QueueWriter, ReadsABurstInBatchesOfSixteen) {
  auto q = NewQueue(64);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(q->LogWrite(MakeMsg("m %v", {base::Arg(i)})).has_value());
  std::vector<Msg_t> batch;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(q->LogRead(kBulkWrite, batch));
    sizes.push_back(batch.size());
  }
  // Of 40 messages the third read gets the 8 left over and returns, instead of waiting for a full
  // sixteen.
  EXPECT_THAT(sizes, testing::ElementsAre(16, 16, 8));
  EXPECT_EQ(batch.back().Text(), "m 39");
  EXPECT_EQ(q->Size().QueueRead, 40);
  // Needed before the next LogRead: on an open, empty queue that call would wait, with nobody left
  // to write.
  q->Close();
  EXPECT_FALSE(q->LogRead(kBulkWrite, batch));
  EXPECT_TRUE(batch.empty());
}

TEST(QueueWriter, QueuedConsoleWritesEveryLine) {
  auto out = std::make_shared<StringOutput_t>();
  // One writer thread keeps the order of the queue, so the lines can be checked by number. All 40
  // fit into 64, so none is refused even if the thread starts late.
  auto w = NewWriterStdanyQueue(64, 1, {}, out, 0);
  for (int i = 0; i < 40; ++i) (void)w->LogWrite(MakeMsg("line %v", {base::Arg(i)}));
  ASSERT_TRUE(w->Close().has_value());
  std::istringstream in(out->Str());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) EXPECT_EQ(line, "INFO line " + std::to_string(n++));
  // The loop above checks nothing when the output is empty; this count catches missing lines.
  EXPECT_EQ(n, 40);
  EXPECT_EQ(w->Size().QueueRead, 40);
  EXPECT_EQ(w->Size().QueueOverflow, 0);
}

TEST(QueueWriter, CloseWritesOutQueuedMessagesThenRefuses) {
  auto inner = std::make_shared<Gated_t>(false);
  auto q = NewQueue(128);
  // The shut gate holds both threads at their first message, so the others pile up; 100 fit into
  // 128 even if no thread has taken one yet.
  StartWriters(*q, 2, inner, kBulkWrite);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(q->LogWrite(MakeMsg("%v", {base::Arg(i)})).has_value());
  inner->Open();
  ASSERT_TRUE(q->Close().has_value());
  // Close returned only after the threads wrote everything that was queued.
  auto texts = inner->Texts();
  // Two threads write their batches side by side, so the arrival order is not fixed. Comparing as
  // numbers puts 9 before 10.
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return std::stoi(a) < std::stoi(b); });
  ASSERT_EQ(texts.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(texts[i], std::to_string(i));
  auto late = q->LogWrite(MakeMsg("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "QUEUE OVERFLOW");
  EXPECT_EQ(q->Size().QueueOverflow, 1);
  EXPECT_EQ(q->Size().QueueRead, 100);
  EXPECT_TRUE(q->Close().has_value());  // a second Close is harmless
}

TEST(QueueWriter, CountsInnerWriteErrorsPerMessage) {
  auto inner = std::make_shared<Gated_t>();
  // Set before the threads start, so the first message fails too.
  inner->Fail();
  auto q = NewQueue(8);
  StartWriters(*q, 1, inner, kBulkWrite);
  for (int i = 0; i < 3; ++i) (void)q->LogWrite(MakeMsg("x"));
  q->Close();
  // One batch may hold all three messages, yet each failure is counted by itself.
  EXPECT_EQ(q->Size().WriteErrorCnt, 3);
  EXPECT_EQ(q->Size().WriteErrorMsg, "disk full");
}

// A request may end before its queued messages are written: they still print with the
// request's name and argument values, and the request log is freed once they are written.
TEST(QueueWriter, MessagesOutliveTheirRequest) {
  auto inner = std::make_shared<Gated_t>(false);
  auto out = std::make_shared<StringOutput_t>();
  auto q = NewQueue(8);
  auto console = NewWriterStdany({std::make_shared<const GetLogContext_t>()}, out, 0);
  StartWriters(*q, 1, console, kBulkWrite);
  // This second queue is stopped at the shut gate, so one message surely still holds the request
  // when the scope below ends. The console queue may have written its own by then.
  auto gate = NewQueue(8);
  StartWriters(*gate, 1, inner, kBulkWrite);

  std::weak_ptr<LogContext_t> weak;
  {
    auto lc = NewLogContext("req-1", kRequestLogLimit);
    weak = lc;
    base::Context ctx = SetLogContext(base::Context(), lc);
    // Gone before the gate opens, so the text checks further down show that a queued argument
    // keeps its own value.
    std::string shk = "shk " + std::string(40, 'x');
    (void)gate->LogWrite(MakeMsg("%v", {base::Arg(shk)}, ctx));
    (void)q->LogWrite(MakeMsg("%v", {base::Arg(shk)}, ctx));
    (void)lc->WriteLog(MakeMsg("kept", {}, ctx));
  }
  EXPECT_FALSE(weak.expired());  // the queued messages still hold the request
  inner->Open();
  // Both closes join their threads, whose batches were the last to hold the request; only then can
  // the weak pointer be expected to have expired.
  gate->Close();
  q->Close();
  EXPECT_EQ(inner->Texts().at(0), "shk " + std::string(40, 'x'));
  EXPECT_EQ(out->Str(), "req-1 INFO shk " + std::string(40, 'x') + "\n");
  EXPECT_TRUE(weak.expired());  // its own kept message does not hold it
}

TEST(Console, LineLimitCutsOnWholeCharacter) {
  auto out = std::make_shared<StringOutput_t>();
  auto w = NewWriterStdany({}, out, 20);
  // "INFO " is five bytes; the body's 20th byte falls inside the first "ж".
  ASSERT_TRUE(w->LogWrite(MakeMsg("abcdefghijklmnжж")).has_value());
  // "INFO " and 14 letters make 19 bytes. The two-byte "ж" would end at byte 21, over the limit of
  // 20, so it is left out whole; the newline comes on top of the limit.
  EXPECT_EQ(out->Str(), "INFO abcdefghijklmn\n");
  // One letter fewer: 5 + 13 = 18 bytes, so the first "ж" ends exactly at byte 20 and stays, and
  // the second is cut.
  ASSERT_TRUE(w->LogWrite(MakeMsg("abcdefghijklmжж")).has_value());
  EXPECT_EQ(out->Str(), "INFO abcdefghijklmn\nINFO abcdefghijklmж\n");
  EXPECT_EQ(w->Size().QueueWrite, 2);
}

TEST(Console, CountsOutputErrors) {
  auto w = NewWriterStdany({}, std::make_shared<FailingOutput_t>(), 0);
  auto r = w->LogWrite(MakeMsg("x"));
  ASSERT_FALSE(r.has_value());
  QueueSize_t s = w->Size();
  EXPECT_EQ(s.QueueWrite, 1);
  EXPECT_EQ(s.WriteErrorCnt, 1);
  EXPECT_EQ(s.WriteErrorMsg, "write /dev/full: no space left on device");
  EXPECT_TRUE(w->Close().has_value());
}

TEST(Counter, CountsFromManyThreads) {
  auto c = NewWriterCounter();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) EXPECT_EQ(c->LogWrite(MakeMsg("e")).value(), 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->Size().QueueWrite, 4000);
  EXPECT_EQ(c->Size().QueueOverflow, 0);
}

// Standard error sent to a file for one test.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    std::string tmpl = (std::filesystem::temp_directory_path() / "stderr.XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    // mkstemp has put the real name in place of the X's, so the path is taken after the call.
    path_ = tmpl;
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    Restore();
    std::filesystem::remove(path_);
  }
  std::string Text() {
    // Ends the capture before reading, so anything printed later, such as a failed check, reaches
    // the real standard error.
    Restore();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void Restore() {
    // Minus one means already restored, so the destructor does nothing more after Text has run.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::string path_;
};

// A writer thread whose every write waits for the drain to end, as a post to a collector that
// never answers does.
std::shared_ptr<Queue_t> Stalled(int queued) {
  auto q = NewQueue(64);
  Queue_t& qr = *q;
  q->Go([&qr] {
    std::vector<Msg_t> batch;
    // Takes one message at a time, so a single one is in hand when the drain ends and the others
    // are still queued: of 5, 4 are dropped.
    while (qr.LogRead(1, batch)) {
      if (!qr.Drain().WaitFor(std::chrono::hours(1))) ADD_FAILURE() << "the drain never ended";
    }
  });
  for (int i = 0; i < queued; ++i) EXPECT_TRUE(q->LogWrite(MakeMsg("m")).has_value());
  return q;
}

TEST(QueueTest, ClosingEveryWriterTakesTheDrainLimitInAll) {
  // Two stalled shippers and a working console queue under one map: the close ends after one
  // limit, not one per writer, drops what the stalled ones hold and names them on one line.
  auto a = Stalled(5);
  auto b = Stalled(3);
  auto out = std::make_shared<StringOutput_t>();
  auto console = NewWriterStdanyQueue(64, 1, {}, out, 0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(console->LogWrite(MakeMsg("line")).has_value());
  Level_map_t m;
  m.AddOutput(ERROR.LevelId, "kb-a", a);
  // The same writer under a second level: it must be closed and named once, as kb-a=4 in the line
  // expected below.
  m.AddOutput(INFO.LevelId, "kb-a", a);
  m.AddOutput(ERROR.LevelId, "kb-b", b);
  m.AddOutput(ERROR.LevelId, "stdout", console);

  CapturedStderr err;
  const auto begin = std::chrono::steady_clock::now();
  m.Close();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, kDrainLimit - std::chrono::milliseconds(100));
  // Five seconds plus three is 8, still under the 10 that two stalled writers would take one after
  // the other.
  EXPECT_LT(took, kDrainLimit + std::chrono::seconds(3));
  EXPECT_EQ(a->Size().QueueOverflow, 4);  // one was in hand when the drain ended
  EXPECT_EQ(b->Size().QueueOverflow, 2);
  EXPECT_EQ(console->Size().QueueOverflow, 0);
  EXPECT_EQ(out->Str(), "INFO line\nINFO line\nINFO line\nINFO line\n");
  EXPECT_EQ(err.Text(), "LOG CLOSE: messages dropped after 5s: kb-a=4, kb-b=2\n");
  EXPECT_FALSE(a->LogWrite(MakeMsg("late")).has_value());
}

}  // namespace
}  // namespace logger
