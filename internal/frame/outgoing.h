#pragma once
// The outgoing side of the frame that New puts together: the allow-list in front of the
// transport and the header setter of the log shippers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/remote/remote.h"
#include "lib/base/error.h"
#include "lib/logship/shipper.h"

namespace re2 {
class RE2;
}

namespace frame {

// The allow-list in front of the outgoing transport (FilterTrips): a request passes only when
// its address, and for a relayed call also the service address in "X-Query", match one of the
// `Trips` patterns. The name of the first named group that took part in the match lists the
// methods allowed for it (a substring test: a group named "GET_POST" allows both); a match
// without such a group allows every method. A refused request fails with
// "ROUNDTRIP DENIED: <text>" and is not sent.
class RoundTrip_t final : public remote::Client {
 public:
  RoundTrip_t(std::shared_ptr<const remote::Client> roundtrip, std::shared_ptr<const re2::RE2> re);
  base::Result<remote::Response_t> Do(const base::Context& ctx, remote::Request_t& req,
                                      const remote::OnReply_t& on_reply) const override;

 private:
  std::shared_ptr<const remote::Client> roundtrip_;
  std::shared_ptr<const re2::RE2> re_;
};

// The patterns joined with "|" into one expression; the compile error when they do not compile.
base::Result<std::shared_ptr<RoundTrip_t>> NewRoundTrip(std::shared_ptr<const remote::Client> roundtrip,
                                                        const std::vector<std::string>& patterns);

// The header setter of a log shipper: the entry's configured headers, then "Authorization"
// with the service token of `auth`. A token failure costs that post (it is not sent).
class LogAuth_t final : public logship::Headers {
 public:
  LogAuth_t(std::map<std::string, std::vector<std::string>> headers, std::shared_ptr<remote::TokenGetter> auth)
      : headers_(std::move(headers)), auth_(std::move(auth)) {}
  base::Status Header(httpclient::Request& req) override;

 private:
  std::map<std::string, std::vector<std::string>> headers_;
  std::shared_ptr<remote::TokenGetter> auth_;
};

}  // namespace frame
