#pragma once
// The lock of one office's cell writes. Choosing or checking a wavebreaker cell reads the
// stock and the write that fills the cell is a second store call; every put or move into a
// cell holds this lock across both, so that no other write of the office can fill the same
// cell in between. The lock belongs to this process and so serves both editions.
#include <cstdint>
#include <mutex>

namespace frame {

std::mutex& OfficeLock(std::int64_t office);

}  // namespace frame
