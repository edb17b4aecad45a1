#pragma once
// A test aid: while a CaptureLog lives, the process logger writes "LEVEL text" of every message
// of the given levels (all five by default) into it; the logger it replaced comes back when it
// goes. Include only from *_test.cpp files; one CaptureLog at a time per test.
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "lib/log/log.h"

namespace logger::testing {

class CaptureLog {
 public:
  CaptureLog() : CaptureLog(WhatLevel(0)) {}
  explicit CaptureLog(std::span<const Info_t> levels) : sink_(std::make_shared<Sink>()) {
    Level_map_t m;
    m.AddOutputs("capture", sink_, levels);
    old_ = SetLogger(New(m));
  }
  explicit CaptureLog(const std::vector<Info_t>& levels) : CaptureLog(std::span<const Info_t>(levels)) {}
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;
  ~CaptureLog() { SetLogger(old_); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }

 private:
  struct Sink final : Queue {
    base::Status Close() override { return {}; }
    base::Result<std::int64_t> LogWrite(const Msg_t& msg) override {
      std::lock_guard lock(mu);
      lines.push_back(std::string(msg.Info.LevelName) + " " + msg.Text());
      return 0;
    }
    QueueSize_t Size() override { return {}; }
    std::mutex mu;
    std::vector<std::string> lines;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<Logger> old_;
};

}  // namespace logger::testing
