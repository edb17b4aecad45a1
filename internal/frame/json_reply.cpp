#include "internal/frame/json_reply.h"

#include <string>

#include "internal/frame/reply.h"

namespace frame {

base::Status JsonReply_t::Send() {
  if (json_->Text().size() < kStreamFrom) return {};
  if (!streaming_) {
    w_.Headers().Set("Content-Type", "application/json");
    streaming_ = true;
  }
  if (auto st = w_.Write(json_->Take()); !st) return st;
  return w_.Flush();
}

void JsonReply_t::Restart() {
  if (!streaming_) json_.emplace();
}

void JsonReply_t::Finish() {
  if (json_->Failure()) {
    if (streaming_) {
      Abort();
    } else {
      WriteJsonText(w_, std::unexpected(*json_->Failure()));
    }
    return;
  }
  // The line end goes in place: before the reply streams, the text can run to its limit.
  std::string text = json_->Take();
  text += '\n';
  if (!streaming_) w_.Headers().Set("Content-Type", "application/json");
  (void)w_.Write(text);
}

}  // namespace frame
