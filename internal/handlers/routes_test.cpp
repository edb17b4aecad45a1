/*
 * Checks the route table as data and then over a real connection. One test compares the rows from
 * Routes() with a written-out list and asks the router which row takes each path; the other sends
 * raw HTTP requests to a running test server and looks at status and body. Both share a fixture
 * that builds a frame from a minimal configuration, registers the table on a router and serves
 * that router. The steps depend on each other: configuration, frame, routes, server, with the
 * server stopped first at the end.
 */
#include "internal/handlers/routes.h"

#include <gtest/gtest.h>

#include "internal/frame/frame.h"
#include "internal/frame/testing.h"
#include "internal/shards/shards.h"
#include "lib/http/testing.h"
#include "lib/pacemeter/storage.h"

namespace handlers {
namespace {

using http::testing::BodyOf;
using http::testing::Exchange;
using http::testing::StatusOf;

// GoogleTest makes a new fixture object for each test, so the frame, router and server are built
// afresh and no registration carries over from one test to the next.
class RouteTable : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from SetUp at once, and GoogleTest then skips the test body but
  // still calls TearDown.
  void SetUp() override {
    frame::testing::MinimalConfig(cfg_);
    auto h = frame::New(cfg_, pages_, shrd_);
    ASSERT_TRUE(h.has_value()) << h.error().Text();
    // The frame moves out of the local result into the fixture because the routes are bound to it
    // and are used after SetUp returns. Left in `h`, it would be destroyed at the closing brace.
    // Moving the pointer does not change the address of the frame itself.
    h_ = std::move(*h);
    // The router holds the table's rows alone here, without the metrics page that start-up puts
    // first, so a match found in the tests can only come from this table.
    SetupRoutes(router_, *h_);
    server_ = std::make_unique<http::testing::TestServer>(http::ServerOptions{.handler = router_.AsHandler()});
    ASSERT_TRUE(server_->ok());
  }
  // Stops the server while the router and the frame it serves from still exist. If SetUp failed
  // before creating it, the pointer is null and reset does nothing.
  void TearDown() override { server_.reset(); }
  // Writes the request by hand, so the target goes out exactly as given and must already be a
  // valid request target. HTTP/1.1 requires the Host header, "Connection: close" asks the server
  // to end the connection after this one reply, and the empty line ends the headers. No body can
  // be sent. The result is the whole reply, which StatusOf and BodyOf take apart.
  std::string Send(const std::string& method, const std::string& target) {
    return Exchange(server_->port(), method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }

  // The order of the fields matters: they are destroyed from last to first, so the router goes
  // before the frame bound to its routes, and the frame before the configuration, pages and shards
  // it was built from.
  config::Config_t cfg_;
  pacemeter::Storage_t pages_{pacemeter::kPageLimit, pacemeter::kMedianTtl, pacemeter::kMedianLimit};
  shards::Shards_t shrd_{std::make_shared<shards::NoReadShards_t>()};
  std::unique_ptr<frame::Frame_t> h_;
  http::Router router_;
  std::unique_ptr<http::testing::TestServer> server_;
};

// The rows built so far, in the table's order; each later area adds its rows here as well.
TEST_F(RouteTable, RegistersTheRowsInOrder) {
  // Pairs of pattern and prefix flag. Position is part of the expectation because the first match
  // wins: "/api/tickets/v1/external/tickets/create-score" has to stand before the prefix
  // "/api/tickets", which would otherwise take its path. A new route needs its row here at the
  // same place as in the table.
  const std::vector<std::pair<std::string, bool>> want = {
      {"/debug/kube/readiness", false},
      {"/debug/pprof/", true},
      {"/debug/size", false},
      {"/debug/info", false},
      {"/debug/gc", false},
      {"/debug/showfile", false},
      {"/debug/download", false},
      {"/debug/tailfile", false},
      {"/debug/often", false},
      {"/debug/sql_often", false},
      {"/debug/v2/often", false},
      {"/debug/show_franchise", false},
      {"/debug/show_brand", false},
      {"/debug/show_offices", false},
      {"/debug/tokens", false},
      {"/debug/encode_shk", false},
      {"/test/timeout", false},
      {"/test/user_code", false},
      {"/api/version", false},
      {"/api/login/local", false},
      {"/api/login/put_code", false},
      {"/api/login/put_token", false},
      {"/api/login/check_code", false},
      {"/api/login/request_code", false},
      {"/api/login/connect_token", false},
      {"/api/v1/office/check", false},
      {"/api/v1/office/activate", false},
      {"/api/v1/office/deactivate", false},
      {"/api/boxes/accepted", false},
      {"/api/boxes/accept", false},
      {"/api/boxes/finish-acceptance", false},
      {"/api/boxes/create", false},
      {"/api/boxes/get/{box_id}", false},
      {"/api/boxes/get", false},
      {"/api/boxes/close/{box_id}", false},
      {"/api/boxes/close-all", false},
      {"/api/boxes/delete", false},
      {"/api/boxes/generate", false},
      {"/api/boxes/finish-unpacking", false},
      {"/api/boxes/finish-unpacking-all", false},
      {"/api/boxes/set-score", false},
      {"/api/boxes/get-carton", false},
      {"/api/boxes/get_shk", false},
      {"/api/defect-reasons", false},
      {"/api/substitution-reasons", false},
      {"/api/user/rate", false},
      {"/api/user/search_by_args", false},
      {"/api/user/search/{search:.+}", false},
      {"/api/user/search/", false},
      {"/api/user/search", false},
      {"/api/users/antifraud", false},
      {"/api/users/search", false},
      {"/api/users/search_new", false},
      {"/api/users/get", false},
      {"/api/users/in-office/get", false},
      {"/api/users/in-office/drop", false},
      {"/api/courier-delivery/tasks", false},
      {"/api/courier-delivery/tasks-by-uid", false},
      {"/api/courier-delivery/task-details", false},
      {"/api/courier-delivery/active-couriers", false},
      {"/api/courier-delivery/courier-items", false},
      {"/api/courier-delivery/accept-item", false},
      {"/api/courier-delivery/accept-courier-item", false},
      {"/api/courier-delivery/v2/tasks", false},
      {"/api/courier-delivery/v2/task-details", false},
      {"/api/courier-delivery/task-status", false},
      {"/api/courier-delivery/item-status", false},
      {"/api/history/shk", false},
      {"/api/history/by-shk", false},
      {"/api/items/return", false},
      {"/api/items/search", false},
      {"/api/items/inTransferBoxes", false},
      {"/api/items/inTransferBox", false},
      {"/api/items/createActByShk", false},
      {"/api/items/for-util", false},
      {"/api/items/utilize", false},
      {"/api/items/put-shks", false},
      {"/api/items/courier_events", false},
      {"/api/items/content", false},
      {"/api/items/get-all-shk", false},
      {"/api/items/get-all-docs", false},
      {"/api/pwa/put-shk", false},
      {"/api/pwa/finish-unpacking", false},
      {"/api/pwa/accept-boxes", false},
      {"/api/motivation/balance", false},
      {"/api/motivation/register", false},
      {"/api/motivation/v2/register", false},
      {"/api/motivation/v3/register", false},
      {"/api/motivation/request-money-transfer", false},
      {"/api/motivation/salary", false},
      {"/api/motivation/v2/salary", false},
      {"/api/motivation/salesData", false},
      {"/api/motivation/withdrawal-requests", false},
      {"/api/motivation/withdrawal-requests/details", false},
      {"/api/motivation/withdrawal-requests/sbp/banks", false},
      {"/api/motivation/saldo", false},
      {"/api/motivation/enforcement-orders", false},
      {"/api/motivation/courier/register", false},
      {"/api/notification/get", false},
      {"/api/notification/message", false},
      {"/api/notification/message/{msg_id}", false},
      {"/api/notification/message/{msg_id}/view", false},
      {"/api/notification/instructions", false},
      {"/api/notification/personal/get", false},
      {"/api/notification/personal/read", false},
      {"/api/office", false},
      {"/api/office/info", false},
      {"/api/office/by-shk", false},
      {"/api/office/staff-info", false},
      {"/api/office/review", false},
      {"/api/office/point-rating", false},
      {"/api/places/getplaces", false},
      {"/api/places/getqxcells", false},
      {"/api/report/shk", false},
      {"/api/report/shk-franchise", false},
      {"/api/report/box", false},
      {"/api/report/courier", false},
      {"/api/report/shortcuts", false},
      {"/api/report/delivery_shortcuts", false},
      {"/api/return/goods", false},
      {"/api/return/create", false},
      {"/api/return/v2/goods", false},
      {"/api/return/v3/goods", false},
      {"/api/return/v2/claims", false},
      {"/api/return/v2/create", false},
      {"/api/return/goods_by_qr", false},
      {"/api/return/v2/goods_by_qr", false},
      {"/api/sale/v2/get", false},
      {"/api/sale/v4/create", false},
      {"/api/sale/validate-code", false},
      {"/api/sale/bags", false},
      {"/api/v2/sale/bags", false},
      {"/api/shk/decode", false},
      {"/api/shk/shkId", false},
      {"/api/shk/get-dressings-by-user", false},
      {"/api/shkreport", false},
      {"/api/shkreport/shkInfo", false},
      {"/api/shkreport/returnInfo", false},
      {"/api/shkreport/shippingInfo", false},
      {"/api/shkreport/shkHistory", false},
      {"/api/shkreport/tracker", false},
      {"/api/state", false},
      {"/api/storage/move", false},
      {"/api/storage/in-box/{box_id}", false},
      {"/api/storage/move-to-box", false},
      {"/api/storage/v2/move-to-box", false},
      {"/api/storage/carton-to-box", false},
      {"/api/storage/report-lost", false},
      {"/api/storage/delete-doc", false},
      {"/api/storage/on-place", false},
      {"/api/storage/find", false},
      {"/api/storage/v2/put-defect-shks", false},
      {"/api/storage/move-cell-to-place", false},
      {"/api/storage/move-shk-to-place", false},
      {"/api/storage/move-cell-to-cell", false},
      {"/api/wavebreaker/put", false},
      {"/api/v2/wavebreaker/put", false},
      {"/api/wavebreaker/state", false},
      {"/api/v2/wavebreaker/state", false},
      {"/api/wavebreaker/print-data", false},
      {"/api/wavebreaker/print-data-courier", false},
      {"/api/v2/acceptance/ttn_with_shk", false},
      {"/api/v2/acceptance/ttn_check", false},
      {"/api/communications/themes", false},
      {"/api/communications/get", false},
      {"/api/communications/v2/get", false},
      {"/api/communications/create", false},
      {"/api/reorder/create", false},
      {"/api/qr/get_qr", false},
      {"/api/point_rating/api/v1/feedbacks/employee", false},
      {"/api/tickets/v1/external/tickets/create-score", false},
      {"/api/lost_shk", true},
      {"/api/motivator", true},
      {"/api/courier_delivery", true},
      {"/api/manager_hiring", true},
      {"/api/tickets", true},
      {"/api/point_rating", true},
      {"/api/update/check", false},
      {"/api/update/release-notes", false},
      {"/api/update/start", false},
      {"/api/update/reset-build", false},
  };
  std::vector<std::pair<std::string, bool>> got;
  // Copies each pattern into an owned string, giving both lists the same type so that they can be
  // compared and printed.
  for (const Route_t& r : Routes()) got.emplace_back(std::string(r.pattern), r.prefix);
  // A missing, extra, swapped or wrongly flagged row fails here. The check is not fatal, so the
  // router is still asked about the expected rows below.
  EXPECT_EQ(got, want);
  for (const auto& [pattern, prefix] : want) {
    // A prefix row is asked with one more character, "/debug/pprof/" as "/debug/pprof/x", which an
    // exact route of that pattern would not match. Other patterns serve as their own path: in
    // "/api/boxes/get/{box_id}" the text "{box_id}" simply stands as the value of the placeholder.
    const std::string* found = router_.Match("GET", prefix ? pattern + "x" : pattern);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << pattern;
    // Getting the same pattern back shows that the row is registered and that no earlier row takes
    // its path.
    EXPECT_EQ(*found, pattern);
  }
}

TEST_F(RouteTable, ReadinessAndProcessPages) {
  struct Case {
    std::string method, target;
    int status;
    std::string body_has;  // empty: the body is empty
  };
  // POST on the readiness route gives the same answer as GET because routes do not restrict the
  // method. The 404 cases have two sources: "heap" reaches the process pages through the prefix
  // and is refused there, while the last two match no row, since an exact route does not accept an
  // added slash and the prefix "/debug/pprof/" needs its own.
  for (const Case& c : std::vector<Case>{
           {"GET", "/debug/kube/readiness", 200, ""},
           {"POST", "/debug/kube/readiness", 200, ""},
           {"GET", "/debug/pprof/", 200, "<a href=\"cmdline\">"},
           {"GET", "/debug/pprof/cmdline", 200, "handlers_test"},  // the test binary's own name
           {"GET", "/debug/pprof/status", 200, "Threads:"},
           {"GET", "/debug/pprof/heap", 404, "Unknown profile"},
           {"GET", "/debug/kube/readiness/", 404, "404 page not found"},
           {"GET", "/debug/pprof", 404, "404 page not found"},
       }) {
    std::string reply = Send(c.method, c.target);
    EXPECT_EQ(StatusOf(reply), c.status) << c.target;
    // The empty case needs its own comparison: searching for an empty string succeeds at position
    // 0 in any body, so the check below would pass whatever came back.
    if (c.body_has.empty()) {
      EXPECT_EQ(BodyOf(reply), "") << c.target;
    } else {
      // Looks for a fragment because the full text depends on the process and the machine. The
      // search goes by length, so the NUL separators in the command line do not cut it short.
      EXPECT_NE(BodyOf(reply).find(c.body_has), std::string::npos) << c.target << "\n" << BodyOf(reply);
    }
  }
}

}  // namespace
}  // namespace handlers
