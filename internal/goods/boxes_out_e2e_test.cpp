// Outgoing boxes over the started program: numbers reserved, a box opened, filled with an item,
// a document and carton, closed, listed and deleted, with every refusal of the filling; on the
// local store (rows and sync messages) and on the PostgreSQL stand-ins (the calls the server
// receives).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/frame/goods_testing.h"
#include "internal/frame/reply.h"
#include "internal/goods/goods.h"
#include "internal/models/boxes_out.h"
#include "internal/models/store_goods.h"
#include "internal/models/views.h"
#include "internal/qxshk/qxshk.h"
#include "lib/base/record.h"

namespace goods {
namespace {

using frame::goods_testing::kOutgoingBox;
using frame::goods_testing::Rows_t;
using frame::goods_testing::Started;

constexpr std::string_view kReservePath = "/srv/reservation/shk_reservation/api/trbx_ids_reserve";
// One refusal text covers a count that is missing, not a whole number, below 1 or above 20, and
// one that would overfill a box that already holds carton.
constexpr std::string_view kCartonLimit = "Не более 20 единиц картона в 1 тару";

// A failed call is recorded as a test failure and then returned as an empty reply, so the test
// runs on. The recorded failure matters because many steps expect an empty body as success, and
// the comparison alone could not tell the two apart.
e2e::Reply_t Get(const Started& s, const std::string& path, std::string_view method = "GET",
                 std::string_view body = {}) {
  auto r = s.Call(path, method, body);
  EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().Text());
  return r ? *r : e2e::Reply_t{};
}

e2e::Reply_t Post(const Started& s, const std::string& path, std::string_view body) {
  return Get(s, path, "POST", body);
}

// The message of an error reply ("" when the reply is no error object).
std::string ErrorText(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return "";
  return e.Error.Message;
}
// The code is read from the error object in the body, not from the HTTP status. A reply without
// such an object gives 0, which matches none of the codes expected in these tests.
std::int64_t ErrorCode(const e2e::Reply_t& reply) {
  frame::ErrorModel_t e;
  if (!base::FromJson(reply.body, e)) return 0;
  return e.Error.Code;
}

// A body that does not parse is recorded as a failure and printed, but the caller still gets a
// value. Callers that go on to index or compute with the result therefore guard it first with an
// ASSERT on its size, its id or the found pointer.
template <class T>
T Parse(const e2e::Reply_t& reply) {
  T out{};
  EXPECT_TRUE(base::FromJson(reply.body, out)) << reply.body;
  return out;
}

// The pointer leads into the caller's vector, so that vector must stay alive while the box is
// read. Passing a temporary is fine only when the result is merely compared with nullptr in the
// same expression.
const models::ReturnBox* Find(const std::vector<models::ReturnBox>& boxes, std::int64_t id) {
  for (const auto& b : boxes) {
    if (b.BoxId == null::Int64{id, true}) return &b;
  }
  return nullptr;
}

// The box goes in as a bare number and the scanned text as a JSON string. The text is not escaped,
// so it must hold no quote or backslash; bodies with a missing or null field are written out by
// hand in the tests.
std::string MoveBody(std::int64_t box, std::string_view shk) {
  return base::Sprintf(R"({"boxId":%v,"itemShk":"%v"})", box, std::string(shk));
}

// Items 2001 and 2012 are refused by their customers and go back; 2002 too, but it is to be
// disposed of.
void CancelItems(const Started& s) {
  // A failing ASSERT leaves only this helper, not the test that called it. The failure is still
  // reported, but the steps after the call run against items that were not cancelled.
  ASSERT_TRUE(
      s.Exec("update sio set cancel_dt = datetime('now') where shk_id in (2001, 2002, 2012);"
             "update position set sale_conditions = 4 where rid = 'R2002'"));
}

TEST(OutgoingBoxesOffline, ReserveOpenFillCloseAndList) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // The service answers with two numbers whatever quantity is asked for, so the reply below has
  // two labels although 100 were requested. The same two numbers are then used for the item box
  // and the carton box.
  s.fake().Set("BOX_RESERV", std::string(kReservePath), fakeremote::Json(R"({"data":[123456789,123456790]})"));
  // This answer is the source of the name expected in EmployeeName when the boxes are listed; the
  // boxes themselves carry only the employee id 1001.
  s.fake().Set("EXPRESS_API", "/api/v1/motiv/employee_get_all",
               fakeremote::Json(R"([{"employee_id":1001,"employee_name":"Иван"}])"));
  CancelItems(s);

  EXPECT_EQ(Get(s, "/api/boxes/generate?count=100").body, "[\"TRBX123456789\",\"TRBX123456790\"]\n");
  auto reserve = s.fake().Calls("BOX_RESERV");
  ASSERT_EQ(reserve.size(), 1u);
  EXPECT_EQ(reserve[0].RawQuery, "qty=100&employee_id=1001");
  // The caller's own token is passed on to the reservation service, in a header of its own instead
  // of Authorization.
  EXPECT_EQ(reserve[0].Header.Get("X-Auth"), "Bearer " + s.token());
  // Franchise staff (ids above 10,000,000) reserve under the service's one account for them.
  for (const auto& [employee, sent] :
       std::vector<std::pair<std::int64_t, std::string>>{{10'000'000, "10000000"}, {10'000'001, "74807"}}) {
    // The fake keeps its calls across rounds, so they are dropped here; otherwise the check for
    // exactly one call would also count the earlier reservations.
    s.fake().ClearCalls();
    e2e::Staff_t staff;
    staff.employee_id = employee;
    http::Header h;
    h.Set("Authorization", "Bearer " + e2e::StaffToken(staff));
    // The program is called directly because Get has no parameter for a header, and each round
    // needs the token of another employee. The pair of ids sits on both sides of the limit:
    // 10,000,000 is still sent unchanged, while 10,000,001 is replaced.
    auto reply = s.program().Call("GET", "/api/boxes/generate?count=100", "", h);
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->body, "[\"TRBX123456789\",\"TRBX123456790\"]\n") << employee;
    auto calls = s.fake().Calls("BOX_RESERV");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].RawQuery, "qty=100&employee_id=" + sent);
  }

  // The box id is the number in the label without its TRBX prefix, and the later steps address the
  // box by that number alone.
  EXPECT_EQ(Get(s, "/api/boxes/create?boxShk=TRBX123456789").body, "{\"boxId\":123456789}\n");
  EXPECT_EQ(Post(s, "/api/storage/move-to-box", MoveBody(123456789, "2001")).body, "{\"shkId\":2001}\n");
  // An item in a box is recorded on its own row: the location becomes the box number, with
  // location type 2. Documents and carton units are kept as rows of tb_out_doc instead.
  EXPECT_EQ(s.Rows("select location_id, location_type_id from sio where shk_id = 2001"), (Rows_t{{"123456789", "2"}}));
  // The v2 path returns the whole view of the moved thing, while the older path returns only its
  // shkId. DOCT555 is read as document number 555.
  auto doc =
      Parse<models::ShkInOfficeViewModel>(Post(s, "/api/storage/v2/move-to-box", MoveBody(123456789, "DOCT555")));
  EXPECT_EQ(doc.ShkId, (null::Int64{555, true}));
  // The same document again is no error.
  EXPECT_EQ(Post(s, "/api/storage/move-to-box", MoveBody(123456789, "DOCT555")).body, "{\"shkId\":555}\n");

  auto inside = Parse<std::vector<models::ShkInOfficeViewModel>>(Get(s, "/api/storage/in-box/123456789"));
  // The repeated scan of the document added no second entry, so the box holds two things, the item
  // first and the document after it.
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].ShkId, (null::Int64{2001, true}));
  EXPECT_EQ(inside[0].LocationName, (null::String{"Возвратная коробка 123456789", true}));
  EXPECT_EQ(inside[1].ShkId, (null::Int64{555, true}));
  EXPECT_EQ(inside[1].DocTypeId, (null::Int64{2, true}));
  EXPECT_EQ(inside[1].Barcode, (null::String{"DOCT555", true}));

  EXPECT_EQ(Get(s, "/api/boxes/close/123456789").body, "");
  // A close answers with an empty body, and closing again is refused instead of being passed over
  // in silence.
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/close/123456789")), "Коробка 123456789 уже закрыта.");

  // Carton goes into an empty box and closes it.
  EXPECT_EQ(Get(s, "/api/boxes/create?boxShk=TRBX123456790").body, "{\"boxId\":123456790}\n");
  // The count is sent as the string "5" here and as a plain number in other tests; both forms are
  // accepted. The reply gives only the first of the new unit ids.
  const auto carton =
      Parse<models::ShkResult>(Post(s, "/api/storage/carton-to-box", R"({"boxId":123456790,"count":"5"})"));
  ASSERT_GT(carton.ShkId, 0);
  auto units = Parse<std::vector<models::ShkInOfficeViewModel>>(Get(s, "/api/storage/in-box/123456790"));
  ASSERT_EQ(units.size(), 5u);
  for (std::size_t j = 0; j < units.size(); ++j) {
    EXPECT_EQ(units[j].Name, (null::String{"Картон", true}));
    EXPECT_EQ(units[j].DocTypeId, (null::Int64{-11, true}));
  }
  // The ids of one request are consecutive from the returned one. For five units the offsets run
  // from 0 to 4, which together with the five listed units leaves no gap and no repeat.
  EXPECT_EQ(s.Rows("select min(shk_id) - " + std::to_string(carton.ShkId) + ", max(shk_id) - " +
                   std::to_string(carton.ShkId) + " from tb_out_doc where transfer_box_id = 123456790"),
            (Rows_t{{"0", "4"}}));

  auto boxes = Parse<std::vector<models::ReturnBox>>(Get(s, "/api/boxes/get"));
  // The times come from the running clock, so only their shape is checked. regex_match has to
  // cover the whole string, which also refuses seconds or a zone after the minutes.
  const std::regex date(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)");
  const models::ReturnBox* filled = Find(boxes, 123456789);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(filled->IsClosed, (null::Bool{true, true}));
  EXPECT_EQ(filled->HasShks, (null::Bool{true, true}));
  EXPECT_EQ(filled->CanDelete, (null::Bool{false, true}));
  // Only the item is counted: the box also holds document 555, and its contents list has two
  // entries.
  EXPECT_EQ(filled->ShkCount, (null::Int64{1, true}));
  EXPECT_EQ(filled->HasCarton, (null::Bool{false, true}));
  EXPECT_EQ(filled->EmployeeName, (null::String{"Иван", true}));
  EXPECT_TRUE(std::regex_match(filled->CreateDtString.Data, date)) << filled->CreateDtString.Data;
  EXPECT_TRUE(std::regex_match(filled->CloseDtString.Data, date)) << filled->CloseDtString.Data;
  const models::ReturnBox* cartoned = Find(boxes, 123456790);
  ASSERT_NE(cartoned, nullptr);
  EXPECT_EQ(cartoned->HasCarton, (null::Bool{true, true}));
  EXPECT_EQ(cartoned->IsClosed, (null::Bool{true, true}));
  const models::ReturnBox* open = Find(boxes, kOutgoingBox);
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->IsClosed.Valid);  // true or null, never false
  EXPECT_FALSE(open->CloseDtString.Valid);

  auto one = Parse<models::ReturnBox>(Get(s, "/api/boxes/get/123456789"));
  EXPECT_EQ(one.BoxId, (null::Int64{123456789, true}));
  EXPECT_EQ(one.CanDelete, (null::Bool{false, true}));

  // The counts add up from the steps above. One item move gives one sio row. DOCT555 scanned twice
  // and five carton units give the seven tb_doc rows, so the repeated scan is sent again even
  // though the box shows the document once. The two closes give the two tb_rdy_for_shp rows.
  EXPECT_EQ(s.Rows("select type, count(*) from queue_out group by type order by type"),
            (Rows_t{{"sio", "1"}, {"tb_doc", "7"}, {"tb_rdy_for_shp", "2"}, {"tbout", "4"}}));
  // In order of box number, the item box has no carton and the other has five units. The box that
  // is still open adds no row to this result.
  EXPECT_EQ(s.Rows("select tare_type, carton_count from tb_out order by transfer_box_id"),
            (Rows_t{{"TBX", "0"}, {"TBX", "5"}}));

  // A document leaves the box; the box leaves the work list.
  EXPECT_EQ(Post(s, "/api/storage/delete-doc", R"({"docId":555,"docType":2,"boxId":123456789})").body, "");
  // Only the document is gone; item 2001 is still in the box.
  EXPECT_EQ(Parse<std::vector<models::ShkInOfficeViewModel>>(Get(s, "/api/storage/in-box/123456789")).size(), 1u);
  // The delete goes through although the box was listed with CanDelete false, so that field does
  // not stop this request.
  EXPECT_EQ(Get(s, "/api/boxes/delete?boxId=123456789").body, "");
  EXPECT_EQ(Find(Parse<std::vector<models::ReturnBox>>(Get(s, "/api/boxes/get")), 123456789), nullptr);
  EXPECT_EQ(Get(s, "/api/boxes/get-carton").body, "{\"count\":0}\n");
}

TEST(OutgoingBoxesOffline, MoveToBoxRefusals) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  CancelItems(s);
  // An open box that holds a carton unit, and an open empty one.
  ASSERT_TRUE(
      s.Exec("insert into tb_out_in_work(transfer_box_id, create_employee_id) values (123456791, 1001), "
             "(123456789, 1001);"
             "insert into tb_out_doc(employee_id, shk_id, shk_type_id, transfer_box_id) "
             "values (1001, 42, -11, 123456791)"));
  // The sticker is built from the item number, so the last success case below finds item 2012
  // without naming it in plain digits.
  const std::string sticker = qxshk::EncodeFullV1(2012);
  ASSERT_FALSE(sticker.empty());

  struct Case {
    std::string body;
    std::string error;  // the refusal; "" for a success
    std::string reply;  // the success reply
  };
  // The cases share one store and run in order, so a success changes what later cases see. Item
  // 2012 starts in kOutgoingBox: scanning it into that same box must be refused before the last
  // case moves it away. Document numbers are tried at the 32-bit limit, where 2147483647 is
  // accepted and 2147483648 is too large. A missing box id is reported as null, and a missing or
  // null itemShk reads as an unknown item.
  const std::vector<Case> cases = {
      {MoveBody(999999999, "2001"), "Коробка не найдена 999999999", ""},
      {R"({"itemShk":"2001"})", "Коробка не найдена null", ""},
      {MoveBody(123456789, "DOCT2147483648"), "Слишком большой номер документа", ""},
      {MoveBody(123456789, "DOCT2147483647"), "", "{\"shkId\":2147483647}\n"},
      {MoveBody(123456789, "DOCT0"), "Товар не найден", ""},
      {MoveBody(123456789, "987654"), "Товар не найден", ""},
      {R"({"boxId":123456789})", "Товар не найден", ""},
      {R"({"boxId":123456789,"itemShk":null})", "Товар не найден", ""},
      {MoveBody(123456789, "2004"), "Вещь не отказная", ""},
      {MoveBody(123456789, "2002"), "Товар необходимо утилизировать", ""},
      {MoveBody(123456791, "2001"), "В таре 123456791 лежит картон, запикайте товар в другую коробку!", ""},
      {MoveBody(kOutgoingBox, "2012"), "Вещь уже находится в коробке", ""},
      // An item lying in another outgoing box moves, found by its sticker with blanks around it.
      {MoveBody(123456789, " " + sticker + " "), "", "{\"shkId\":2012}\n"},
  };
  for (const Case& c : cases) {
    // The count is taken anew for each case because the successes add messages of their own; a
    // refusal must leave it exactly as it was.
    const auto before = s.Rows("select count(*) from queue_out");
    auto reply = Post(s, "/api/storage/move-to-box", c.body);
    if (c.error.empty()) {
      EXPECT_EQ(reply.body, c.reply) << c.body;
      continue;
    }
    EXPECT_EQ(ErrorText(reply), c.error) << c.body << " -> " << reply.body;
    EXPECT_EQ(ErrorCode(reply), 400) << c.body;
    EXPECT_EQ(s.Rows("select count(*) from queue_out"), before) << c.body;  // nothing written
  }
  // The sticker is stored without the blanks that surrounded it in the request, and the item's
  // location is now the new box.
  EXPECT_EQ(s.Rows("select location_id, location_type_id, goods_sticker from sio where shk_id = 2012"),
            (Rows_t{{"123456789", "2", sticker}}));

  // A body that cannot be parsed is answered with code 405, whereas the refusals above, which come
  // from a readable request, carry 400.
  auto bad = Post(s, "/api/storage/move-to-box", "{");
  EXPECT_EQ(ErrorText(bad), "Невалидные данные");
  EXPECT_EQ(ErrorCode(bad), 405);
}

TEST(OutgoingBoxesOffline, CartonRefusals) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // 123456792 is empty, 123456793 holds 15 units, 123456789 is closed.
  std::string sql =
      "insert into tb_out_in_work(transfer_box_id, create_employee_id) values (123456792, 1001), (123456793, 1001);";
  // The units get ids 1000 to 1014 and type -11, the type that marks a unit as carton. Fifteen
  // leaves room for exactly five more under the limit of 20.
  for (int j = 0; j < 15; ++j) {
    sql += base::Sprintf(
        "insert into tb_out_doc(employee_id, shk_id, shk_type_id, transfer_box_id) values (1001, %v, -11, "
        "123456793);",
        1000 + j);
  }
  ASSERT_TRUE(s.Exec(sql));
  // Opening and closing through the program leaves a truly closed box, which the second case
  // needs.
  EXPECT_EQ(Get(s, "/api/boxes/create?boxShk=TRBX123456789").body, "{\"boxId\":123456789}\n");
  EXPECT_EQ(Get(s, "/api/boxes/close/123456789").body, "");

  struct Case {
    std::string body;
    std::string error;
  };
  // The limit applies to the box's total and not just to the request: 6 is a valid count by
  // itself, but 15 + 6 = 21 is over 20. Goods in the box are refused with a text of their own,
  // while carton already in it is not a refusal in itself.
  const std::vector<Case> cases = {
      {R"({"boxId":999999999,"count":1})", "Не найдена возвратная коробка"},
      {R"({"boxId":123456789,"count":1})", "Коробка 123456789 уже закрыта."},
      {R"({"boxId":800,"count":1})", "В таре 800 есть товары, поместите картон в пустую коробку!"},
      {R"({"boxId":123456792,"count":0})", std::string(kCartonLimit)},
      {R"({"boxId":123456792,"count":-1})", std::string(kCartonLimit)},
      {R"({"boxId":123456792,"count":21})", std::string(kCartonLimit)},
      {R"({"boxId":123456792,"count":2.5})", std::string(kCartonLimit)},
      {R"({"boxId":123456792,"count":"x"})", std::string(kCartonLimit)},
      {R"({"boxId":123456792})", std::string(kCartonLimit)},
      {R"({"boxId":123456793,"count":6})", std::string(kCartonLimit)},
  };
  for (const Case& c : cases) {
    auto reply = Post(s, "/api/storage/carton-to-box", c.body);
    EXPECT_EQ(ErrorText(reply), c.error) << c.body << " -> " << reply.body;
  }
  // Only the seeded units remain, so the request for six was refused as a whole and did not fill
  // the box up to the limit first.
  EXPECT_EQ(s.Rows("select transfer_box_id, count(*) from tb_out_doc group by transfer_box_id"),
            (Rows_t{{"123456793", "15"}}));
  EXPECT_EQ(s.Rows("select count(*) from queue_out where type = 'tb_doc'"), (Rows_t{{"0"}}));

  // Five more fill the box to its 20 units and close it.
  auto filled = Post(s, "/api/storage/carton-to-box", R"({"boxId":123456793,"count":5})");
  EXPECT_GT(Parse<models::ShkResult>(filled).ShkId, 0) << filled.body;
  EXPECT_EQ(s.Rows("select count(*) from tb_out_doc where transfer_box_id = 123456793"), (Rows_t{{"20"}}));
  // carton_count holds the box's total of 15 + 5 = 20, not the five units of the closing request.
  EXPECT_EQ(s.Rows("select carton_count, close_dt is not null from tb_out where transfer_box_id = 123456793"),
            (Rows_t{{"20", "1"}}));

  // The body is valid JSON but an array where an object is expected, and it is refused like broken
  // JSON.
  auto bad = Post(s, "/api/storage/carton-to-box", "[1]");
  EXPECT_EQ(ErrorText(bad), "Невалидные данные");
  EXPECT_EQ(ErrorCode(bad), 405);
}

TEST(OutgoingBoxesOffline, TwentyConcurrentCartonRequestsGetDisjointUnitIds) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // The requests are meant to arrive close together, so unit ids taken from the clock alone could
  // coincide. Each request gets a box of its own, 223456700 to 223456719, because a filled box is
  // closed and would refuse the next request.
  constexpr int kBoxes = 20;
  constexpr int kUnits = 3;
  std::string sql;
  for (int i = 0; i < kBoxes; ++i) {
    sql += base::Sprintf("insert into tb_out_in_work(transfer_box_id, create_employee_id) values (%v, 1001);",
                         223456700 + i);
  }
  ASSERT_TRUE(s.Exec(sql));

  // The vector gets its full size before the threads start. Each thread writes only its own
  // element, so no lock is needed and nothing is reallocated under them.
  std::vector<e2e::Reply_t> replies(kBoxes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBoxes; ++i) {
    // The index is captured by value, since the loop variable changes while the threads run; the
    // rest is shared by reference and outlives them because all are joined below.
    threads.emplace_back([&, i] {
      replies[i] =
          Post(s, "/api/storage/carton-to-box", base::Sprintf(R"({"boxId":%v,"count":%v})", 223456700 + i, kUnits));
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::int64_t> ids;
  for (int i = 0; i < kBoxes; ++i) {
    const std::int64_t first = Parse<models::ShkResult>(replies[i]).ShkId;
    ASSERT_GT(first, 0) << replies[i].body;
    // The reply names only the first id, so the whole range is rebuilt: a first id of N stands for
    // N, N + 1 and N + 2. The set drops duplicates, so any overlap between two requests leaves
    // fewer than 60 ids.
    for (int j = 0; j < kUnits; ++j) ids.insert(first + j);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBoxes * kUnits));
  // Every unit reached the store, each in its request's box.
  EXPECT_EQ(s.Rows("select count(distinct shk_id), count(distinct transfer_box_id) from tb_out_doc"),
            (Rows_t{{std::to_string(kBoxes * kUnits), std::to_string(kBoxes)}}));
  // The 3 in the query is kUnits written out; a change of that constant has to be made here too.
  EXPECT_EQ(s.Rows("select count(*) from tb_out where close_dt is not null and carton_count = 3"),
            (Rows_t{{std::to_string(kBoxes)}}));
}

TEST(OutgoingBoxesOffline, LabelsAndNumbers) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // The box is closed first so that scanning its label again below meets a closed box, not an open
  // one.
  EXPECT_EQ(Get(s, "/api/boxes/create?boxShk=TRBX123456789").body, "{\"boxId\":123456789}\n");
  EXPECT_EQ(Get(s, "/api/boxes/close/123456789").body, "");

  struct Case {
    std::string path;
    std::string error;
  };
  // A label needs the TRBX prefix and a long enough number, so the short one, the QR text and the
  // missing one all get the same refusal. In paths and queries, text that is no number, a missing
  // id and 0 are told apart from a well-formed number of an unknown box: get/abc is a wrong
  // number, get/999999999 is not found.
  const std::vector<Case> cases = {
      {"/api/boxes/create?boxShk=TRBX12345", "Невалидный шк коробки"},
      {"/api/boxes/create?boxShk=%241%3A2%3A123456790%3A3", "Невалидный шк коробки"},  // the box's QR code
      {"/api/boxes/create", "Невалидный шк коробки"},
      {"/api/boxes/create?boxShk=TRBX123456789", "Коробка 123456789 уже закрыта."},
      {"/api/boxes/get/999999999", "Коробка не найдена"},
      {"/api/boxes/get/abc", "Неверный номер коробки"},
      {"/api/boxes/close/abc", "Неверный номер коробки"},
      {"/api/boxes/delete?boxId=0", "Неверный номер коробки"},
      {"/api/boxes/delete", "Неверный номер коробки"},
      {"/api/storage/in-box/0", "Невалидные данные"},
      {"/api/storage/in-box/abc", "Невалидные данные"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(Get(s, c.path)), c.error) << c.path;
  }
  // A box without contents lists as [], not null.
  EXPECT_EQ(Get(s, "/api/storage/in-box/123456790").body, "[]\n");
}

// A close of a number the office holds no box under, mistyped or 0, is refused before the store,
// which would otherwise ship a closed, empty box under it.
TEST(OutgoingBoxesOffline, CloseOfABoxNotInWorkWritesNothing) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // One result covers the boxes in work, the ledger and the outgoing queue. The queue is reduced
  // to its row count and highest log_id, so a single added message is enough to make the two
  // snapshots differ.
  const std::string state =
      "select 'in work', transfer_box_id, close_dt from tb_out_in_work union all "
      "select 'ledger', transfer_box_id, close_dt from tb_out union all "
      "select 'queue', count(*), max(log_id) from queue_out";
  const Rows_t before = s.Rows(state);
  // Zero, a negative number and two well-formed numbers are tried. The last one is used for real
  // boxes in other tests but has not been opened in this store.
  for (const char* path :
       {"/api/boxes/close/0", "/api/boxes/close/-5", "/api/boxes/close/999999999", "/api/boxes/close/123456789"}) {
    auto reply = Get(s, path);
    EXPECT_EQ(ErrorText(reply), "Коробка не найдена") << path;
    EXPECT_EQ(ErrorCode(reply), 400) << path;
  }
  EXPECT_EQ(s.Rows(state), before);
  EXPECT_EQ(s.Rows("select count(*) from queue_out where type in ('tbout', 'tb_rdy_for_shp')"), (Rows_t{{"0"}}));

  // The office's own open box still closes.
  EXPECT_EQ(Get(s, "/api/boxes/close/" + std::to_string(kOutgoingBox)).body, "");
  // The single row shows that only the successful close sent a box message, and that it names the
  // right box.
  EXPECT_EQ(s.Rows("select json_extract(data, '$.transfer_box_id') from queue_out where type = 'tbout'"),
            (Rows_t{{std::to_string(kOutgoingBox)}}));
}

// An item that already carries a goods sticker keeps it when it is scanned into a box by its
// item sticker, and the box's tare declaration names it by that sticker; an item without one
// takes the scanned text.
TEST(OutgoingBoxesOffline, MoveToBoxKeepsTheItemsGoodsSticker) {
  auto office = Started::Offline();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  CancelItems(s);
  // Without an article both travel as attachments, which the declaration names by sticker.
  ASSERT_TRUE(
      s.Exec("update sio set goods_sticker = '#QN2001;own' where shk_id = 2001;"
             "update sio set chrt_id = null, nm_id = null where shk_id in (2001, 2012);"
             "update position set chrt_id = null, nm_id = null where rid in ('R2001', 'R2012');"
             "insert into tb_out_in_work(transfer_box_id, create_employee_id) values (123456789, 1001)"));
  // Both items are scanned by the sticker built from their number, so the only difference between
  // them is that 2001 already has a goods sticker.
  const std::string sticker2001 = qxshk::EncodeFullV1(2001);
  const std::string sticker2012 = qxshk::EncodeFullV1(2012);
  EXPECT_EQ(Post(s, "/api/storage/move-to-box", MoveBody(123456789, sticker2001)).body, "{\"shkId\":2001}\n");
  EXPECT_EQ(Post(s, "/api/storage/move-to-box", MoveBody(123456789, sticker2012)).body, "{\"shkId\":2012}\n");
  EXPECT_EQ(s.Rows("select shk_id, goods_sticker from sio where shk_id in (2001, 2012) order by shk_id"),
            (Rows_t{{"2001", "#QN2001;own"}, {"2012", sticker2012}}));
  // The messages must carry the same stickers as the rows, or the server would end up with another
  // sticker than the office. log_id gives the order of the scans.
  EXPECT_EQ(s.Rows("select json_extract(data, '$.shk_id'), json_extract(data, '$.goods_sticker') from queue_out "
                   "where type = 'sio' order by log_id"),
            (Rows_t{{"2001", "#QN2001;own"}, {"2012", sticker2012}}));

  EXPECT_EQ(Get(s, "/api/boxes/close/123456789").body, "");
  // json_each turns the declaration's attachment array into rows, and its key is the array index,
  // so the order checked is the order inside the message.
  EXPECT_EQ(s.Rows("select json_extract(a.value, '$.attachment_sticker') "
                   "from queue_out q, json_each(json_extract(q.data, '$.tare_declaration.tare_attachments')) a "
                   "where q.type = 'tbout' order by a.key"),
            (Rows_t{{"#QN2001;own"}, {sticker2012}}));
}

TEST(OutgoingBoxesOnline, TheServerReceivesEachStep) {
  auto office = Started::Online();
  // Only a start error that SkipReason accepts skips the test; any other failure to start is
  // reported by the ASSERT that follows.
  if (!office && Started::SkipReason(office.error())) GTEST_SKIP() << office.error().Text();
  ASSERT_TRUE(office) << office.error().Text();
  Started& s = **office;
  // With no rows from the server the list is null, not [] as for the contents of an empty box.
  EXPECT_EQ(Get(s, "/api/boxes/get").body, "null\n");
  // Both boxes are seeded as open and empty. Items 2001 and 2004 are marked for return, and only
  // 2004 also gets need_return_exists, which leads to its refusal near the end.
  ASSERT_TRUE(
      s.PgExec("insert into standin.tb_out_in_work_get_rows(transfer_box_id, create_dt, create_employee_id, close_dt, "
               "has_shks, tb_exists, shk_count, has_carton) values "
               "(123456789, '2025-03-05 14:07:00+03', 1001, null, false, true, 0, false), "
               "(123456790, '2025-03-05 14:07:00+03', 1001, null, false, true, 0, false);"
               "insert into standin.tb_out_get_carton_rows values (7);"
               "update standin.sio_get_all_rows set need_return = true where shk_id in (2001, 2004);"
               "update standin.sio_get_all_rows set need_return_exists = true where shk_id = 2004;"));
  // This drops the calls made by the start and by the listing above, so the recorded sequence
  // begins with the opening of the box.
  ASSERT_TRUE(s.pg()->ClearCalls());

  EXPECT_EQ(Get(s, "/api/boxes/create?boxShk=TRBX123456789").body, "{\"boxId\":123456789}\n");
  EXPECT_EQ(Post(s, "/api/storage/move-to-box", MoveBody(123456789, "2001")).body, "{\"shkId\":2001}\n");
  EXPECT_EQ(Post(s, "/api/storage/move-to-box", MoveBody(123456789, "DOCT555")).body, "{\"shkId\":555}\n");
  EXPECT_EQ(Get(s, "/api/boxes/close/123456789").body, "");
  const auto carton =
      Parse<models::ShkResult>(Post(s, "/api/storage/carton-to-box", R"({"boxId":123456790,"count":2})"));
  ASSERT_GT(carton.ShkId, 0);
  EXPECT_EQ(Get(s, "/api/boxes/delete?boxId=123456790").body, "");
  EXPECT_EQ(Get(s, "/api/boxes/get-carton").body, "{\"count\":7}\n");

  auto calls = s.pg()->Calls();
  ASSERT_TRUE(calls) << calls.error().Text();
  std::vector<pgtest::Call_t> got;
  // The arguments of sio_set are blanked so that the sequence can be compared as a whole; the two
  // that matter here are checked separately below.
  for (const auto& c : *calls) got.push_back(c.fn == "ulvo.sio_set" ? pgtest::Call_t{c.fn, ""} : c);
  const std::string t0 = std::to_string(carton.ShkId);
  const std::string t1 = std::to_string(carton.ShkId + 1);
  // The order is part of the check. Moving, closing and adding carton each read the boxes in work
  // before they write, while opening, deleting and get-carton go straight to their call. Carton
  // also reads the items and documents of the box, to see what it holds, then sends one
  // tb_out_doc_set per unit and closes the box last.
  const std::vector<pgtest::Call_t> want = {
      {"ulvo.tb_out_create", "[7001, 123456789, 1001, 2]"},
      {"ulvo.tb_out_in_work_get", "[7001]"},
      {"ulvo.sio_get_all", R"([7001, null, null, "2001"])"},
      {"ulvo.tb_out_doc_get_by_transfer_box", "[7001, 123456789]"},
      {"ulvo.sio_set", ""},
      {"ulvo.tb_out_in_work_get", "[7001]"},
      {"ulvo.tb_out_doc_set", "[7001, 1001, 123456789, 555, 2]"},
      {"ulvo.tb_out_in_work_get", "[7001]"},
      {"ulvo.tb_out_close", "[7001, 123456789, 1001]"},
      {"ulvo.tb_out_in_work_get", "[7001]"},
      {"ulvo.sio_get_by_location", "[7001, 123456790, 2]"},
      {"ulvo.tb_out_doc_get_by_transfer_box", "[7001, 123456790]"},
      {"ulvo.tb_out_doc_set", "[7001, 1001, 123456790, " + t0 + ", -11]"},
      {"ulvo.tb_out_doc_set", "[7001, 1001, 123456790, " + t1 + ", -11]"},
      {"ulvo.tb_out_close", "[7001, 123456790, 1001]"},
      {"ulvo.tb_out_del", "[7001, 123456790]"},
      {"ulvo.tb_out_get_carton", "[7001]"},
  };
  EXPECT_EQ(got, want);
  for (const auto& c : *calls) {
    if (c.fn != "ulvo.sio_set") continue;
    EXPECT_NE(c.args.find(R"("location_id": 123456789)"), std::string::npos) << c.args;
    EXPECT_NE(c.args.find(R"("location_type_id": 2)"), std::string::npos) << c.args;
  }

  // The listed box with its display fields.
  auto boxes = Parse<std::vector<models::ReturnBox>>(Get(s, "/api/boxes/get"));
  const models::ReturnBox* box = Find(boxes, 123456789);
  ASSERT_NE(box, nullptr);
  // The seeded row is open and without contents, and such a box may be deleted; the closed box
  // with an item in the offline test may not.
  EXPECT_EQ(box->CanDelete, (null::Bool{true, true}));

  // An item sold online; a box the server already knows.
  EXPECT_EQ(ErrorText(Post(s, "/api/storage/move-to-box", MoveBody(123456789, "2004"))),
            "Товар продан. Необходимо провести возврат!");
  // The server's error is turned into a message for the user that names the box, even though its
  // text here has ALREADY in capitals.
  ASSERT_TRUE(s.pg()->Fail("ulvo.tb_out_create", "transfer box 123456791 ALREADY exists"));
  EXPECT_EQ(ErrorText(Get(s, "/api/boxes/create?boxShk=TRBX123456791")), "Коробка уже существует '123456791'");
}

}  // namespace
}  // namespace goods
