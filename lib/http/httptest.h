#pragma once
// Tools for testing handlers and middleware without a network: a writer that records the
// reply and a request made from a method and a target, decoded as the server decodes it.
// Tests only; one thread.
#include <string>
#include <string_view>

#include "lib/http/http.h"

namespace http::httptest {

class ResponseRecorder : public ResponseWriter {
 public:
  Header& Headers() override { return header; }
  void WriteHeader(int c) override {
    if (code == 0) code = c;
  }
  base::Status Write(std::string_view d) override {
    if (code == 0) code = 200;
    body.append(d);
    return {};
  }
  base::Status Flush() override {
    ++flushes;
    return {};
  }
  void Abort() override { aborted = true; }

  // The status a client would see: 200 when the handler wrote nothing at all.
  int Status() const { return code == 0 ? 200 : code; }

  Header header;
  int code = 0;  // 0 until WriteHeader or Write
  std::string body;
  int flushes = 0;
  bool aborted = false;
};

// A request for `target` ("/api/x?y=1"); a target that does not parse leaves path empty.
inline Request NewRequest(std::string method, std::string_view target, std::string body = {}) {
  Request r;
  r.method = std::move(method);
  r.proto = "HTTP/1.1";
  r.host = "example.com";
  r.remote_addr = "192.0.2.1:1234";
  r.body = std::move(body);
  (void)SetRequestTarget(r, target);
  return r;
}

}  // namespace http::httptest
