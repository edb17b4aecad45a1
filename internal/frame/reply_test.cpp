/*
 * Checks the classification of error texts and the exact bytes of the replies built from them.
 * Requests and writers come from httptest, so a test calls the reply function directly and then
 * compares status, content type and body. The bodies are compared as whole strings, which also
 * fixes the order of the JSON members and the final line end.
 */
#include "internal/frame/reply.h"

#include <gtest/gtest.h>

#include "lib/http/httptest.h"
#include "lib/log/request.h"

namespace frame {
namespace {

using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

TEST(WhatTag, ClassesIgnoreCaseAndTheNamedGroupWins) {
  struct Case {
    std::string text;
    std::string tag;
  };
  // The default is "def" and not an empty string, so that falling into no class can be told from a
  // group without a name.
  const Case cases[] = {
      {"failed to connect to `host=10.0.0.1 user=x`: dial error", "ERR_DB"},
      {"FATAL: remaining connection slots are reserved for roles", "ERR_DB"},
      {"DATABASE IS LOCKED", "ERR_DB"},
      {"Get \"https://svc.example/x\": EOF", "ERR_API"},
      {"post http://svc: timeout", "ERR_API"},
      {"box already closed", "def"},
      {"", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhatTag(c.text, "def"), c.tag) << c.text;
}

TEST(WriteError, AnswersTheErrorObjectWithStatus200AndTheClassText) {
  struct Case {
    std::string text;
    std::int64_t code;
    std::string body;
  };
  // In the first three rows the message is the class text while debug keeps the passed text,
  // letter case included. The last two fall into no class, so both members are equal. The code
  // goes into the object unchanged, negative values too, and does not affect the status.
  const Case cases[] = {
      {"failed to connect to host=db", 400,
       R"({"error":{"code":400,"message":"Ошибка при взаимодействии с базой данных","debug":"failed to connect to host=db","ref":""}})"},
      {"Database Is Locked", 400,
       R"({"error":{"code":400,"message":"Ошибка при взаимодействии с базой данных","debug":"Database Is Locked","ref":""}})"},
      {"call https://a.b/c failed", 502,
       R"({"error":{"code":502,"message":"Ошибка при взаимодействии с сервисом","debug":"call https://a.b/c failed","ref":""}})"},
      {"no <b>box</b> & no cell", 403,
       R"({"error":{"code":403,"message":"no \u003cb\u003ebox\u003c/b\u003e \u0026 no cell","debug":"no \u003cb\u003ebox\u003c/b\u003e \u0026 no cell","ref":""}})"},
      {"refused", -200, R"({"error":{"code":-200,"message":"refused","debug":"refused","ref":""}})"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w;
    auto r = NewRequest("GET", "/api/x");
    WriteError(w, r, c.text, c.code);
    EXPECT_EQ(w.Status(), 200) << c.text;
    EXPECT_EQ(w.header.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, c.body + "\n");
  }
}

TEST(WriteError, Codes401And407ArePlainTextWithThatStatus) {
  for (int code : {401, 407}) {
    ResponseRecorder w;
    auto r = NewRequest("GET", "/api/x");
    // The text belongs to the database class, so the body shows that the class text also replaces
    // the error text in plain replies.
    WriteError(w, r, "failed to connect to x", code);
    EXPECT_EQ(w.Status(), code);
    EXPECT_EQ(w.header.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.body, "Ошибка при взаимодействии с базой данных\n");
  }
}

TEST(WriteError, RefIsTheNameOfTheRequestsLog) {
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/x");
  // The log travels in the request's context; the requests of the tests above carry none, hence
  // their empty ref.
  r.SetContext(logger::SetLogContext(r.Context(), logger::NewLogContext("req-42", 10)));
  WriteError(w, r, "bad", 400);
  // The line end is a separate literal because a raw string would keep the backslash and the
  // letter as two characters.
  EXPECT_EQ(w.body, R"({"error":{"code":400,"message":"bad","debug":"bad","ref":"req-42"}})"
                    "\n");
}

struct Reply_t {
  std::string name;
  std::optional<std::vector<int>> ids;
  ULVO_RECORD(Reply_t, ULVO_FIELD(name, "name"), ULVO_FIELD(ids, "ids"));
};

TEST(WriteJson, WritesTheValueEscapedWithALineEnd) {
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/x");
  WriteJson(w, r, Reply_t{"a<b>&c", std::nullopt});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body, R"({"name":"a\u003cb\u003e\u0026c","ids":null})"
                    "\n");
}

TEST(WriteJson, AValueThatCannotBeEncodedLeavesTheBodyEmpty) {
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/x");
  // RawJson holds broken JSON, so ToJson returns an error and WriteJsonText sends the status
  // without a body.
  WriteJson(w, r, base::RawJson{"{not json"});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body, "");
}

}  // namespace
}  // namespace frame
