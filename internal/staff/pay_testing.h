#pragma once
// Test aid of the staff service handlers (pay, notices, support): the fake services with a
// signed-in staff member of a known office, a call as that member, and the error object of a
// WriteError reply. Include only from *_test.cpp files.
#include <gtest/gtest.h>

#include <string>

#include "internal/frame/caches.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/reply.h"
#include "lib/http/httptest.h"

namespace staff::pay_testing {

inline constexpr std::int64_t kStaffOffice = 2815;
inline constexpr const char* kStaffOfficeShk = "OFFC0002815123";

struct Staff : frame::testing::FakeServices {
  using Page = frame::Handler_t;

  Staff() {
    models::Office o;
    o.OfficeId = {kStaffOffice, true};
    o.TypePoint = {1, true};
    o.Country = {"ru", true};
    h->caches->office_shk_cache->Create(
        base::Time::Now(), kStaffOfficeShk, [&](models::Office& v) { v = o; }, [](models::Office&) {});
    h->auth_gb = token;
  }

  // A call as the staff member whose token carries `claims`, with the office token of the
  // known office; `vars` are the route variables the router would have found.
  http::httptest::ResponseRecorder Call(Page page, const std::string& method, const std::string& target,
                                        const std::string& body = {}, const http::Vars& vars = {}) {
    http::httptest::ResponseRecorder w;
    auto r = http::httptest::NewRequest(method, target, body);
    r.vars = vars;
    r.SetContext(frame::testing::WithTokens(
        {frame::testing::Bearer("bearer", claims),
         frame::testing::Bearer("office_sign", std::string(R"({"office_shk":")") + kStaffOfficeShk + "\"}")}));
    page(*h, w, r);
    return w;
  }
  http::httptest::ResponseRecorder Get(Page page, const std::string& target, const http::Vars& vars = {}) {
    return Call(page, "GET", target, {}, vars);
  }
  // The same call by a caller identified only through "X-Auth": nothing to forward as bearer.
  http::httptest::ResponseRecorder GetWithoutBearer(Page page, const std::string& target) {
    http::httptest::ResponseRecorder w;
    auto r = http::httptest::NewRequest("GET", target);
    r.SetContext(frame::testing::WithTokens({frame::testing::Bearer("X-Auth", claims)}));
    page(*h, w, r);
    return w;
  }

  std::string claims = R"({"id":"12","sub":"+79990001122"})";
};

// The error object of a WriteError reply; code 0 when the body is none.
inline frame::Error_t ErrorOf(const std::string& body) {
  frame::ErrorModel_t e;
  if (!base::FromJson(body, e)) return {};
  return e.Error;
}

}  // namespace staff::pay_testing
