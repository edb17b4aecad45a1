#pragma once
// The offline edition's exchange list with its delays, ready for start-up to hand to CRON on a
// thread of its own. The jobs are bound to `h`, which must outlive the list. Empty online.
//
//   metrics 30 s, check is-active 60 s, queue in 30 s / 0.3 s, queue out 30 s / 0.3 s,
//   import 30 s / 0.3 s, position requery 900 s, health message 300 s, purge 21,600 s
//   (idle delay / delay after a run that asked to run again)
#include <vector>

#include "internal/offline/cron.h"
#include "internal/offline/offline.h"

namespace offline {

std::vector<CronFn_t> ExchangeList(frame::Frame_t& h);

}  // namespace offline
