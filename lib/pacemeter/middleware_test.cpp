/*
 * Calls the request steps directly through ServeHTTP, with a Recorder standing for the connection,
 * and compares the reply, the store's counts and the captured log lines with fixed expectations.
 * The statistics tests share a fixture that joins a real store, a replaceable handler and a real
 * 429 step, and read the counts back from the store after the request. The 429 tests replace the
 * clock, so intervals are exact; the time limit test uses real time with wide margins. The last
 * tests feed the trimming, copying and masking helpers directly, mostly from tables of input and
 * expected output.
 */
#include "lib/pacemeter/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include "lib/pacemeter/testing_test.h"

namespace pacemeter {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::CaptureLog;
using testing::Recorder;

// A fixed instant: the 429 tests return it from their clock, so no real time passes between
// refusals unless the test moves it.
const base::Time kT0 = base::Time::Date(2025, 4, 9, 13, 5, 0, 0);

// The method is a parameter despite the name: the CORS cases pass OPTIONS and the logger test
// POST. Query, body and headers stay at their defaults until a test sets them.
http::Request Get(std::string path, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// Flattens the page's current gauges into a map keyed by name, or by name, space and status when
// there is a status: "pending", "processed 200", "errors STORAGE: pq: timeout". Tests read it with
// operator[], so a gauge that is absent reads as 0, the same as one that is present with value 0.
std::map<std::string, std::int64_t> Current(Storage_t& s, const std::string& name) {
  std::map<std::string, std::int64_t> out;
  // The empty first argument matches the Page_t{"", r.path} that Step() gives each request; with
  // another value the lookup would be for a different page.
  auto [r, ok] = s.HitGet(base::Time::Now(), "", name);
  for (const auto& g : r.GaugeCurrent) {
    out[g->GetName() + (g->GetStatus().empty() ? "" : " " + g->GetStatus())] = g->GetValueInt64();
  }
  return out;
}

// ---- statistics step ----

struct StatsFixture : ::testing::Test {
  // Step() hands the current pointer to the new step, so a test that wants another store must
  // assign it before calling Step().
  std::shared_ptr<Storage_t> storage = NewStorage(kPageLimit, kMedianTtl, kMedianLimit);
  std::shared_ptr<_429_t> refuse = New429(logger::WarnCtxFunc, kTooManyLogInterval);
  http::Handler handler = [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); };
  // Read when the step asks for a request's errors, not when the step is built; empty unless a
  // test sets it.
  std::string error_text;

  std::shared_ptr<Middleware_t> Step() {
    // The handler and the error text are reached through this, so replacing either also affects a
    // step already built, and the step must not be used after the fixture is gone. Storage and
    // refuse are passed as pointers and stay as they were at this call.
    return NewMiddleware(
        storage, [this](http::ResponseWriter& w, http::Request& r) { handler(w, r); }, AsHandler(refuse),
        [](const http::Request& r) { return Page_t{"", r.path}; },
        [this](const base::Context&) { return error_text; }, nullptr, kPendingLimit);
  }
};

TEST_F(StatsFixture, BodyWithoutWriteHeaderCountsAs200) {
  auto step = Step();
  Recorder w;
  http::Request r = Get("/api/version");
  step->ServeHTTP(w, r);
  EXPECT_EQ(w.body, "ok");
  // The handler never calls WriteHeader, so the 200 counted here is the recorder's starting
  // status.
  auto v = Current(*storage, "/api/version");
  EXPECT_EQ(v["processed 200"], 1);
  EXPECT_EQ(v["pending"], 0);
  EXPECT_EQ(v["latency/size"], 1);
}

TEST_F(StatsFixture, StatusAndErrorTextAreCounted) {
  handler = [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(404); };
  error_text = "STORAGE: pq: timeout";
  auto step = Step();
  Recorder w;
  http::Request r = Get("/p");
  step->ServeHTTP(w, r);
  auto v = Current(*storage, "/p");
  EXPECT_EQ(v["processed 404"], 1);
  EXPECT_EQ(v["errors STORAGE: pq: timeout"], 1);
}

TEST_F(StatsFixture, MoreThanTheLimitInProgressIsRefused) {
  CaptureLog log;
  // 100 requests of the page are in progress.
  for (int i = 0; i < kPendingLimit; ++i) storage->HitBegin("", "/api/busy", base::Time::Now());
  // The hits above were begun and never ended, so the next request of this page is the 101st in
  // progress. It is counted before the comparison, and 101 > 100 refuses it; a 100th would still
  // pass.
  auto step = Step();
  Recorder w;
  http::Request r = Get("/api/busy");
  step->ServeHTTP(w, r);
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.body, "Too Many Requests\n");
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
  auto v = Current(*storage, "/api/busy");
  EXPECT_EQ(v["processed 429"], 1);
  // Back at 100, not 101: a refused request ends its own hit as well, otherwise refusals would
  // keep the page over the limit for good.
  EXPECT_EQ(v["pending"], kPendingLimit);
  EXPECT_THAT(log.Lines(), ElementsAre("WARN TOO MANY REQUESTS: \"/api/busy\""));
  // Other pages go on.
  Recorder w2;
  http::Request r2 = Get("/api/other");
  step->ServeHTTP(w2, r2);
  EXPECT_EQ(w2.body, "ok");
}

TEST_F(StatsFixture, PageNotAdmittedIsRefused) {
  // Room for one page only, and /often takes it with two hits. /seldom comes with its first hit
  // and is refused although nothing else of that page is in progress, so this is the admission
  // refusal, not the pending limit.
  storage = NewStorage(1, kMedianTtl, kMedianLimit);
  storage->HitBegin("", "/often", kT0);
  storage->HitBegin("", "/often", kT0);
  auto step = Step();
  Recorder w;
  http::Request r = Get("/seldom");
  step->ServeHTTP(w, r);
  EXPECT_EQ(w.status, 429);
}

TEST_F(StatsFixture, AThrowingHandlerStillEndsItsHit) {
  handler = [](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); };
  auto step = Step();
  Recorder w;
  http::Request r = Get("/p");
  // The exception must reach the caller unchanged, yet the hit has to be closed on the way out. It
  // counts as 500 although no status was written; the recorded status alone would have said 200.
  EXPECT_THROW(step->ServeHTTP(w, r), std::runtime_error);
  auto v = Current(*storage, "/p");
  EXPECT_EQ(v["pending"], 0);
  EXPECT_EQ(v["processed 500"], 1);
}

// ---- 429 ----

TEST(TooManyTest, OneLinePerInterval) {
  CaptureLog log;
  base::Time now = kT0;
  // The clock reads now by reference, so assigning now in the loop moves the step's time.
  auto refuse = New429(logger::WarnCtxFunc, kTooManyLogInterval, [&] { return now; });
  // 121 s is exactly one interval after the line at 61 s: only more than that logs again.
  const std::pair<base::Duration, const char*> steps[] = {
      {0s, "/a"}, {30s, "/b"}, {61s, "/c"}, {90s, "/d"}, {121s, "/e"}, {122s, "/f"}};
  for (auto [at, path] : steps) {
    now = kT0.Add(at);
    Recorder w;
    http::Request r = Get(path);
    refuse->ServeHTTP(w, r);
    EXPECT_EQ(w.status, 429);
  }
  // The interval runs from the last line logged, not from the last refusal. /b comes 30 s after /a
  // and /d 29 s after /c, so both are silent; /f comes 61 s after /c and is logged, though only 1
  // s after the silent /e.
  EXPECT_THAT(log.Lines(), ElementsAre("WARN TOO MANY REQUESTS: \"/a\"", "WARN TOO MANY REQUESTS: \"/c\"",
                                       "WARN TOO MANY REQUESTS: \"/f\""));
}

TEST(TooManyTest, ConcurrentRefusalsLogOnce) {
  CaptureLog log;
  // With a frozen clock the first refusal sets the time of the last line to kT0 and the other 799
  // see a difference of zero. Comparing and storing that time must be one step under the mutex, or
  // two threads could both find the interval passed and log.
  auto refuse = New429(logger::WarnCtxFunc, kTooManyLogInterval, [] { return kT0; });
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        Recorder w;
        // The line break in the path comes out as \n inside the quotes, so a request path cannot
        // split a log line.
        http::Request r = Get("/x\n");
        refuse->ServeHTTP(w, r);
      }
    });
  }
  // The threads use refuse by reference, and the log is complete only once all of them have ended.
  for (auto& t : ts) t.join();
  EXPECT_THAT(log.Lines(), ElementsAre("WARN TOO MANY REQUESTS: \"/x\\n\""));
}

// ---- CORS ----

TEST(CorsTest, AllowListAndPreflight) {
  const std::vector<std::string> origins = DefaultCorsOrigins(":3003");
  EXPECT_THAT(origins, ElementsAre("http://localhost:3003", "http://127.0.0.1:3003"));
  int reached = 0;
  auto cors = NewCors([&](http::ResponseWriter& w, http::Request&) { ++reached, (void)w.Write("body"); }, origins);
  // An origin of nullptr means the request has no Origin header at all. The two flags are
  // independent: headers depends on the origin, passes on the method alone.
  struct Case {
    const char* method;
    const char* origin;
    bool headers;
    bool passes;
  };
  const Case cases[] = {
      {"GET", "http://localhost:3003", true, true},    {"GET", "http://127.0.0.1:3003", true, true},
      {"GET", "http://other.example", false, true},    {"GET", nullptr, false, true},
      {"GET", "http://localhost:3004", false, true},   {"OPTIONS", "http://localhost:3003", true, false},
      {"OPTIONS", "http://other.example", false, false}, {"OPTIONS", nullptr, false, false},
  };
  for (const Case& c : cases) {
    reached = 0;
    Recorder w;
    http::Request r = Get("/api/x", c.method);
    if (c.origin != nullptr) r.header.Set("Origin", c.origin);
    cors->ServeHTTP(w, r);
    const std::string what = std::string(c.method) + " " + (c.origin ? c.origin : "-");
    EXPECT_EQ(reached, c.passes ? 1 : 0) << what;
    EXPECT_EQ(w.status, 200) << what;
    EXPECT_EQ(w.body, c.passes ? "body" : "") << what;
    if (c.headers) {
      EXPECT_EQ(w.headers.Get("Access-Control-Allow-Origin"), c.origin) << what;
      EXPECT_EQ(w.headers.Get("Access-Control-Allow-Credentials"), "true") << what;
      EXPECT_EQ(w.headers.Get("Access-Control-Allow-Methods"), "*") << what;
      EXPECT_EQ(w.headers.Get("Access-Control-Allow-Headers"), "*") << what;
      EXPECT_EQ(w.headers.Get("Vary"), "Origin") << what;
    } else {
      // The inner handler sets no headers, so an empty set shows that the step added none.
      EXPECT_TRUE(w.headers.empty()) << what;
    }
  }
}

TEST(CorsTest, DefaultOrigins) {
  // Only the port is taken from the address; its host is dropped and both local names are
  // produced. Without a colon, or with nothing after it, there is no port and so no origin.
  EXPECT_THAT(DefaultCorsOrigins("127.0.0.1:8000"), ElementsAre("http://localhost:8000", "http://127.0.0.1:8000"));
  EXPECT_THAT(DefaultCorsOrigins(""), IsEmpty());
  EXPECT_THAT(DefaultCorsOrigins("localhost"), IsEmpty());
  EXPECT_THAT(DefaultCorsOrigins(":"), IsEmpty());
}

// ---- time limit ----

TEST(TimeoutTest, LongestPrefixSetsTheDeadlineWithItsCause) {
  std::optional<base::Context::Clock::time_point> deadline;
  std::optional<base::Error> err;
  std::optional<base::Error> cause;
  bool wait = false;
  // /api/boxes lies only under "/" and gets 59 s; /api/slow/x lies under both prefixes and the
  // longer one gives it 20 ms.
  auto step = NewCtxTimeout(
      [&](http::ResponseWriter&, http::Request& r) {
        deadline = r.Context().Deadline();
        if (wait) {
          // The bound is far above the 20 ms limit, so the context has ended when the wait
          // returns. Err() and Cause() have to be read here in the handler, because the request's
          // own context is back after ServeHTTP.
          r.Context().WaitFor(30s);
          err = r.Context().Err();
          cause = r.Context().Cause();
        }
      },
      kTimeoutCause, {{"/", 59s}, {"/api/slow", 20ms}});

  // Taken before either request, so 58 s after it separates the two limits: the 59 s deadline must
  // fall later, the 20 ms one earlier.
  const auto before = base::Context::Clock::now();
  Recorder w;
  http::Request r = Get("/api/boxes");
  step->ServeHTTP(w, r);
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GT(*deadline, before + 58s);
  EXPECT_FALSE(r.Context().Deadline().has_value());  // the request's own context is back

  wait = true;
  http::Request slow = Get("/api/slow/x");
  step->ServeHTTP(w, slow);
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LT(*deadline, before + 58s);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(base::ErrorKind::kDeadlineExceeded));
  // The error store and remote calls wrap reads as elsewhere; only the cause names the limit.
  EXPECT_EQ(err->Text(), "context deadline exceeded");
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->Text(), "WRITE TIMEOUT");

  auto none = NewCtxTimeout([&](http::ResponseWriter&, http::Request& r) { deadline = r.Context().Deadline(); },
                            kTimeoutCause, {{"/api", 1s}});
  http::Request other = Get("/debug/gc");
  // The variable still holds the slow request's deadline, so finding it empty afterwards also
  // proves that the handler ran and saw a context without one.
  none->ServeHTTP(w, other);
  EXPECT_FALSE(deadline.has_value());
}

// ---- request and response logger ----

TEST(ResponseLoggerTest, LogsBothWaysWithSecretsMasked) {
  CaptureLog log;
  auto step = NewResponseLogger(
      [](http::ResponseWriter& w, http::Request&) {
        w.WriteHeader(201);
        (void)w.Write(R"({"ok":true,"token":"eyJ.secret"})");
      },
      logger::DebugCtxFunc, [](const base::Context&) { return std::string("STORAGE: failed"); }, kLogBodyLimit,
      kLogBodyLimit, kLogExclude);
  Recorder w;
  http::Request r = Get("/api/v4/sale/create", "POST");
  r.raw_query = "office_id=5&bearer=abc.def&code=1234";
  r.body = R"({"code":"5521","shk":[1,2],"bank_account":"40817810"})";
  step->ServeHTTP(w, r);
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body, R"({"ok":true,"token":"eyJ.secret"})");  // the reply itself is untouched
  // The query is masked in both lines, and the body's ordinary members stay readable. The bodies
  // stand between backquotes, which leaves the JSON quotes unescaped.
  EXPECT_THAT(log.Lines(),
              ElementsAre("DEBUG REQUEST: /api/v4/sale/create?office_id=5&bearer=***&code=***",
                          "DEBUG RESPONSE: status=201, url=/api/v4/sale/create?office_id=5&bearer=***&code=***, "
                          "resp=`{\"ok\":true,\"token\":\"***\"}`, "
                          "req=`{\"code\":\"***\",\"shk\":[1,2],\"bank_account\":\"***\"}`, errors=`STORAGE: failed`"));
}

TEST(ResponseLoggerTest, ExcludedPathsAreNotLogged) {
  CaptureLog log;
  auto step = NewResponseLogger([](http::ResponseWriter& w, http::Request&) { (void)w.Write("x"); },
                                logger::DebugCtxFunc, nullptr, kLogBodyLimit, kLogBodyLimit, kLogExclude);
  // Exclusion goes by prefix: /api/state also covers /api/state/set-location/1, and /debug covers
  // /debug/gc.
  for (const char* path : {"/api/login/", "/api/login/code", "/debug/gc", "/api/state/set-location/1"}) {
    Recorder w;
    http::Request r = Get(path);
    step->ServeHTTP(w, r);
    EXPECT_EQ(w.body, "x");
  }
  EXPECT_THAT(log.Lines(), IsEmpty());
  // A path outside the list gives both lines through the same step, so the silence above comes
  // from the exclusion. It also shows that a null error getter is accepted when a request is
  // logged.
  Recorder w;
  http::Request r = Get("/api/boxes/get");
  step->ServeHTTP(w, r);
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(ResponseLoggerTest, BigBodyIsSentWholeAndLoggedCutOnACharacter) {
  CaptureLog log;
  // One ASCII byte, then two-byte letters: the 1 MiB limit falls inside a letter.
  std::string big = "x";
  while (big.size() < 2 * static_cast<std::size_t>(kLogBodyLimit)) big += "Ж";
  auto step = NewResponseLogger([&](http::ResponseWriter& w, http::Request&) { (void)w.Write(big); },
                                logger::DebugCtxFunc, nullptr, kLogBodyLimit, kLogBodyLimit, kLogExclude);
  Recorder w;
  http::Request r = Get("/api/big");
  step->ServeHTTP(w, r);
  EXPECT_EQ(w.body, big);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::size_t from = lines[1].find("resp=`") + 6;
  const std::size_t to = lines[1].find("`, req=");
  ASSERT_NE(to, std::string::npos);
  // The letters start at odd offsets, so the one at offset 1048575 would need the byte just past
  // the limit of 1048576. It is dropped whole, which leaves 1 + 2 * 524287 = 1048575 bytes.
  EXPECT_EQ(to - from, static_cast<std::size_t>(kLogBodyLimit) - 1);
  EXPECT_EQ(lines[1].substr(from, to - from), big.substr(0, kLogBodyLimit - 1));
}

// ---- writers and texts ----

TEST(TrimBadRuneTest, Table) {
  struct Case {
    std::string_view in;
    std::int64_t n;
    std::string_view out;
  };
  // The Cyrillic letters take two bytes each, so a limit of 3 cuts the second one. A limit beyond
  // the text keeps all of it and a negative one keeps nothing.
  const Case cases[] = {
      {"АБ", 3, "А"},
      {"АБ", 0, ""},
      {"АБ", 4, "АБ"},
      {"АБ", 100, "АБ"},
      {"abc", 2, "ab"},
      {"abc", -1, ""},
      {"ab\xff", 3, "ab"},
      {"a\xef\xbf\xbd", 4, "a"},       // a replacement character at the end goes too
      {"a€b", 3, "a"},                 // three-byte character cut after two bytes
      {"a😀", 5, "a😀"},
      {"a😀", 4, "a"},
      {"a\xc0\xaf", 3, "a"},           // overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBadRune(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(LimitWriterTest, CopiesUpToTheLimit) {
  std::string buf;
  // The limit falls by the bytes kept, not by those offered: 5 - 2 = 3, then the four bytes of the
  // two letters are cut to one whole letter, 3 - 2 = 1. That spare byte still takes "c", after
  // which every write keeps 0.
  LimitWriter_t lw{buf, 5};
  EXPECT_EQ(lw.Write("ab"), 2);
  EXPECT_EQ(lw.Write("ЖЖ"), 2);  // only one letter fits in the 3 bytes left
  EXPECT_EQ(lw.Write("c"), 1);
  EXPECT_EQ(lw.Write("d"), 0);
  EXPECT_EQ(buf, "abЖc");
  EXPECT_EQ(lw.Limit, 0);
}

TEST(ResponseWriterTest, RecordsTheStatusSent) {
  Recorder inner;
  ResponseWriter_t w(inner);
  EXPECT_EQ(w.status_code(), 200);
  w.WriteHeader(418);
  w.WriteHeader(500);  // the first one went out
  EXPECT_EQ(w.status_code(), 418);
  EXPECT_EQ(inner.status, 418);
  EXPECT_TRUE(w.Flush().has_value());
  auto h = w.Hijack();
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().Text(), "not a http.Hijacker");
}

TEST(RedactTest, QueryKeys) {
  // Keys are compared after percent-decoding but written back as they came, so b%65arer is masked
  // as bearer. Unlike JSON names they match by exact case. A key without "=" has no value to mask,
  // an empty value is masked too, and the value runs from the first "=" to the next "&", as in
  // bearer=a=b.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/api/x", "/api/x"},
      {"/api/x?", "/api/x?"},
      {"/api/x?a=1&b=2", "/api/x?a=1&b=2"},
      {"/api/x?bearer=t1&xauth=t2&office_sign=t3&basic=t4&code=5", "/api/x?bearer=***&xauth=***&office_sign=***&basic=***&code=***"},
      {"/api/x?b%65arer=t&codes=1&Code=2", "/api/x?b%65arer=***&codes=1&Code=2"},
      {"/api/x?code&code=&x=1&&bearer=a=b", "/api/x?code&code=***&x=1&&bearer=***"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(RedactURI(in), out) << in;
}

TEST(RedactTest, JsonMembers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"code":"1234"})", R"({"code":"***"})"},
      {R"({"code" : 1234 , "x":1})", R"({"code" : "***" , "x":1})"},
      {R"({"codes":["1","2"],"shk":"code"})", R"({"codes":"***","shk":"code"})"},
      {R"({"return_qr":{"a":{"b":"}"}},"n":null})", R"({"return_qr":"***","n":null})"},
      {R"([{"access_token":"a"},{"token":"b","password":"c"}])", R"([{"access_token":"***"},{"token":"***","password":"***"}])"},
      {R"({"bankAccount":"1","bank_account":"2","BANKACCOUNT":"3"})", R"({"bankAccount":"***","bank_account":"***","BANKACCOUNT":"***"})"},
      {R"({"\u0063ode":"1","to\u212Aen":"2","CoDe":"3"})", R"({"\u0063ode":"***","to\u212Aen":"***","CoDe":"***"})"},
      {R"({"note":"say \"code\": 1","code":true})", R"({"note":"say \"code\": 1","code":"***"})"},
      {R"({"codex":"1","xcode":"2"})", R"({"codex":"1","xcode":"2"})"},
      {R"({"a":1,"code":"12)", R"({"a":1,"code":"***")"},  // cut by the length limit
      {R"({"code":)", R"({"code":)"},
      {"not json at all", "not json at all"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(RedactJson(in), out) << in;
}

TEST(RedactTest, SecretHeaders) {
  for (const char* h : {"Authorization", "authorization", "X-Auth", "X-OFFICE-SIGN", "Cookie"}) {
    EXPECT_TRUE(IsSecretHeader(h)) << h;
  }
  // The whole name has to match: a longer name that merely begins with or contains a secret one
  // does not count.
  for (const char* h : {"Content-Type", "X-Auth2", "Set-Cookie2", ""}) EXPECT_FALSE(IsSecretHeader(h)) << h;
}

}  // namespace
}  // namespace pacemeter
