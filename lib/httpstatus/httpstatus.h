#pragma once
// The record of one outgoing HTTP call (Status_t): its status code, the address called, a body
// text about the outcome, and a trace of the call's network events with their times.
//
// The remote-service client makes one Status_t per attempt, hooks its trace into the HTTP
// client with WithClientTrace before sending, and fills code, address and body from the outcome
// (Do below does all of it). Every HTTP answer, a failing one too, is a filled record and no
// error; only a call that got no answer at all is an error, and then the body holds the trace
// report. Handlers test the code with OkContent / OkNoContent and put StringLite or StringFull
// into their error texts and logs.
//
// Threads: a Trace_t locks itself (hooks may run on other threads than the caller's). The rest
// of a Status_t is written by the calling thread after the answer and read by the same request.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/httpclient/httpclient.h"

namespace httpstatus {

// The values recorded under one event name: the first, the last and how many.
template <class T>
struct Count_t {
  T Head{};
  T Tail{};
  std::string Name;
  std::int64_t Count = 0;

  void Set(std::string_view name, T value) {
    if (++Count == 1) {
      Name = name;
      Head = value;
    }
    Tail = std::move(value);
  }
};

// The network events of one call. Errors are kept as their texts (that is all the report
// prints), with any user-info of an address inside them removed.
class Trace_t {
 public:
  // A trace that begins now.
  Trace_t();
  Trace_t(const Trace_t&) = delete;
  Trace_t& operator=(const Trace_t&) = delete;

  void SetTime(std::string_view name, base::Time t);
  void SetHost(std::string_view name, std::string host);
  void SetError(std::string_view name, const base::Error& err);

  // Appends the trace report: the TRACE line, the HOSTS and ERRORS lines, and, when any time
  // was recorded, the TOTAL line and one line per event, earliest first.
  void Report(std::string& out) const;

  base::Time Begin() const { return begin_; }
  // Copies of the entries, in the order their names were first recorded.
  std::vector<Count_t<base::Time>> Times() const;
  std::vector<Count_t<std::string>> Hosts() const;
  std::vector<Count_t<std::string>> Errors() const;

 private:
  mutable std::mutex mx_;
  base::Time begin_;
  // A call records at most a dozen names, so a short list beats a map and keeps the order
  // in which events first happened (the tie-break of the report's sort).
  std::vector<Count_t<base::Time>> times_;
  std::vector<Count_t<std::string>> hosts_;
  std::vector<Count_t<std::string>> errors_;
};

// Writes one event line of the report (times relative to `ref`) and returns the entry's Tail.
base::Time ReportMetric(std::string& out, const Count_t<base::Time>& entry, base::Time ref);

// The outcome of one call, see the top of this file.
struct Status_t {
  std::shared_ptr<Trace_t> trace;  // made by WithClientTrace; null before that
  std::string URL;                 // the address called, without user-info: write it with SetURL
  std::string Body;                // the trace report, the decoder's error or the reply body
  // The answer's code; its negative when the answer came but could not be decoded; 0 when no
  // answer came.
  std::int64_t StatusCode = 0;

  // Starts a new trace and returns a context whose calls report their events to it. With the
  // address of the call, "GetConn" names its host and port also when no connection was made
  // (the client knows the peer's address only once it connected).
  base::Context WithClientTrace(const base::Context& ctx, std::string_view url = {});
  // The address with any "user:password@" removed, so that no log or error reply shows it.
  void SetURL(std::string_view url);
  // "404" or "404 not found".
  std::string StringLite() const;
  // "404", then the address and the body, each after a blank when not empty.
  std::string StringFull() const;
};

// 200, 201 and 202.
bool OkContent(std::int64_t code);
// 204.
bool OkNoContent(std::int64_t code);
// A call that succeeded: 200, 201, 202 or 204.
bool Ok(std::int64_t code);

// The text with the user-info part ("user:password@") of every address in it removed.
std::string StripUserInfo(std::string_view text);

// Reads the answer into the caller's result; its error makes the record's code negative.
using Decoder_t = std::function<base::Status(const httpclient::Response&)>;

// One call filled into `st` (a fresh record): sends `req` with a new trace. No answer: a
// cancellation of the call is returned unchanged; any other failure writes the trace report
// into Body and is returned, with code 0 and no address (the error's text, too, names the
// address without user-info). An answer: the decoder runs first,
// then code and address are set; a decoder failure negates the code and writes its text into
// Body; 200-202 and 204 leave Body empty; other codes put the reply body into Body. Answers
// return no error.
base::Status Do(Status_t& st, const base::Context& ctx, const httpclient::Client& client,
                const httpclient::Request& req, const Decoder_t& decode);

}  // namespace httpstatus
