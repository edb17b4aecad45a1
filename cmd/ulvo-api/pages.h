#pragma once
// The page a request counts under in the HTTP page statistics. Paths that carry ids or search
// texts after a known prefix count as the one page of that prefix, so the store holds pages,
// not every box and message id; other paths the router serves count under their path, and the
// rest under one page for all of them.
//
// Pure functions over a router that is read-only once serving starts: safe from any thread.
#include <array>
#include <string_view>

#include "lib/http/http.h"
#include "lib/http/router.h"
#include "lib/pacemeter/storage.h"

namespace ulvo_api {

// The prefixes that name a page, in the order in which they are tried at one position of the
// path ("/api/user/search/" before "/api/user/"). Matched without regard to case.
inline constexpr std::array<std::string_view, 15> PagePrefixes = {
    "/api/boxes/get/",          "/api/boxes/close/",     "/api/clients/",
    "/api/user/search/",        "/api/user/",            "/api/items/client/",
    "/api/items/user/",         "/api/notification/message/", "/api/state/set-location/",
    "/api/storage/in-box/",     "/api/lost_shk",         "/api/goodstock",
    "/api/motivator",           "/api/courier_delivery", "/api/manager_hiring",
};

// The page of paths that no prefix names and no route serves.
inline constexpr std::string_view kNotFoundPage = "/not_found";

// {entry "", name}: the leftmost prefix match in the path, spelled as the path spells it;
// else the path when `router` has a route for the request; else kNotFoundPage.
pacemeter::Page_t GetPageName(const http::Router& router, const http::Request& r);

}  // namespace ulvo_api
