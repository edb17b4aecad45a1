#pragma once
// A JSON reply that a handler listing many records writes piece by piece. Up to kStreamFrom
// bytes it is held and answered whole, with its length, exactly as WriteJsonText answers. Once
// it grows past that, the text so far goes out at each Send, as one piece of a chunked reply,
// so a listing of thousands of items leaves while the rest is still being read, and it never
// sits in memory whole (the client reads one piece while the next is written).
//
// Until the first piece has left, Restart begins the text again (a store back-end that failed
// part way leaves nothing behind) and a failure is still answered with WriteError. After it,
// the status is out: the reply can only be ended by cutting the connection (Abort), so the
// client cannot take a cut listing for a whole one.
//
//   JsonReply_t reply(w);
//   reply.Json().BeginArray();
//   for (...) { WriteItem(reply.Json(), item); if (auto st = reply.Send(); !st) return st; }
//   reply.Json().EndArray();
//   reply.Finish();
//
// Belongs to the handler's thread, for one request.
#include <cstddef>
#include <optional>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/http/http.h"

namespace frame {

class JsonReply_t {
 public:
  // The size from which the reply streams, and about the size of each piece it sends.
  static constexpr std::size_t kStreamFrom = 256 << 10;

  explicit JsonReply_t(http::ResponseWriter& w) : w_(w) {}
  JsonReply_t(const JsonReply_t&) = delete;
  JsonReply_t& operator=(const JsonReply_t&) = delete;

  base::JsonWriter& Json() { return *json_; }

  // Called between values: once the text passes kStreamFrom, sends it as the next piece. Fails
  // when the client is gone, so that the caller stops writing.
  base::Status Send();
  // True once a piece has left: Restart and WriteError can no longer be used.
  bool Streaming() const { return streaming_; }
  // Drops the text written so far; only before a piece has left.
  void Restart();
  // The end of a complete reply: the rest of the text and a line end. A value the writer
  // refused (Failure) ends it as WriteJsonText ends a failed encoding, with no body, or, once
  // pieces have left, by cutting the connection.
  void Finish();
  // Ends a reply whose pieces have begun to leave without completing it.
  void Abort() { w_.Abort(); }

 private:
  http::ResponseWriter& w_;
  std::optional<base::JsonWriter> json_{std::in_place};
  bool streaming_ = false;
};

}  // namespace frame
