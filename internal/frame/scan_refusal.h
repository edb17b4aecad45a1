#pragma once
// The answer of a scan the wavebreaker screens refuse. Internal to the handler areas.
#include <string>
#include <utility>

#include "internal/models/shk_in_office.h"
#include "internal/models/views.h"

namespace frame {

// A refused scan with the text the screen shows to the operator.
inline models::WavebreakerScanResult Refused(std::string text) {
  return models::NewWavebreakerScanResult2(models::ScanError, {std::move(text), true});
}

}  // namespace frame
