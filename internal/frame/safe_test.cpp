/*
 * Checks what becomes of an exception thrown by a handler or a job. The handler tests wrap a
 * lambda with Safe and inspect the recorded reply and the captured log; the job test looks at the
 * returned status.
 */
#include "internal/frame/safe.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/http/httptest.h"
#include "lib/log/testing.h"

namespace frame {
namespace {

using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

TEST(Safe, AnEscapingExceptionBecomes500WithEmptyBodyAndIsLogged) {
  logger::testing::CaptureLog log;
  auto h = Safe([](http::ResponseWriter& w, http::Request&) {
    // A header that is set but not yet sent does not count as written, so the 500 is still
    // possible.
    w.Headers().Set("Content-Type", "application/json");
    throw std::runtime_error("json parse error at byte 3");
  });
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/x");
  h(w, r);
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.body, "");
  EXPECT_FALSE(w.aborted);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR PANIC: json parse error at byte 3"});
}

TEST(Safe, APartReplyAlreadyWrittenCutsTheConnection) {
  logger::testing::CaptureLog log;
  auto h = Safe([](http::ResponseWriter& w, http::Request&) {
    (void)w.Write("[1,2,");
    throw std::bad_alloc();
  });
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/x");
  h(w, r);
  EXPECT_TRUE(w.aborted);
  ASSERT_EQ(log.Lines().size(), 1u);
  // The text of bad_alloc depends on the standard library, so the comparison stops after the
  // prefix.
  EXPECT_EQ(log.Lines()[0].rfind("ERROR PANIC: ", 0), 0u);
}

TEST(Safe, AHandlerThatReturnsIsUntouched) {
  auto h = Safe([](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); });
  ResponseRecorder w;
  auto r = NewRequest("GET", "/api/x");
  h(w, r);
  EXPECT_EQ(w.Status(), 204);
}

TEST(SafeJob, AnExceptionIsTheJobsError) {
  auto st = SafeJob([]() -> base::Status { throw std::runtime_error("boom"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "PANIC: boom");
  // An int is not a std::exception and takes the second catch of PanicText.
  EXPECT_FALSE(SafeJob([] { throw 7; }).has_value());
  EXPECT_TRUE(SafeJob([] {}).has_value());
  // An error the job returns itself passes through without the "PANIC: " prefix.
  EXPECT_EQ(SafeJob([]() -> base::Status { return base::Fail("own"); }).error().Text(), "own");
}

}  // namespace
}  // namespace frame
