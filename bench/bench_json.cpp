// Writing item-like records: our Go-compatible writer against nlohmann-json's dump of the same
// data. BM_Ratio prints both times and their ratio (nlohmann / ours) as counters. BM_Read and
// BM_NlohmannParse show the reading side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/base/record.h"

namespace {

// Fills one fixed list of records and times turning it into JSON text and back. The list is made
// once and shared read-only by the benchmarks; BuildNlohmann copies it into a document tree, while
// WriteOurs goes straight from the structs to text. Both reading benchmarks take their input from
// WriteOurs, so they parse the same bytes. Each benchmark prepares its input before its loop,
// which keeps that work out of the measured time.
constexpr int kRecords = 10000;

// 30 fields, shaped like an item in the office: ids, texts, flags and coordinates.
struct Item {
  std::int64_t ShkId, LocationId, LocationTypeId, ChrtId, NmId, PhotoCount, SafePackId, UserPhone, StickerId,
      SmId;
  std::string LocationName, UserId, Barcode, Srid, UserName, BrandName, Contents, ImtName, Size, Address,
      PaymentType, CancelDt;
  bool NeedReturn, IsCourier, IsAdult, IsFinal, IsDeleted;
  double Price, Lat, Long;
  // The keys and their order are repeated by hand in BuildNlohmann, so a field added or renamed
  // here must change there too, or the two sides no longer write the same data. Some keys differ
  // from the member name, such as Srid under "rid" and Size under "tech_size".
  ULVO_RECORD(Item, ULVO_FIELD(ShkId, "shk_id"), ULVO_FIELD(LocationId, "location_id"),
              ULVO_FIELD(LocationTypeId, "location_type_id"), ULVO_FIELD(ChrtId, "chrt_id"),
              ULVO_FIELD(NmId, "nm_id"), ULVO_FIELD(PhotoCount, "photo_count"), ULVO_FIELD(SafePackId, "sfpack_id"),
              ULVO_FIELD(UserPhone, "user_phone"), ULVO_FIELD(StickerId, "qxsticker_id"), ULVO_FIELD(SmId, "sm_id"),
              ULVO_FIELD(LocationName, "location_name"), ULVO_FIELD(UserId, "user_id"),
              ULVO_FIELD(Barcode, "barcode"), ULVO_FIELD(Srid, "rid"), ULVO_FIELD(UserName, "user_name"),
              ULVO_FIELD(BrandName, "brand_name"), ULVO_FIELD(Contents, "contents"), ULVO_FIELD(ImtName, "imt_name"),
              ULVO_FIELD(Size, "tech_size"), ULVO_FIELD(Address, "address"),
              ULVO_FIELD(PaymentType, "payment_type"), ULVO_FIELD(CancelDt, "cancel_dt"),
              ULVO_FIELD(NeedReturn, "need_return"), ULVO_FIELD(IsCourier, "is_courier"),
              ULVO_FIELD(IsAdult, "is_adult"), ULVO_FIELD(IsFinal, "is_final_status"),
              ULVO_FIELD(IsDeleted, "is_deleted"), ULVO_FIELD(Price, "price"), ULVO_FIELD(Lat, "lat"),
              ULVO_FIELD(Long, "long"));
};

std::vector<Item> MakeItems() {
  std::vector<Item> items(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    Item& it = items[i];
    it.ShkId = 10000000000 + i;
    // Cycles through 1000 to 1049, so record 73 gets location 1023 and the name below ends in the
    // same number.
    it.LocationId = 1000 + i % 50;
    it.LocationTypeId = 3;
    it.ChrtId = 55500000 + i;
    it.NmId = 123456789 + i;
    it.PhotoCount = i % 7;
    it.SafePackId = 0;
    it.UserPhone = 79001234567 + i;
    it.StickerId = 9000000 + i;
    it.SmId = i % 2 ? 5 : 17;
    it.LocationName = "Полка " + std::to_string(it.LocationId);
    it.UserId = std::to_string(300000000 + i);
    it.Barcode = "2000" + std::to_string(i);
    it.Srid = "7f1c2d3e-" + std::to_string(i);
    it.UserName = "Иван Петров";
    // Go's standard encoder escapes &, < and > by default and nlohmann's dump does not, so equal
    // data need not give equal bytes.
    it.BrandName = "Brand & Co <b>";
    // Quotes here and the line break in Address make the writers escape. The Cyrillic text must
    // stay valid UTF-8, because dump() throws on invalid bytes by default.
    it.Contents = "Куртка зимняя, \"пуховая\"";
    it.ImtName = "Куртка";
    it.Size = "XL";
    it.Address = "г. Москва, ул. Ленина, д. 1\nкв. 2";
    it.PaymentType = "SRG";
    it.CancelDt = "2025-04-09T13:05:07+03:00";
    it.NeedReturn = i % 3 == 0;
    it.IsCourier = i % 5 == 0;
    it.IsAdult = false;
    it.IsFinal = true;
    it.IsDeleted = false;
    it.Price = 1299.5 + i;
    it.Lat = 55.751244;
    it.Long = 37.618423;
  }
  return items;
}

const std::vector<Item>& Items() {
  // Built on the first call and kept until the program exits, so returned references stay valid
  // whichever benchmark runs first.
  static const std::vector<Item> items = MakeItems();
  return items;
}

std::string WriteOurs(const std::vector<Item>& items) {
  base::JsonWriter w;
  base::WriteJsonValue(w, items);
  return w.Take();
}

nlohmann::ordered_json BuildNlohmann(const std::vector<Item>& items) {
  // The ordered form keeps keys in insertion order, where plain json would sort them. Starting
  // from array() makes an empty list come out as [] rather than null.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const Item& it : items) {
    nlohmann::ordered_json o;
    // The first key turns the null value into an object. Each new key is searched for among the
    // earlier ones, which is part of the build cost.
    o["shk_id"] = it.ShkId;
    o["location_id"] = it.LocationId;
    o["location_type_id"] = it.LocationTypeId;
    o["chrt_id"] = it.ChrtId;
    o["nm_id"] = it.NmId;
    o["photo_count"] = it.PhotoCount;
    o["sfpack_id"] = it.SafePackId;
    o["user_phone"] = it.UserPhone;
    o["qxsticker_id"] = it.StickerId;
    o["sm_id"] = it.SmId;
    o["location_name"] = it.LocationName;
    o["user_id"] = it.UserId;
    o["barcode"] = it.Barcode;
    o["rid"] = it.Srid;
    o["user_name"] = it.UserName;
    o["brand_name"] = it.BrandName;
    o["contents"] = it.Contents;
    o["imt_name"] = it.ImtName;
    o["tech_size"] = it.Size;
    o["address"] = it.Address;
    o["payment_type"] = it.PaymentType;
    o["cancel_dt"] = it.CancelDt;
    o["need_return"] = it.NeedReturn;
    o["is_courier"] = it.IsCourier;
    o["is_adult"] = it.IsAdult;
    o["is_final_status"] = it.IsFinal;
    o["is_deleted"] = it.IsDeleted;
    o["price"] = it.Price;
    o["lat"] = it.Lat;
    o["long"] = it.Long;
    // Moving hands over the finished object without a deep copy of its 30 values.
    arr.push_back(std::move(o));
  }
  return arr;
}

void BM_Writer(benchmark::State& state) {
  const auto& items = Items();
  for (auto _ : state) benchmark::DoNotOptimize(WriteOurs(items));
  // Turns the rate into records per second: 50 iterations count as 500000 records.
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  // Built once outside the loop, so only serialising a ready tree is timed.
  const auto doc = BuildNlohmann(Items());
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_NlohmannBuildAndDump(benchmark::State& state) {
  const auto& items = Items();
  // Starts from the structs as WriteOurs does; building and freeing the temporary tree count too.
  for (auto _ : state) benchmark::DoNotOptimize(BuildNlohmann(items).dump());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NlohmannBuildAndDump)->Unit(benchmark::kMillisecond);

// Reading the same text back into records, against nlohmann's parse into its own document.
void BM_Read(benchmark::State& state) {
  const std::string text = WriteOurs(Items());
  for (auto _ : state) {
    // A fresh vector each pass, so allocating and freeing the records is part of the reading time.
    std::vector<Item> items;
    if (!base::FromJson(text, items)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string text = WriteOurs(Items());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Runs the three variants in turn within each iteration, so a slow spell of the machine tends to
// touch them all rather than one.
void BM_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& items = Items();
  const auto doc = BuildNlohmann(items);
  double ours = 0, dump = 0, build_dump = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(WriteOurs(items));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(doc.dump());
    auto t2 = Clock::now();
    // The temporary document and string are destroyed before t3 is read, so their release is
    // included.
    benchmark::DoNotOptimize(BuildNlohmann(items).dump());
    auto t3 = Clock::now();
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    dump += std::chrono::duration<double, std::milli>(t2 - t1).count();
    build_dump += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["dump_ms"] = dump / n;
  state.counters["build_dump_ms"] = build_dump / n;
  // Dividing the sums equals dividing the averages, as n cancels out: 500 ms against 200 ms over
  // 10 iterations is 50 / 20 = 2.5. Above 1 means our writer was faster.
  state.counters["dump_over_ours"] = dump / ours;
  state.counters["build_dump_over_ours"] = build_dump / ours;
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond);

}  // namespace
