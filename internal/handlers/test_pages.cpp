// The token report and the two test pages.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/db_qxrbo/db_qxrbo.h"
#include "internal/db_retry/db_retry.h"
#include "internal/frame/diagnostics.h"
#include "internal/frame/frame.h"
#include "internal/frame/reply.h"
#include "internal/handout/sale_code.h"
#include "internal/qxcode/qxcode.h"
#include "lib/base/format.h"

namespace handlers {
namespace {

// TimeoutTest spells this wait out as "timer 90s" in its reply, so the constant and that text have
// to change together.
constexpr std::chrono::seconds kTimeoutTestWait{90};

// Two names cover the stages: kVerify gets its own, and a token that failed at another stage is
// reported as a validation error.
std::string ErrorKind(const auth::TokenError_t& e) {
  return e.stage == auth::TokenError_t::Stage::kVerify ? "auth.ErrorVerify_t" : "auth.ErrorValidate_t";
}

}  // namespace

// The token's dynamic type picks the form of the line. Only a bearer token lists claims:
// {"n":1.5,"id":"12","id":"13"} prints as [id:13 n:1.5], sorted by the map.
void WriteTokenBody(http::ResponseWriter& w, const auth::Token& token) {
  std::string line = "#   BODY: ";
  if (const auto* bearer = dynamic_cast<const auth::TokenBearer_t*>(&token)) {
    // A repeated claim shows its last value, as the token's reader takes it.
    std::map<std::string, std::string> claims;
    // A bearer token without a body, or with a body that is not a JSON object, still gets its
    // line, with empty brackets.
    if (bearer->Body && bearer->Body->Root().IsObject()) {
      for (const auto& m : bearer->Body->Root().Members()) {
        // String claims print without their quotes; numbers, booleans and nested values print as
        // their JSON text.
        claims[std::string(m.key)] = m.value.IsString() ? std::string(m.value.AsString()) : std::string(m.value.Raw());
      }
    }
    line += "bearer, [";
    bool first = true;
    for (const auto& [name, value] : claims) {
      if (!first) line += " ";
      first = false;
      line += name + ":" + value;
    }
    line += "]";
  } else if (dynamic_cast<const auth::TokenBasic_t*>(&token) != nullptr) {
    line += "basic, ";
  } else {
    line += "unknown, ";
  }
  (void)w.Write(line + "\n");
}

void DebugTokens(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  static const auth::Found_t kNone;
  const auth::Found_t* found = auth::Found(r.Context());
  // A request whose context carries no token record is reported from the empty one, so the counts
  // line is written in either case.
  if (found == nullptr) found = &kNone;
  (void)w.Write(base::Sprintf("# FOUND: keys=%v failed=%v, passed=%v\n", found->KeysFound,
                              static_cast<std::int64_t>(found->Failed.size()),
                              static_cast<std::int64_t>(found->Passed.size())));
  for (std::size_t i = 0; i < found->Passed.size(); ++i) {
    const auto& t = found->Passed[i];
    // A null entry is skipped but still uses up its index, so the printed number stays the token's
    // position in the list.
    if (!t) continue;
    (void)w.Write(base::Sprintf("# %v PASSED: name=%v, key_id=%v, token=%v\n", static_cast<std::int64_t>(i),
                                t->GetName(), t->GetId(), static_cast<std::int64_t>(t->GetValue().size())));
    WriteTokenBody(w, *t);
  }
  for (std::size_t i = 0; i < found->Failed.size(); ++i) {
    const auto& t = found->Failed[i];
    if (!t) continue;
    // The error may be absent; both the kind and the text then print as "<nil>".
    const auth::TokenError_t* e = t->GetError();
    (void)w.Write(base::Sprintf("# %v FAILED: name=%v, err=(%s: %v), token=%v\n", static_cast<std::int64_t>(i),
                                t->GetName(), e != nullptr ? ErrorKind(*e) : std::string("<nil>"),
                                e != nullptr ? e->Text() : std::string("<nil>"),
                                static_cast<std::int64_t>(t->GetValue().size())));
    WriteTokenBody(w, *t);
  }
}

void TimeoutTest(frame::Frame_t&, http::ResponseWriter& w, const http::Request& r) {
  // True means the request's context ended before the wait ran out, so a client or server time
  // limit shorter than the wait shows up as "context done".
  const bool ended = r.Context().WaitFor(kTimeoutTestWait);
  (void)w.Write(base::Sprintf("DONE: %v\n", ended ? "context done" : "timer 90s"));
}

void UserCodesTest(frame::Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  // Checked before the store is touched: the rest of the page reads and computes codes for this
  // one customer.
  if (h.cfg.TestCustomerId.empty()) {
    frame::WriteError(w, r, "no test customer", 400);
    return;
  }
  db_qxrbo::Codes codes;
  const null::String customer{h.cfg.TestCustomerId, true};
  auto st =
      db_retry::Out1In3<&db_qxrbo::QXRBO::RO_user_codes_get>(h.GetRO({}), r.Context(), null::Int64{}, customer, codes);
  if (!st) {
    frame::WriteError(w, r, st.error(), 400);
    return;
  }
  // The computed codes join the stored ones in the same container, for one time (now) and one
  // customer. The result of the call is dropped, so the reply is whatever the container holds
  // afterwards.
  const std::vector<base::Time> times{base::Time::Now()};
  const std::vector<std::string> ids{h.cfg.TestCustomerId};
  (void)qxcode::AppendCodes(codes, {}, times, ids, handout::CodeScheme(h.cfg.QxCodeScheme));
  frame::WriteJsonDirect(w, codes);
}

}  // namespace handlers
