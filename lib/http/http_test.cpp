/*
 * Checks the HTTP types, the router and the escaping functions without a network: requests are
 * built in memory and handlers write into a ResponseRecorder, whose code, body and aborted flag
 * are then compared. The parsing, target and router tests run tables of cases, with the input
 * printed on failure. The file test is the one that touches the disk, with a file in the temporary
 * directory that it removes at its end.
 */
#include "lib/http/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/http/httptest.h"
#include "lib/http/router.h"

namespace http {
namespace {

TEST(Header, NamesIgnoreCaseAndKeepEveryValue) {
  Header h;
  h.Add("x-auth", "a");
  h.Add("X-AUTH", "b");
  h.Add("Content-Type", "text/plain");
  EXPECT_EQ(h.Get("X-Auth"), "a");
  EXPECT_EQ(h.Values("x-auth"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.Fields()[0].first, "X-Auth");  // stored in canonical form
  // Two values are present here, so this also proves that Set removes the second one.
  h.Set("X-Auth", "c");
  EXPECT_EQ(h.Values("X-Auth"), (std::vector<std::string>{"c"}));
  h.Del("content-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.Get("Missing"), "");
}

TEST(ParseQuery, GoRules) {
  struct Case {
    std::string raw;
    // The pairs expected to survive, also when `error` is true: a bad pair is dropped without
    // losing its neighbours.
    std::map<std::string, std::vector<std::string>, std::less<>> want;
    bool error;
  };
  std::vector<Case> cases = {
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, false},
      {"x=a+b%20c&y=", {{"x", {"a b c"}}, {"y", {""}}}, false},
      {"flag&&z=%41", {{"flag", {""}}, {"z", {"A"}}}, false},
      {"bad=%zz&ok=1", {{"ok", {"1"}}}, true},
      {"a=1;b=2&c=3", {{"c", {"3"}}}, true},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    auto [values, err] = ParseQuery(c.raw);
    using Map = std::map<std::string, std::vector<std::string>, std::less<>>;
    EXPECT_EQ(static_cast<const Map&>(values), c.want) << c.raw;
    EXPECT_EQ(err.has_value(), c.error) << c.raw;
  }
  Request r;
  // Assigned before the first Query call, which parses the text and keeps the result for the
  // second.
  r.raw_query = "bearer=t1&bearer=t2";
  EXPECT_EQ(r.Query().Get("bearer"), "t1");
  EXPECT_EQ(r.Query().Get("none"), "");
}

TEST(Escape, RoundTripsAndEncodesOneSegment) {
  // "&" and "=" inside a value must be encoded, or they would be read as the start of another
  // pair.
  EXPECT_EQ(QueryEscape("2024-01-01&employee_id=5"), "2024-01-01%26employee_id%3D5");
  EXPECT_EQ(QueryEscape("a b/c"), "a+b%2Fc");
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(PathEscape("0x1F"), "0x1F");
  // The same input differs only in "+": it stays in a path and becomes a blank in a query.
  EXPECT_EQ(*PathUnescape("a%20b+c"), "a b+c");
  EXPECT_EQ(*QueryUnescape("a%20b+c"), "a b c");
  // One digit is missing here, while the next case has both places filled but "g" is no hex digit.
  EXPECT_FALSE(PathUnescape("%4").has_value());
  EXPECT_FALSE(PathUnescape("%g1").has_value());
  Values v;
  // Added in reverse order, so that the sorted output shows the order comes from the map and not
  // from insertion.
  v.Add("b", "x y");
  v.Add("a", "1&2");
  EXPECT_EQ(v.Encode(), "a=1%262&b=x+y");
}

TEST(Request, Cookies) {
  Request r;
  r.header.Add("Cookie", "Authorization=Bearer%20abc; other=\"q\"");
  r.header.Add("Cookie", "Authorization=second");
  // The value is returned still percent-encoded, and the first of two cookies with this name wins.
  EXPECT_EQ(r.Cookie("Authorization"), "Bearer%20abc");
  EXPECT_EQ(r.Cookie("other"), "q");
  EXPECT_FALSE(r.Cookie("none").has_value());
  // Two from the first header line and one from the second; cookies of the same name are not
  // merged.
  EXPECT_EQ(r.Cookies().size(), 3u);
}

TEST(SetRequestTarget, DecodesThePathOnceAndKeepsTheRawForms) {
  struct Case {
    std::string target, path, raw_path, raw_query;
    bool ok;
  };
  std::vector<Case> cases = {
      {"/a%20b/c?x=1%202", "/a b/c", "/a%20b/c", "x=1%202", true},
      {"/api/%2e%2e/x", "/api/../x", "/api/%2e%2e/x", "", true},  // decoded once, not cleaned
      {"/%252e", "/%2e", "/%252e", "", true},
      {"http://host:8080/p?q", "/p", "/p", "q", true},
      {"http://host", "/", "/", "", true},
      {"*", "*", "*", "", true},
      {"/bad%zz", "", "", "", false},
      {"relative", "", "", "", false},
      {"", "", "", "", false},
  };
  for (const auto& c : cases) {
    // For a refused target the table expects the request's path and query fields to be empty.
    auto r = httptest::NewRequest("GET", c.target);
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.raw_path, c.raw_path) << c.target;
    EXPECT_EQ(r.raw_query, c.raw_query) << c.target;
    // Calls the function directly as well, since the request built above does not show whether the
    // target was accepted.
    Request other;
    EXPECT_EQ(SetRequestTarget(other, c.target).has_value(), c.ok) << c.target;
  }
}

TEST(DetectContentType, Table) {
  // Covers the skipped leading blanks and the match without case at once: the signature is stored
  // in capitals.
  EXPECT_EQ(DetectContentType("  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("{\"a\":1}"), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  // The explicit length matters: built from the bare literal, the string would end at the zero
  // byte and be empty, which counts as plain text.
  EXPECT_EQ(DetectContentType(std::string("\x00\x01", 2)), "application/octet-stream");
}

using Recorder = httptest::ResponseRecorder;

TEST(WrappedWriter, SeesStatusAndSize) {
  Recorder rec;
  WrappedWriter w(rec);
  // Nothing was written yet; 200 is the answer Status gives while no code is recorded.
  EXPECT_EQ(w.Status(), 200);
  (void)w.Write("abc");
  w.WriteHeader(404);  // too late: the body went out with 200
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Written(), 3u);
  Recorder rec2;
  WrappedWriter w2(rec2);
  w2.WriteHeader(424);
  EXPECT_EQ(w2.Status(), 424);
  EXPECT_EQ(rec2.code, 424);
}

TEST(WrappedWriter, PassesAFileOnAndTheDefaultReadsItThroughWrite) {
  auto path = std::filesystem::temp_directory_path() / ("http_default_sendfile_" + std::to_string(::getpid()));
  // Larger than the 65536-byte piece of the default SendFile, so the 199995 bytes sent below take
  // at least four reads there. The pattern repeats every 23 bytes, which does not divide the piece
  // size, so a repeated or skipped piece would show in the comparison.
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  std::ofstream(path, std::ios::binary) << content;
  // Opens a new descriptor for each call, because SendFile takes ownership and closes it.
  auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };

  httptest::ResponseRecorder rec;
  WrappedWriter w(rec);
  // Starts at 5 to show that the offset is honoured and that the size counts only the bytes sent.
  ASSERT_TRUE(w.SendFile(open(), 5, content.size() - 5));
  EXPECT_TRUE(rec.body == content.substr(5));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Written(), content.size() - 5);
  EXPECT_FALSE(rec.aborted);

  // Shorter than promised: an error, and the reply is cut rather than taken whole.
  httptest::ResponseRecorder cut;
  // After all 200000 bytes one is still owed, and the next read meets the end of the file.
  EXPECT_FALSE(cut.SendFile(open(), 0, content.size() + 1));
  EXPECT_TRUE(cut.aborted);
  std::filesystem::remove(path);
}

TEST(Chain, FirstMiddlewareIsOutermost) {
  std::string order;
  auto mw = [&](char c) {
    // `c` is captured by value because it is a parameter of `mw`, gone once the middleware is
    // returned; `order` outlives the chain and may be held by reference.
    return Middleware([&order, c](Handler next) {
      return Handler([&order, c, next](ResponseWriter& w, Request& r) {
        order.push_back(c);
        next(w, r);
      });
    });
  };
  Handler h = Chain([&](ResponseWriter&, Request&) { order.push_back('h'); }, {mw('a'), mw('b')});
  Recorder rec;
  Request r;
  h(rec, r);
  // The handler comes last, and "ab" is the order of the list passed to Chain.
  EXPECT_EQ(order, "abh");
}

const base::ContextKey<int> kKey{"test.key"};

TEST(ContextScope, PutsTheOldContextBack) {
  Request r;
  {
    // The inner block ends the scope's life, so its destructor has run before the last check.
    ContextScope scope(r, r.Context().WithValue(kKey, 7));
    ASSERT_NE(r.Context().Value(kKey), nullptr);
  }
  EXPECT_EQ(r.Context().Value(kKey), nullptr);
}

// Routes are tried against paths that nearly match: a missing segment, one too many, a slash at
// the end. Each handler writes its name, the pattern and the variables, so a case shows which
// route won and what it captured.
TEST(Router, MatchesInRegistrationOrder) {
  Router router;
  auto named = [](std::string name) {
    return [name](ResponseWriter& w, Request& r) {
      std::string vars;
      for (auto& [k, v] : r.vars) vars += k + "=" + v + ";";
      (void)w.Write(name + "|" + r.pattern + "|" + vars);
    };
  };
  ASSERT_TRUE(router.Handle("/api/boxes/get/{box_id}", named("byid")));
  ASSERT_TRUE(router.Handle("/api/boxes/get", named("get")));
  ASSERT_TRUE(router.Handle("/api/user/search/{search:.+}", named("search")));
  ASSERT_TRUE(router.Handle("/api/user/search/", named("search-slash")));
  ASSERT_TRUE(router.Handle("/api/notification/message/{msg_id}/view", named("view")));
  // Registered before the prefix that also covers this path; were the two swapped, registration
  // order would let the prefix answer.
  ASSERT_TRUE(router.Handle("/api/point_rating/api/v1/feedbacks/employee", named("exact")));
  ASSERT_TRUE(router.HandlePrefix("/api/point_rating", named("prefix")));
  ASSERT_TRUE(router.Handle("/only-post", named("post"), {"POST"}));

  struct Case {
    std::string method, path, want;
  };
  std::vector<Case> cases = {
      {"GET", "/api/boxes/get/17", "byid|/api/boxes/get/{box_id}|box_id=17;"},
      {"POST", "/api/boxes/get", "get|/api/boxes/get|"},
      {"GET", "/api/boxes/get/", "404"},
      {"GET", "/api/boxes/get/1/2", "404"},
      {"GET", "/api/user/search/a/b", "search|/api/user/search/{search:.+}|search=a/b;"},
      {"GET", "/api/user/search/", "search-slash|/api/user/search/|"},
      {"GET", "/api/user/search", "404"},
      {"GET", "/api/notification/message/5/view", "view|/api/notification/message/{msg_id}/view|msg_id=5;"},
      {"GET", "/api/point_rating/api/v1/feedbacks/employee", "exact|/api/point_rating/api/v1/feedbacks/employee|"},
      {"GET", "/api/point_rating/api/v1/x", "prefix|/api/point_rating|"},
      {"GET", "/only-post", "404"},
      {"POST", "/only-post", "post|/only-post|"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Request r;
    r.method = c.method;
    r.path = c.path;
    router.ServeHTTP(rec, r);
    EXPECT_EQ(rec.code == 404 ? "404" : rec.body, c.want) << c.method << " " << c.path;
    // Has must agree with what ServeHTTP did for the same request.
    EXPECT_EQ(router.Has(r), c.want != "404") << c.path;
  }
}

TEST(Router, RefusesBadPatterns) {
  Router router;
  Handler h = [](ResponseWriter&, Request&) {};
  // The refused patterns are, in turn, an unclosed brace, a stray closing one, a variable without
  // a name and an expression with an open group.
  EXPECT_FALSE(router.Handle("/a/{id", h));
  EXPECT_FALSE(router.Handle("/a/id}", h));
  EXPECT_FALSE(router.Handle("/a/{:x}", h));
  EXPECT_FALSE(router.Handle("/a/{x:(}", h));
  // Braces inside the expression must be paired, so the variable ends at the last "}" and not at
  // the one behind "1,3".
  EXPECT_TRUE(router.Handle("/a/{id:[0-9]{1,3}}", h));
  EXPECT_NE(router.Match("GET", "/a/123"), nullptr);
  // Four digits exceed {1,3}; the expression has to cover the whole segment, not just its first
  // three digits.
  EXPECT_EQ(router.Match("GET", "/a/1234"), nullptr);
}

}  // namespace
}  // namespace http
