/*
 * Checks the queue message's JSON form in both directions: which keys are written, how absent ones
 * are read, and that a message's raw data survives the trip.
 */
#include "internal/models/queue.h"

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(QueueData, WritesEveryKeyButAnEmptyData) {
  QueueDataList_t list(3);
  // Each inner pair is a value and its Valid flag, so empty braces make a null; the spaces in the
  // data are there to show that writing compacts it.
  list[0] = {{7, true}, {}, {"sio", true}, {R"({ "shk_id" : 5, "n" : [1, 2] })"}};
  list[1] = {{8, true}, {"bad office", true}, {}, {}};
  EXPECT_EQ(*Value(list), base::SqlValue(std::string(
                              R"([{"log_id":7,"err_txt":null,"type":"sio","data":{"shk_id":5,"n":[1,2]}},)"
                              R"({"log_id":8,"err_txt":"bad office","type":null},)"
                              R"({"log_id":null,"err_txt":null,"type":null}])")));
  EXPECT_EQ(*Value(QueueDataList_t{}), base::SqlValue(std::string("[]")));

  // Data that is not JSON is refused, not sent as null.
  list[2].Data.text = "{bad";
  EXPECT_FALSE(Value(list).has_value());
}

TEST(QueueData, ReadsTheServersMessagesAndAnswers) {
  QueueDataList_t got;
  // 1e400 is beyond the range of a double, so it survives only if the data is kept as text and not
  // parsed into numbers.
  ASSERT_TRUE(base::FromJson(R"([{"log_id":1,"err_txt":null},{"log_id":2,"err_txt":"refused"},{"log_id":3},)"
                             R"({"log_id":4,"type":"position","data":{"rid":9,"big":1e400}}])",
                             got));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].LogId, (null::Int64{1, true}));
  EXPECT_FALSE(got[0].Error.Valid);
  EXPECT_EQ(got[1].Error, (null::String{"refused", true}));
  EXPECT_FALSE(got[2].Error.Valid);
  EXPECT_TRUE(got[2].Data.text.empty());
  EXPECT_EQ(got[3].Type, (null::String{"position", true}));
  EXPECT_EQ(got[3].Data.text, R"({"rid":9,"big":1e400})");
  // What was read is sent on unchanged.
  EXPECT_EQ(*base::ToJson(got[3]), R"({"log_id":4,"err_txt":null,"type":"position","data":{"rid":9,"big":1e400}})");
}

}  // namespace
}  // namespace models
