#pragma once
// Test helpers of this package: a response recorder and a logger that keeps every line.
// Tests only.
#include <mutex>
#include <string>
#include <vector>

#include "lib/http/http.h"
#include "lib/log/log.h"
#include "lib/log/testing.h"

namespace pacemeter::testing {

class Recorder final : public http::ResponseWriter {
 public:
  http::Header& Headers() override { return headers; }
  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }
  base::Status Write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
    return {};
  }
  base::Status Flush() override { return {}; }
  void Abort() override {}

  http::Header headers;
  int status = 0;
  std::string body;
};

using logger::testing::CaptureLog;

}  // namespace pacemeter::testing
