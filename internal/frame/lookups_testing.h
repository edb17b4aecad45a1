#pragma once
// Test aids for the cached lookups of the frame called directly (with
// fake_services_testing.h's FakeServices): a caller's context, a user of an office, an answer
// of the fake held back until the test lets it go, and the courier service's paths. Include
// only from *_test.cpp files.
#include <atomic>
#include <cstdint>
#include <future>
#include <string>

#include "internal/fakeremote/fakeremote.h"
#include "internal/frame/testing.h"
#include "internal/models/staff.h"

namespace frame::lookups_testing {

// The courier service's key and the office task lists it answers.
inline constexpr const char* kCourierService = "COURIERDELIVERY";
inline constexpr const char* kCourierTasks = "/api/v1/delivery/tasks-by-office";
inline constexpr const char* kCourierLite = "/api/v1/delivery/tasks-by-office-lite";

// A request context of a signed-in staff member (bearer "raw-bearer").
inline base::Context Caller() { return frame::testing::WithTokens({frame::testing::Bearer("bearer", R"({"id":5})")}); }

// A user of office `id`; nothing else is set.
inline models::WebUser_t Office(std::int64_t id) {
  models::WebUser_t u;
  u.OfficeId_ = {id, true};
  return u;
}

// An answer held back until Open, counting the calls that reached it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> calls{0};

  fakeremote::Answer_t Answer(std::string body) {
    fakeremote::Answer_t a;
    a.Handler = [this, body](http::ResponseWriter& w, const fakeremote::Call_t&) {
      ++calls;
      opened.wait();
      w.Headers().Set("Content-Type", "application/json");
      w.WriteHeader(200);
      (void)w.Write(body);
    };
    return a;
  }
  void Open() { open.set_value(); }
};

}  // namespace frame::lookups_testing
