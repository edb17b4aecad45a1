#include "lib/reqlog/reqlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/log/writers.h"

namespace reqlog {
namespace {

class Recorder final : public http::ResponseWriter {
 public:
  http::Header& Headers() override { return header; }
  void WriteHeader(int c) override {
    if (code == 0) code = c;
  }
  base::Status Write(std::string_view data) override {
    if (code == 0) code = 200;
    body.append(data);
    return {};
  }
  base::Status Flush() override { return {}; }
  void Abort() override {}

  http::Header header;
  int code = 0;
  std::string body;
};

// Installs a logger with only the "ctx" writer for one test.
class CtxOnly {
 public:
  CtxOnly() {
    logger::Level_map_t m;
    m.AddOutputs("ctx", logger::NewLogContextWriter(), logger::WhatLevel(0));
    old_ = logger::SetLogger(logger::New(m));
  }
  ~CtxOnly() { logger::SetLogger(old_); }

 private:
  std::shared_ptr<logger::Logger> old_;
};

std::vector<std::string> Kept(const logger::LogContext& lc) {
  std::vector<std::string> out;
  lc.ContextRange([&](auto&&, auto&&, auto&&, auto&&, auto&&, const std::string& format,
                      std::span<const base::Arg> args) {
    out.push_back(base::Sprintf(format, args));
    return true;
  });
  return out;
}

TEST(Middleware, NamesTheRequestAndKeepsItsLastMessages) {
  CtxOnly installed;
  std::string name;
  std::vector<std::string> kept;
  http::Handler handler = [&](http::ResponseWriter& w, http::Request& r) {
    auto lc = logger::GetLogContext(r.Context());
    ASSERT_NE(lc, nullptr);
    name = lc->ContextName();
    for (int i = 1; i <= 40; ++i) logger::WarnCtx(r.Context(), "message %v", i);
    kept = Kept(*lc);
    (void)w.Write("ok");
  };
  auto chain = http::Chain(handler, {Middleware(logger::kRequestLogLimit)});
  Recorder w;
  http::Request r;
  chain(w, r);
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << name;
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front(), "message 9");
  EXPECT_EQ(kept.back(), "message 40");
  EXPECT_EQ(w.body, "ok");
  // The request's own context is given back after the chain.
  EXPECT_EQ(logger::GetLogContext(r.Context()), nullptr);
}

TEST(Middleware, KeepsTheIncomingContextValues) {
  static const base::ContextKey<int> kKey{"test.key"};
  int seen = 0;
  auto m = NewContextMiddleware([&](http::ResponseWriter&, http::Request& r) {
    const int* v = r.Context().Value(kKey);
    seen = v ? *v : -1;
  }, 4);
  Recorder w;
  http::Request r;
  r.SetContext(base::Context().WithValue(kKey, 7));
  m.ServeHTTP(w, r);
  EXPECT_EQ(seen, 7);
}

TEST(Middleware, TwoRequestsGetTheirOwnLogs) {
  CtxOnly installed;
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  auto chain = http::Chain(
      [&](http::ResponseWriter&, http::Request& r) {
        logger::InfoCtx(r.Context(), "%v", r.path);
        auto lc = logger::GetLogContext(r.Context());
        seen.emplace_back(lc->ContextName(), Kept(*lc));
      },
      {Middleware()});
  for (std::string path : {"/api/a", "/api/b"}) {
    Recorder w;
    http::Request r;
    r.path = path;
    chain(w, r);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].first, seen[1].first);
  EXPECT_THAT(seen[0].second, testing::ElementsAre("/api/a"));
  EXPECT_THAT(seen[1].second, testing::ElementsAre("/api/b"));
}

}  // namespace
}  // namespace reqlog
