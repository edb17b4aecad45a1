#pragma once
// Test helpers of this package: a response recorder and a logger that keeps every line.
// Tests only.
#include <mutex>
#include <string>
#include <vector>

#include "lib/http/http.h"
#include "lib/log/log.h"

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

// Installs a logger whose every level writes into `lines` ("LEVEL text"), and puts the old
// logger back when it goes.
class CaptureLog {
 public:
  CaptureLog() {
    logger::Level_map_t m;
    m.AddOutputs("capture", sink_, logger::WhatLevel(0));
    old_ = logger::SetLogger(logger::New(m));
  }
  ~CaptureLog() { logger::SetLogger(old_); }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  std::vector<std::string> Lines() const { return sink_->Lines(); }

 private:
  class Sink final : public logger::Queue {
   public:
    base::Status Close() override { return {}; }
    base::Result<std::int64_t> LogWrite(const logger::Msg_t& msg) override {
      std::lock_guard lock(mx_);
      lines_.push_back(std::string(msg.Info.LevelName) + " " + msg.Text());
      return 0;
    }
    logger::QueueSize_t Size() override { return {}; }
    std::vector<std::string> Lines() const {
      std::lock_guard lock(mx_);
      return lines_;
    }

   private:
    mutable std::mutex mx_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::shared_ptr<logger::Logger> old_;
};

}  // namespace pacemeter::testing
