#pragma once
// The frame's own pages: version, statistics, files, proxies.
#include "internal/frame/diagnostics.h"
#include "internal/frame/handler.h"
#include "internal/remote/remote.h"

namespace frame {

// ---- Prefix proxies (proxy.cpp) ----

// Relays the request under `prefix` to `service`: method, rest of the path, query, body and
// headers out; status, headers and body back. A rest that could leave the service's own tree
// is answered 404 without a call.
void DoProxy(Frame_t& h, http::ResponseWriter& w, const http::Request& r, std::string_view prefix,
             const std::vector<std::function<void(remote::Options_t&)>>& options, const remote::Config_t& service);
void LostShkApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void MotivatorApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void CourierDeliveryApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ManagerHiringApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void TicketsApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void PointRatingApi(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// ---- Diagnostics (diagnostics.cpp, diagnostics_size.cpp) ----

void ShowVersion(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowOften(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowOftenV2(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowSize(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowInfo(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowGC(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowFranchiseOffices(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowBrandOffices(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void ShowOffices(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
// The page statistics in table order, for the metrics page and the offline metrics job.
SeviceMetrics_t GetMetrics(Frame_t& h, const base::Time& now, std::string_view service, std::int64_t office_id);
// ---- Files, tokens and tests (files.cpp, test_pages.cpp) ----

void ShowFile(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void DownloadFile(Frame_t& h, http::ResponseWriter& w, const http::Request& r);
void TailFile(Frame_t& h, http::ResponseWriter& w, const http::Request& r);

}  // namespace frame
