#include "lib/httpstatus/httpstatus.h"

#include <algorithm>

#include "lib/base/format.h"

namespace httpstatus {
namespace {

// The clock form of the report's times: hours to milliseconds of the local clock.
constexpr std::string_view kClockLayout = "15:04:05.000";

base::Time ToTime(httpclient::Clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t sec = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --sec;
  }
  return base::Time::FromUnix(sec, static_cast<std::int32_t>(rem)).Local();
}

std::string Clock(const base::Time& t) { return t.Local().Format(kClockLayout); }

template <class T>
void SetIn(std::vector<Count_t<T>>& list, std::string_view name, T value) {
  for (auto& c : list) {
    if (c.Name == name) {
      c.Set(name, std::move(value));
      return;
    }
  }
  list.emplace_back().Set(name, std::move(value));
}

// One "HOSTS :" or "ERRORS:" line.
void ReportTexts(std::string& out, std::string_view tag, const Count_t<std::string>& c) {
  if (c.Count == 1) {
    out += base::Sprintf("%s %v: %v, %v\n", tag, c.Name, c.Count, c.Tail);
  } else {
    out += base::Sprintf("%s %v: %v, %v, %v\n", tag, c.Name, c.Count, c.Head, c.Tail);
  }
}

// Where the authority of an address ends: at the path, query, fragment, or anything that
// cannot be part of an address in a text (a blank, a quote).
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
         c == '\'' || c == '>' || c == '<';
}

// "host:port" of an address, the port from the scheme when the address names none; empty
// when there is no address.
std::string HostPort(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string_view scheme = url.substr(0, sep);
  std::size_t end = sep + 3;
  while (end < url.size() && !EndsAuthority(url[end])) ++end;
  std::string_view host = url.substr(sep + 3, end - sep - 3);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return {};
  const std::size_t colon = host.rfind(':');
  const bool has_port = colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos;
  if (has_port) return std::string(host);
  const bool https = scheme.size() == 5 && (scheme[4] == 's' || scheme[4] == 'S');
  return std::string(host) + (https ? ":443" : ":80");
}

}  // namespace

// ---- Trace_t ----

Trace_t::Trace_t() : begin_(base::Time::Now()) {}

void Trace_t::SetTime(std::string_view name, base::Time t) {
  std::lock_guard l(mx_);
  SetIn(times_, name, t);
}

void Trace_t::SetHost(std::string_view name, std::string host) {
  std::lock_guard l(mx_);
  SetIn(hosts_, name, std::move(host));
}

void Trace_t::SetError(std::string_view name, const base::Error& err) {
  std::string text = StripUserInfo(err.Text());
  std::lock_guard l(mx_);
  SetIn(errors_, name, std::move(text));
}

std::vector<Count_t<base::Time>> Trace_t::Times() const {
  std::lock_guard l(mx_);
  return times_;
}
std::vector<Count_t<std::string>> Trace_t::Hosts() const {
  std::lock_guard l(mx_);
  return hosts_;
}
std::vector<Count_t<std::string>> Trace_t::Errors() const {
  std::lock_guard l(mx_);
  return errors_;
}

base::Time ReportMetric(std::string& out, const Count_t<base::Time>& entry, base::Time ref) {
  const base::Duration since = entry.Tail.Sub(ref);
  if (entry.Count == 1) {
    out += base::Sprintf("%-16s: %v %v %v\n", entry.Name, entry.Count, Clock(entry.Tail), since);
  } else {
    out += base::Sprintf("%-16s: %v %v %v %v\n", entry.Name, entry.Count, Clock(entry.Head), Clock(entry.Tail),
                         since);
  }
  return entry.Tail;
}

void Trace_t::Report(std::string& out) const {
  std::lock_guard l(mx_);
  out += base::Sprintf("TRACE : times=%v, hosts=%v, errors=%v\n", times_.size(), hosts_.size(), errors_.size());
  for (const auto& c : hosts_) ReportTexts(out, "HOSTS :", c);
  for (const auto& c : errors_) ReportTexts(out, "ERRORS:", c);
  if (times_.empty()) return;

  // Stable, so events of the same instant keep the order in which they were recorded.
  std::vector<const Count_t<base::Time>*> sorted;
  sorted.reserve(times_.size());
  for (const auto& c : times_) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->Head < b->Head; });

  const base::Time ref = sorted.front()->Head;
  out += base::Sprintf("TOTAL : %v %v\n", base::Time::Now().Sub(begin_), sorted.back()->Tail.Sub(ref));
  for (const auto* c : sorted) ReportMetric(out, *c, ref);
}

// ---- Status_t ----

base::Context Status_t::WithClientTrace(const base::Context& ctx, std::string_view url) {
  trace = std::make_shared<Trace_t>();
  auto hooks = std::make_shared<httpclient::ClientTrace>();
  // The hooks hold the trace, not the record, so the record may be moved while a call runs.
  std::shared_ptr<Trace_t> t = trace;
  auto set_time = [t](const char* name) { return [t, name](httpclient::Clock::time_point at) { t->SetTime(name, ToTime(at)); }; };
  auto set_done = [t](const char* name) {
    return [t, name](httpclient::Clock::time_point at, const base::Error* err) {
      t->SetTime(name, ToTime(at));
      if (err != nullptr) t->SetError(name, *err);
    };
  };
  hooks->GetConn = [t, target = HostPort(url)](httpclient::Clock::time_point at, const std::string& host_port) {
    t->SetTime("GetConn", ToTime(at));
    t->SetHost("GetConn", host_port.empty() ? target : host_port);
  };
  hooks->GotConn = [t](httpclient::Clock::time_point at, bool) { t->SetTime("GotConn", ToTime(at)); };
  hooks->GotFirstResponseByte = set_time("ResponseByte");
  hooks->DNSStart = set_time("DNSStart");
  hooks->DNSDone = set_done("DNSDone");
  hooks->ConnectStart = set_time("ConnectStart");
  hooks->ConnectDone = set_done("ConnectDone");
  hooks->TLSHandshakeStart = set_time("TLSStart");
  hooks->TLSHandshakeDone = set_done("TLSDone");
  // One event per header field sent, so the entry's count is the number of fields.
  hooks->WroteHeaderField = [t](httpclient::Clock::time_point at, const std::string&, const std::string&) {
    t->SetTime("WroteHeaderField", ToTime(at));
  };
  hooks->WroteHeaders = set_time("WroteHeaders");
  hooks->WroteRequest = set_done("WroteRequest");
  // Each informational answer; recording it never stops the call.
  hooks->Got1xxResponse = [t](httpclient::Clock::time_point at, int) { t->SetTime("1xxResponse", ToTime(at)); };
  // No hooks for the rest, as the client reports no such events: a connection going back to
  // its pool ("PutIdleConn", which would record only an error, and none is reported), and the
  // continue handshake ("100Continue", "Wait100Continue"): the client never sends
  // "Expect: 100-continue", so neither can happen.
  return httpclient::WithClientTrace(ctx, std::move(hooks));
}

void Status_t::SetURL(std::string_view url) { URL = StripUserInfo(url); }

std::string Status_t::StringLite() const {
  std::string s = std::to_string(StatusCode);
  if (!Body.empty()) {
    s += ' ';
    s += Body;
  }
  return s;
}

std::string Status_t::StringFull() const {
  std::string s = std::to_string(StatusCode);
  if (!URL.empty()) {
    s += ' ';
    s += URL;
  }
  if (!Body.empty()) {
    s += ' ';
    s += Body;
  }
  return s;
}

bool OkContent(std::int64_t code) { return code >= 200 && code <= 202; }
bool OkNoContent(std::int64_t code) { return code == 204; }

bool Ok(std::int64_t code) { return OkContent(code) || OkNoContent(code); }

std::string StripUserInfo(std::string_view text) { return httpclient::StripUserInfo(text); }

base::Status Do(Status_t& st, const base::Context& ctx, const httpclient::Client& client,
                const httpclient::Request& req, const Decoder_t& decode) {
  const base::Context traced = st.WithClientTrace(ctx, req.url);
  auto resp = client.Do(traced, req);
  if (!resp) {
    if (resp.error().Is(base::ErrorKind::kCanceled)) return std::unexpected(resp.error());
    st.Body.clear();
    st.trace->Report(st.Body);
    // The client's failure texts name the address as it was given; keep its credentials out
    // of every log the error reaches.
    const base::Error& e = resp.error();
    std::string text = StripUserInfo(e.Text());
    if (text == e.Text()) return std::unexpected(e);
    return base::Fail(base::Error(std::move(text), e.Is(base::ErrorKind::kDeadlineExceeded)
                                                       ? base::ErrorKind::kDeadlineExceeded
                                                       : base::ErrorKind::kOther));
  }
  // The client has read the whole reply already, so "the rest of the body" of a code that is
  // no success is all of it: decoders do not consume from it.
  base::Status decoded = decode ? decode(*resp) : base::Status{};
  st.StatusCode = resp->status;
  st.SetURL(req.url);
  if (!decoded) {
    st.StatusCode = -st.StatusCode;
    st.Body = decoded.error().Text();
    return {};
  }
  if (Ok(st.StatusCode)) {
    st.Body.clear();
    return {};
  }
  st.Body = std::move(resp->body);
  return {};
}

}  // namespace httpstatus
