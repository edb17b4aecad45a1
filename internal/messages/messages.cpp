#include "internal/messages/messages.h"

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

std::shared_ptr<const Map> Load() {
  std::lock_guard lock(Mu());
  return Current();
}

}  // namespace

void Set(std::map<std::string, std::string> texts) {
  auto next = std::make_shared<const Map>(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  std::lock_guard lock(Mu());
  Current() = std::move(next);
}

std::string Get(std::string_view key, std::span<const base::Arg> values) {
  const std::shared_ptr<const Map> map = Load();
  std::string out;
  if (auto it = map->find(key); it != map->end()) {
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
