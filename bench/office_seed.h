#pragma once
// The large office the store-backed benchmarks list: `items` items of `customers` customers,
// all lying on `cells` wavebreaker cells of the test office, written straight into the local
// database of a program folder that BindOffice has prepared. Call before the program starts.
#include <cstdint>
#include <string>

#include "internal/storage/storage.h"
#include "lib/base/context.h"
#include "lib/base/error.h"

namespace bench {

inline base::Status SeedOffice(const std::string& folder, std::int64_t items, std::int64_t customers,
                               std::int64_t cells) {
  auto db = storage::Open("sqlite3", "file:" + folder + "/database.sqlite?_journal_mode=WAL&_busy_timeout=5000", 1, 1);
  if (!db) return base::Fail(db.error().Text());
  const char* seed =
      "insert into status(status_id, status_name, is_final) values (1, 'в пути', 0);"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < ?1) "
      "insert into position(rv, rid, dst_office_id, status_id, user_id, user_name, user_phone, nm_id, chrt_id, "
      "price, photo_count, brand_name, imt_name, tech_size, payment_type, subject_id, sale_conditions, sm_id) "
      "select 1, 'R' || i, 7001, 1, 'U' || (i % ?2), 'Покупатель ' || (i % ?2), 79990000000 + i % ?2, "
      "100000 + i, 200000 + i, 1000 + i, 3, 'Бренд', 'Футболка', 'M', 'CRD', 10, 0, 1 from n;"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < ?1) "
      "insert into sio(shk_id, location_id, location_type_id, user_id, rid, barcode, qxsticker_id) "
      "select 10000000000 + i, 1 + i % ?3, 6, 'U' || (i % ?2), 'R' || i, '20' || i, 500000 + i from n;";
  const base::SqlValue args[] = {items, customers, cells};
  if (auto r = (*db)->Exec(base::Context::Background(), seed, args); !r) return base::Fail(r.error().Text());
  return {};
}

}  // namespace bench
