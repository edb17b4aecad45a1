#include "internal/messages/messages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace messages {
namespace {

using Map = std::map<std::string, std::string, std::less<>>;

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

// The installed map; held by shared pointer so a reader keeps its copy while Set replaces it.
std::shared_ptr<const Map>& Current() {
  static std::shared_ptr<const Map> current = std::make_shared<const Map>();
  return current;
}

// Counts the Sets, so that a thread sees whether the map it holds is still the installed one.
std::atomic<std::uint64_t> g_generation{1};

// The installed map, as the calling thread last took it: a listing asks for texts for each of
// thousands of rows, and only a Set since the last call makes it take the lock again.
const Map& Load() {
  thread_local std::shared_ptr<const Map> held;
  thread_local std::uint64_t held_generation = 0;
  if (held_generation != g_generation.load(std::memory_order_acquire)) {
    std::lock_guard lock(Mu());
    held = Current();
    held_generation = g_generation.load(std::memory_order_relaxed);
  }
  return *held;
}

}  // namespace

void Set(std::map<std::string, std::string> texts) {
  auto next = std::make_shared<const Map>(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  std::lock_guard lock(Mu());
  Current() = std::move(next);
  g_generation.fetch_add(1, std::memory_order_release);
}

std::string Get(std::string_view key, std::span<const base::Arg> values) {
  const Map& map = Load();
  std::string out;
  if (auto it = map.find(key); it != map.end()) {
    out = it->second;
  } else {
    out.append(kUndefinedPrefix);
    out.append(key);
  }
  for (const base::Arg& v : values) {
    out += " '";
    out += base::Sprintf("%v", std::span<const base::Arg>(&v, 1));
    out += '\'';
  }
  return out;
}

}  // namespace messages
