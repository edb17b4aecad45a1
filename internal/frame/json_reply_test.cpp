#include "internal/frame/json_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/http/httptest.h"

namespace frame {
namespace {

// Records what had been written at each flush: the pieces a streaming server sends.
class PieceRecorder : public http::httptest::ResponseRecorder {
 public:
  base::Status Flush() override {
    pieces.push_back(body.substr(sent));
    sent = body.size();
    return ResponseRecorder::Flush();
  }
  std::vector<std::string> pieces;
  std::size_t sent = 0;
};

// A listing of `n` strings of `size` bytes, each followed by a Send, as a listing handler writes.
void List(JsonReply_t& reply, int n, std::size_t size) {
  reply.Json().BeginArray();
  for (int i = 0; i < n; ++i) {
    reply.Json().String(std::string(size, 'a' + i % 26));
    ASSERT_TRUE(reply.Send());
  }
  reply.Json().EndArray();
}

std::string Expected(int n, std::size_t size) {
  base::JsonWriter w;
  w.BeginArray();
  for (int i = 0; i < n; ++i) w.String(std::string(size, 'a' + i % 26));
  w.EndArray();
  return w.Take() + "\n";
}

TEST(JsonReply, AShortReplyIsHeldAndAnsweredWhole) {
  PieceRecorder w;
  JsonReply_t reply(w);
  List(reply, 100, 100);
  EXPECT_FALSE(reply.Streaming());
  reply.Finish();
  EXPECT_EQ(w.body, Expected(100, 100));
  EXPECT_TRUE(w.pieces.empty());
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json");
}

TEST(JsonReply, ALongReplyLeavesInPiecesThatJoinToTheWholeText) {
  PieceRecorder w;
  JsonReply_t reply(w);
  const std::size_t size = 10000;
  const int n = 200;  // about 2 MB: several pieces
  List(reply, n, size);
  ASSERT_TRUE(reply.Streaming());
  reply.Finish();
  EXPECT_EQ(w.body, Expected(n, size));
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json");
  ASSERT_GE(w.pieces.size(), 7u);
  for (const std::string& piece : w.pieces) {
    EXPECT_GE(piece.size(), JsonReply_t::kStreamFrom);
    EXPECT_LT(piece.size(), JsonReply_t::kStreamFrom + size + 8);
  }
  EXPECT_FALSE(w.aborted);
}

TEST(JsonReply, RestartDropsTheTextOnlyBeforeAPieceHasLeft) {
  PieceRecorder w;
  JsonReply_t reply(w);
  List(reply, 10, 100);
  reply.Restart();
  List(reply, 3, 5);
  reply.Finish();
  EXPECT_EQ(w.body, Expected(3, 5));

  PieceRecorder streamed;
  JsonReply_t long_reply(streamed);
  long_reply.Json().BeginArray();
  long_reply.Json().String(std::string(JsonReply_t::kStreamFrom, 'x'));
  ASSERT_TRUE(long_reply.Send());
  long_reply.Restart();  // what has left stays; so does what follows it
  long_reply.Json().String("y");
  long_reply.Json().EndArray();
  long_reply.Finish();
  EXPECT_EQ(streamed.body, "[\"" + std::string(JsonReply_t::kStreamFrom, 'x') + "\",\"y\"]\n");
}

// A value the writer refuses: no body while nothing has left, as a failed encoding is
// answered; the connection cut once pieces have.
TEST(JsonReply, ARefusedValueEndsTheReplyWithoutAWholeBody) {
  PieceRecorder held;
  JsonReply_t short_reply(held);
  short_reply.Json().BeginArray();
  short_reply.Json().Float(std::nan(""));
  short_reply.Json().EndArray();
  short_reply.Finish();
  EXPECT_EQ(held.body, "");
  EXPECT_EQ(held.Status(), 200);
  EXPECT_FALSE(held.aborted);

  PieceRecorder streamed;
  JsonReply_t long_reply(streamed);
  List(long_reply, 40, 10000);
  long_reply.Json().Float(std::nan(""));
  long_reply.Finish();
  EXPECT_TRUE(streamed.aborted);
  EXPECT_NE(streamed.body.back(), '\n');
}

// The client gone: Send reports it, so that the listing stops.
TEST(JsonReply, SendFailsOnceTheClientIsGone) {
  class Gone : public http::httptest::ResponseRecorder {
   public:
    base::Status Write(std::string_view) override { return base::Fail("http: connection closed"); }
  } w;
  JsonReply_t reply(w);
  reply.Json().BeginArray();
  reply.Json().String("short");
  EXPECT_TRUE(reply.Send());
  reply.Json().String(std::string(JsonReply_t::kStreamFrom, 'x'));
  auto st = reply.Send();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "http: connection closed");
}

}  // namespace
}  // namespace frame
