#pragma once
// Tree3_t maps byte strings to values and answers, for a given string, the value of the
// longest stored key that is a prefix of it and how many stored keys are prefixes of it.
// The route tables of the authentication chain and of the time-limit and request-logging
// middlewares keep their path prefixes in such trees.
//
// It is not a tree of nodes: every byte of every stored key is one entry of a single hash
// map, identified by (running hash after the byte, position, byte). The running hash comes
// from State256_t, a permutation of the 256 byte values that each byte stirs. Matching is
// byte by byte: no path segments, letter case matters.
//
// A walk can collide with another key's entries, so each stored key is kept whole beside its
// value, and Search takes a value only when the searched text really begins with its key: a
// colliding path never gets another route's value, nor loses the value of its own longer key.
//
// Filled by Add while its owner is built, before the tree is shared; afterwards any number of
// threads may Search at once without a lock. Search allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tst {

// Positions are held in a signed 32-bit field, so keys and the searched part of a string
// are limited to 2^31 bytes.
inline constexpr std::size_t kMaxKeyBytes = std::size_t{1} << 31;

// The state of one walk over a string.
struct State256_t {
  // What one step gives back: S[i] and S[j] after the swap, with i and j.
  struct Step_t {
    std::uint8_t si;
    std::uint8_t sj;
    std::int64_t i;
    std::int64_t j;
  };

  std::array<std::uint8_t, 256> S;  // a permutation of the byte values
  std::int64_t i;                   // 0..255
  std::int64_t j;                   // 0..255

  // The starting state: the identity permutation, i = 0, j = 1.
  void Reset() {
    S = kIdentity;
    i = 0;
    j = 1;
  }
  // Advances the state by byte c.
  Step_t StateNext(std::uint8_t c) {
    i = (i + 1) % 256;
    j = (j + S[i] + c + 1) % 256;
    std::swap(S[i], S[j]);
    return {S[i], S[j], i, j};
  }

 private:
  static constexpr std::array<std::uint8_t, 256> kIdentity = [] {
    std::array<std::uint8_t, 256> a{};
    for (int k = 0; k < 256; ++k) a[k] = static_cast<std::uint8_t>(k);
    return a;
  }();
};

// The running hash step: h <- (S[i]*h + i) * (S[j]*h + j), modulo 2^64.
struct Mix3_t {
  std::uint64_t operator()(std::uint64_t h, const State256_t::Step_t& s) const {
    return (s.si * h + static_cast<std::uint64_t>(s.i)) * (s.sj * h + static_cast<std::uint64_t>(s.j));
  }
};

// The key of the map: equal when all three fields are equal.
struct key3_t {
  std::uint64_t hash;  // running hash after this byte
  std::int32_t pos;    // position of the byte, from 0
  std::uint8_t code;   // the byte
  bool operator==(const key3_t&) const = default;
};

// The value of a stored key, with the key itself. Keys whose walks end on the same entry
// (a collision) are chained.
template <class V>
struct mapped3_t {
  std::string key;
  V value;
  std::unique_ptr<mapped3_t> next;
};

// What Search answers.
template <class V>
struct Found3_t {
  V value{};               // of the longest stored key that is a prefix; V{} when none
  std::int64_t stop = 0;   // the position at which the walk ended
  std::int64_t count = 0;  // how many stored keys are prefixes of the text
};

// Mix is the running hash step; tests pass another one to force collisions.
template <class V, class Mix = Mix3_t>
class Tree3_t {
 public:
  // Stores value under key and answers true; answers false and keeps the stored value when
  // the key is stored already (or longer than kMaxKeyBytes). An empty key is filed apart,
  // replaced by every later empty key (true each time), and never found by Search.
  bool Add(std::string_view key, V value) {
    if (key.size() > kMaxKeyBytes) return false;
    if (key.empty()) {
      std::unique_ptr<mapped3_t<V>>& slot = root_[key3_t{0, 0, 0}];
      for (mapped3_t<V>* m = slot.get(); m; m = m->next.get()) {
        if (m->key.empty()) {
          m->value = std::move(value);
          return true;
        }
      }
      Link(slot, key, std::move(value));
      return true;
    }
    State256_t st;
    st.Reset();
    std::uint64_t h = 0;
    std::unique_ptr<mapped3_t<V>>* slot = nullptr;
    for (std::size_t p = 0; p < key.size(); ++p) {
      const auto c = static_cast<std::uint8_t>(key[p]);
      h = mix_(h, st.StateNext(c));
      slot = &root_[key3_t{h, static_cast<std::int32_t>(p), c}];
    }
    for (mapped3_t<V>* m = slot->get(); m; m = m->next.get()) {
      if (m->key == key) return false;
    }
    Link(*slot, key, std::move(value));
    return true;
  }

  // Walks s byte by byte and ends at the first byte whose entry is absent (stop is then its
  // position) or after the last byte (stop is the last position; 0 for the empty string).
  Found3_t<V> Search(std::string_view s) const {
    Found3_t<V> r;
    const std::size_t n = s.size() < kMaxKeyBytes ? s.size() : kMaxKeyBytes;
    State256_t st;
    st.Reset();
    std::uint64_t h = 0;
    for (std::size_t p = 0; p < n; ++p) {
      const auto c = static_cast<std::uint8_t>(s[p]);
      h = mix_(h, st.StateNext(c));
      auto it = root_.find(key3_t{h, static_cast<std::int32_t>(p), c});
      if (it == root_.end()) {
        r.stop = static_cast<std::int64_t>(p);
        return r;
      }
      // A value entry reached by collision belongs to another key, but the same entry may
      // also lie on the way to a longer key that does match: the walk goes on past it.
      if (const mapped3_t<V>* m = Match(it->second.get(), s.substr(0, p + 1))) {
        r.value = m->value;
        ++r.count;
      }
      r.stop = static_cast<std::int64_t>(p);
    }
    return r;
  }

 private:
  struct Hash3 {
    std::size_t operator()(const key3_t& k) const {
      std::uint64_t x = k.hash ^ ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.pos)) << 8) | k.code) *
                                     0x9E3779B97F4A7C15ULL;
      x ^= x >> 31;
      return static_cast<std::size_t>(x);
    }
  };

  static void Link(std::unique_ptr<mapped3_t<V>>& slot, std::string_view key, V value) {
    auto rec = std::make_unique<mapped3_t<V>>(mapped3_t<V>{std::string(key), std::move(value), nullptr});
    rec->next = std::move(slot);
    slot = std::move(rec);
  }

  static const mapped3_t<V>* Match(const mapped3_t<V>* m, std::string_view prefix) {
    for (; m; m = m->next.get()) {
      if (m->key == prefix) return m;
    }
    return nullptr;
  }

  // Null for an entry that only lies on the way to a longer key.
  std::unordered_map<key3_t, std::unique_ptr<mapped3_t<V>>, Hash3> root_;
  [[no_unique_address]] Mix mix_;
};

// A new, empty tree.
template <class V>
Tree3_t<V> NewTree3() {
  return Tree3_t<V>();
}

}  // namespace tst
