#pragma once
// The service-token getter that asks a token endpoint: one POST of the entry's fixed body to
// each of the entry's addresses followed by the path, until one answers. The token is cached
// until now + its "expires_in" seconds (60 s when the reply gives none or 0), and refreshed
// only inside TokenGet: one caller at a time holds the getter's lock for the whole call, so
// callers that waited behind a refresh find the fresh token and no second request is made.
//
// Body is the token record the endpoint answers (remote::Token_t for every getter of the
// system): a record read from JSON that also implements remote::TokenBody. Any number of
// threads may call TokenGet at once.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "internal/logs/logs.h"
#include "internal/remote/remote.h"
#include "lib/base/error.h"
#include "lib/base/time.h"

namespace token_jwt {

// A token is kept this long when its reply gives no lifetime.
inline constexpr std::chrono::seconds kDefaultLifetime{60};

template <class Body = remote::Token_t>
class Token_t final : public remote::TokenGetter {
 public:
  // `path` is appended to each of the entry's addresses ("" when the address is the endpoint);
  // `client` is the handlers' client (the relay client when calls go through the relay).
  Token_t(remote::Config_t cfg, std::string path, std::shared_ptr<const remote::Client> client)
      : cfg_(std::move(cfg)), path_(std::move(path)), client_(std::move(client)) {}

  // The cached token while `now` is before its end; otherwise a new one from the endpoint,
  // `header` applied to its request. Fails (logging "GETTOKEN %v") with the call's error when
  // no address answered or `header` failed, and with the status record's full text for any
  // answer other than a decodable 200-202.
  base::Result<std::shared_ptr<const remote::TokenBody>> TokenGet(const base::Context& ctx, const base::Time& now,
                                                                  const remote::HeaderFunc_t& header) override {
    std::lock_guard lock(mx_);
    if (now < token_expires_) return std::make_shared<const Body>(token_body_);

    std::shared_ptr<const Body> fresh;
    remote::Decode_t decode = [&](const remote::Reply_t& r) -> remote::Receiver_t {
      if (!httpstatus::OkContent(r.StatusCode)) return {};
      return remote::Whole([&](std::string&& text) -> base::Status {
        // Read over the cached record, so a member the reply leaves out keeps its earlier value;
        // only a reply read whole replaces it.
        Body next = token_body_;
        if (auto st = remote::DecodeJson(text, next); !st) return st;
        token_body_ = std::move(next);
        const base::Duration life = token_body_.Expires();
        token_expires_ = now.Add(life == base::Duration{0} ? base::Duration(kDefaultLifetime) : life);
        fresh = std::make_shared<const Body>(token_body_);
        return {};
      });
    };

    httpstatus::Status_t st;
    const remote::Timeout limit(ctx, remote::DefaultTimeout);
    if (auto err = remote::HttpRequest(st, limit, *client_, "POST", path_, decode, cfg_, cfg_.Body, header); !err) {
      logs::GetLogCtx(err.error().Text(), "ERROR")(ctx, "GETTOKEN %v", err.error().Text());
      return base::Fail(err.error());
    }
    if (!httpstatus::OkContent(st.StatusCode) || !fresh) {
      base::Error e(st.StringFull());
      logs::GetLogCtx(e.Text(), "ERROR")(ctx, "GETTOKEN %v", e.Text());
      return base::Fail(std::move(e));
    }
    return std::shared_ptr<const remote::TokenBody>(std::move(fresh));
  }

 private:
  std::mutex mx_;
  const remote::Config_t cfg_;
  const std::string path_;
  const std::shared_ptr<const remote::Client> client_;
  base::Time token_expires_;  // the zero time: nothing cached yet
  Body token_body_;
};

}  // namespace token_jwt
