// The JSON bodies of the write routes on arbitrary bytes: each body record either refuses the
// text with an error or takes it, and what it takes encodes to JSON that decodes to the same
// value. The handlers decode their bodies with exactly these calls before anything is written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/boxes_out.h"
#include "internal/models/item_requests.h"
#include "internal/models/offline_exchange.h"
#include "internal/models/point_score.h"
#include "internal/models/sale.h"
#include "internal/models/store_goods.h"
#include "internal/models/wavebreaker.h"
#include "lib/base/json.h"
#include "lib/base/record.h"

namespace {

[[noreturn]] void Crash(const char* body, const char* what) {
  std::fprintf(stderr, "fuzz_bodies: %s: %s\n", body, what);
  std::abort();
}

template <class T>
void RoundTrip(const char* body, std::string_view text) {
  T value{};
  if (!base::FromJson(text, value)) return;
  auto once = base::ToJson(value);
  if (!once) Crash(body, "a decoded body does not encode");
  T back{};
  if (!base::FromJson(*once, back)) Crash(body, "an encoded body does not decode");
  auto twice = base::ToJson(back);
  if (!twice || *twice != *once) Crash(body, "a body's round trip changed its value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the body, so that the corpus grows per record.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 11) {
    case 0: RoundTrip<models::CreateSaleModel>("sale", text); break;
    case 1: RoundTrip<models::PutShksList_t>("item placement", text); break;
    case 2: RoundTrip<std::vector<models::Sio_set_defect_in_t>>("defect report", text); break;
    case 3: RoundTrip<models::MoveToBoxInput>("move to box", text); break;
    case 4: RoundTrip<models::CartonToBoxInput>("carton to box", text); break;
    case 5: RoundTrip<models::DocDeleteModel>("box document removal", text); break;
    case 6: RoundTrip<models::DriverScore_t>("driver score", text); break;
    case 7: RoundTrip<models::PointRatingCreateScore_t>("point score", text); break;
    case 8: RoundTrip<models::WavebreakerPrintFilter>("cell sheet filter", text); break;
    case 9: RoundTrip<models::OfficeActivateIn_t>("office activation", text); break;
    default: RoundTrip<models::LocalLogin_t>("local sign-in", text); break;
  }
  return 0;
}
