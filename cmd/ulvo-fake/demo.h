#pragma once
// The demonstration office of `scripts/run --demo`, as the operator's services played by the
// test fake (internal/fakeremote) know it: what its activation answers, the labels the box
// reservation hands out, and the messages the sync service holds for the store on the morning
// the demonstration starts (the dictionaries, an incoming box and the customers' items in it).
//
// Install sets the answers once, before the fake's first call; from then on the fake and the
// sync service serve them from their own threads.
#include <cstdint>
#include <string_view>

#include "internal/fakeremote/fakeremote.h"
#include "internal/fakeremote/sync_service.h"

namespace ulvo_fake {

// The office, its store id and the office barcode the activation is scanned with.
inline constexpr std::int64_t kOffice = 7001;
inline constexpr std::int64_t kDbId = 9001;
inline constexpr std::string_view kOfficeShk = "OFFC0007001000";
// The box on its way in, holding every item of the morning.
inline constexpr std::int64_t kIncomingBox = 123450001;
// The first label the box reservation hands out; the following ones count up from it.
inline constexpr std::int64_t kFirstBoxLabel = 123459001;

void Install(fakeremote::Fake_t& fake, fakeremote::SyncService_t& sync);

}  // namespace ulvo_fake
