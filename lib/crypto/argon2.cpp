// BLAKE2b (RFC 7693) and Argon2id (RFC 9106), written from the RFCs. OpenSSL 3.0 offers
// BLAKE2b only with its full 64-byte output, while Argon2 needs other output lengths (its
// 6-byte customer-code tags among them), so the hash is ours as well.
#include <array>
#include <cstring>
#include <vector>

#include "lib/crypto/crypto.h"

namespace crypto {
namespace {

constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// The order in which each of the 12 rounds takes the 16 message words. Rows 10 and 11 repeat rows
// 0 and 1, so the round loop can walk the table without a modulo.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

constexpr std::size_t kBlake2bBlock = 128;
constexpr std::size_t kBlake2bMaxOut = 64;

// n must lie in 1..63: with 0 the left shift would be by 64, which is undefined for a 64-bit
// value.
constexpr std::uint64_t Rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads little-endian on any host by starting with the top byte p[7]; working bytewise also means
// p needs no alignment.
std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Store64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Low byte first: 1024 is appended as the bytes 00 04 00 00.
void AppendLe32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Mixes one 128-byte block into the state h. t is the count of message bytes up to the end of this
// block, without padding, and last must be true for the final block and no other; both change the
// result.
void Compress(std::array<std::uint64_t, 8>& h, const unsigned char* block, std::uint64_t t, bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Load64(block + 8 * i);
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= t;  // messages here stay far below 2^64 bytes: the high counter word stays 0
  if (last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 63);
  };
  // Each round mixes the four columns of the 4x4 word matrix v and then its four diagonals. The
  // second group reads what the first has written, so the two cannot be swapped.
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

// Unkeyed BLAKE2b with 1..64 output bytes (checked by the callers).
std::string Blake2bRaw(std::string_view data, std::size_t out_len) {
  std::array<std::uint64_t, 8> h = kIv;
  // The output length enters the starting state, so a 6-byte hash is not the first 6 bytes of the
  // 64-byte hash of the same data.
  h[0] ^= 0x01010000ULL ^ out_len;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  std::uint64_t done = 0;
  // The comparison is strict because the final block needs the last flag even when it is full. For
  // 256 bytes the loop runs once with done = 128, and the other 128 bytes go to the final call
  // with a count of 256.
  while (left > kBlake2bBlock) {
    done += kBlake2bBlock;
    Compress(h, p, done, false);
    p += kBlake2bBlock;
    left -= kBlake2bBlock;
  }
  // The rest is padded with zeros, but the counter below leaves the padding out. Empty data still
  // compresses one zero block with count 0, and memcpy is skipped since an empty view may hold a
  // null pointer.
  unsigned char last[kBlake2bBlock] = {};
  if (left > 0) std::memcpy(last, p, left);
  Compress(h, last, done + left, true);
  unsigned char out[kBlake2bMaxOut];
  for (int i = 0; i < 8; ++i) Store64(out + 8 * i, h[i]);
  return std::string(reinterpret_cast<const char*>(out), out_len);
}

// Argon2 ------------------------------------------------------------------------------------

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::size_t kBlockWords = 128;
constexpr std::size_t kBlockBytes = 1024;
constexpr std::uint32_t kSyncPoints = 4;       // slices per pass
constexpr std::uint32_t kAddressesPerBlock = 128;
constexpr std::uint32_t kMinTagLength = 4;       // RFC 9106 section 3.1
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;    // 2^24 - 1

using Block = std::array<std::uint64_t, kBlockWords>;

// H' of RFC 9106 section 3.3: a hash of any length built from 64-byte BLAKE2b outputs.
std::string HashPrime(std::uint32_t out_len, std::string_view input) {
  std::string in;
  AppendLe32(in, out_len);
  in.append(input);
  if (out_len <= kBlake2bMaxOut) return Blake2bRaw(in, out_len);
  // The number of 32-byte pieces before the last hash, chosen so that 33 to 64 bytes remain for
  // it. For 1024 bytes r is 1055 / 32 - 2 = 30, giving 960 bytes and then 64; for 65 bytes r is 1,
  // giving 32 and then 33.
  const std::uint32_t r = (out_len + 31) / 32 - 2;
  std::string out;
  out.reserve(out_len);
  std::string v = Blake2bRaw(in, kBlake2bMaxOut);
  out.append(v, 0, 32);
  for (std::uint32_t i = 2; i <= r; ++i) {
    // Only the first half of each hash is output, but all 64 bytes feed the next one, so v must
    // not be cut.
    v = Blake2bRaw(v, kBlake2bMaxOut);
    out.append(v, 0, 32);
  }
  out.append(Blake2bRaw(v, out_len - 32 * r));
  return out;
}

// Reads exactly 1024 bytes and does not check the length, so the caller must supply that many.
Block BlockFromBytes(std::string_view bytes) {
  Block b{};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < kBlockWords; ++i) b[i] = Load64(p + 8 * i);
  return b;
}

std::string BytesFromBlock(const Block& b) {
  std::string s(kBlockBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(s.data());
  for (std::size_t i = 0; i < kBlockWords; ++i) Store64(p + 8 * i, b[i]);
  return s;
}

// Only the low 32 bits of each factor count, so their product fits in 64 bits; the doubling then
// wraps modulo 2^64.
constexpr std::uint64_t Mul(std::uint64_t a, std::uint64_t b) { return 2 * (a & 0xFFFFFFFFULL) * (b & 0xFFFFFFFFULL); }

// The BLAKE2b mixing step with the same rotations, but with Mul in place of the message words.
// Each line uses values updated by the lines above it, so the order is fixed.
void Gb(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = a + b + Mul(a, b);
  d = Rotr(d ^ a, 32);
  c = c + d + Mul(c, d);
  b = Rotr(b ^ c, 24);
  a = a + b + Mul(a, b);
  d = Rotr(d ^ a, 16);
  c = c + d + Mul(c, d);
  b = Rotr(b ^ c, 63);
}

// The permutation P over eight 16-byte registers, given as 16 word references.
void Permute(std::uint64_t* v[16]) {
  Gb(*v[0], *v[4], *v[8], *v[12]);
  Gb(*v[1], *v[5], *v[9], *v[13]);
  Gb(*v[2], *v[6], *v[10], *v[14]);
  Gb(*v[3], *v[7], *v[11], *v[15]);
  Gb(*v[0], *v[5], *v[10], *v[15]);
  Gb(*v[1], *v[6], *v[11], *v[12]);
  Gb(*v[2], *v[7], *v[8], *v[13]);
  Gb(*v[3], *v[4], *v[9], *v[14]);
}

// The compression function G(X, Y) of RFC 9106 section 3.5.
Block Compression(const Block& x, const Block& y) {
  Block r;
  for (std::size_t i = 0; i < kBlockWords; ++i) r[i] = x[i] ^ y[i];
  // r is kept unchanged because it is xored back in at the end; the permutation works in place on
  // q.
  Block q = r;
  std::uint64_t* v[16];
  for (int row = 0; row < 8; ++row) {
    for (int k = 0; k < 16; ++k) v[k] = &q[16 * row + k];
    Permute(v);
  }
  for (int col = 0; col < 8; ++col) {
    for (int k = 0; k < 8; ++k) {
      // A column is made of two-word registers, one from each row of 16 words. For col = 1 the
      // pointers go to q[2], q[3], q[18], q[19] and so on, which lets Permute update scattered
      // words in place.
      v[2 * k] = &q[2 * col + 16 * k];
      v[2 * k + 1] = &q[2 * col + 16 * k + 1];
    }
    Permute(v);
  }
  for (std::size_t i = 0; i < kBlockWords; ++i) q[i] ^= r[i];
  return q;
}

}  // namespace

base::Result<std::string> Blake2b(std::string_view data, std::size_t out_len) {
  if (out_len < 1 || out_len > kBlake2bMaxOut) return base::Fail("blake2b: output length out of range");
  return Blake2bRaw(data, out_len);
}

base::Result<std::string> Argon2id(std::string_view password, std::string_view salt, const Argon2Params& params) {
  const std::uint32_t p = params.lanes;
  const std::uint32_t t = params.passes;
  const std::uint32_t tag = params.tag_length;
  if (p < 1 || p > kMaxLanes) return base::Fail("argon2id: lanes out of range");
  if (t < 1) return base::Fail("argon2id: passes out of range");
  if (tag < kMinTagLength) return base::Fail("argon2id: tag length out of range");
  // The lane limit above keeps 8 * p within 32 bits. The minimum gives each lane at least eight
  // columns, two per slice, so the fill can start at column 2 and the reference area below never
  // falls under 1.
  if (params.memory_kib < 8 * p || params.memory_kib > kMaxArgon2MemoryKib) {
    return base::Fail("argon2id: memory out of range");
  }
  // Each length is written into the first hash as 32 bits and would be cut if it were longer.
  constexpr std::size_t kMaxInput = 0xFFFFFFFFULL;
  if (password.size() > kMaxInput || salt.size() > kMaxInput || params.secret.size() > kMaxInput ||
      params.associated.size() > kMaxInput) {
    return base::Fail("argon2id: input too long");
  }

  std::string h0_in;
  AppendLe32(h0_in, p);
  AppendLe32(h0_in, tag);
  // The requested memory is hashed, not the rounded block count. With three lanes, 100 and 96 KiB
  // both fill 96 blocks but still give different tags.
  AppendLe32(h0_in, params.memory_kib);
  AppendLe32(h0_in, t);
  AppendLe32(h0_in, kVersion);
  AppendLe32(h0_in, kTypeId);
  for (std::string_view part : {password, salt, params.secret, params.associated}) {
    // The length goes before each part, empty ones too, so moving a byte from the password to the
    // salt changes the hashed input.
    AppendLe32(h0_in, static_cast<std::uint32_t>(part.size()));
    h0_in.append(part);
  }
  const std::string h0 = Blake2bRaw(h0_in, kBlake2bMaxOut);

  // Rounds down to a multiple of 4 * p, so every lane has four equal slices. 1024 KiB and 4 lanes
  // give 1024 blocks, 256 columns per lane and 64 columns per slice.
  const std::uint32_t m_blocks = 4 * p * (params.memory_kib / (4 * p));
  const std::uint32_t q = m_blocks / p;  // columns per lane
  const std::uint32_t sl = q / kSyncPoints;
  std::vector<Block> mem(m_blocks);
  auto at = [&](std::uint32_t lane, std::uint32_t col) -> Block& { return mem[std::size_t(lane) * q + col]; };

  // Columns 0 and 1 of each lane come straight from h0. They must exist before the fill, whose
  // first step reads column 1 as the previous block.
  for (std::uint32_t lane = 0; lane < p; ++lane) {
    for (std::uint32_t col = 0; col < 2; ++col) {
      std::string in = h0;
      AppendLe32(in, col);
      AppendLe32(in, lane);
      at(lane, col) = BlockFromBytes(HashPrime(kBlockBytes, in));
    }
  }

  const Block zero{};
  for (std::uint32_t pass = 0; pass < t; ++pass) {
    for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice) {
      // Argon2id: the first half of the first pass addresses independently of the data.
      const bool independent = pass == 0 && slice < kSyncPoints / 2;
      // The lanes run inside the slice loop because a block may refer to other lanes' finished
      // slices. It never refers to their current slice, so the order of lanes within a slice does
      // not matter.
      for (std::uint32_t lane = 0; lane < p; ++lane) {
        Block input{};
        Block addresses{};
        if (independent) {
          input[0] = pass;
          input[1] = lane;
          input[2] = slice;
          input[3] = m_blocks;
          input[4] = t;
          input[5] = kTypeId;
        }
        auto next_addresses = [&] {
          // The counter is raised before use, so the first address block of a segment is made with
          // 1. input is rebuilt for each lane and slice, which restarts the count.
          ++input[6];
          addresses = Compression(zero, Compression(zero, input));
        };
        std::uint32_t start = 0;
        if (pass == 0 && slice == 0) {
          start = 2;
          // The loop starts at index 2 here and so misses the refresh at index 0; without this
          // call the addresses would all be zero.
          if (independent) next_addresses();
        }
        for (std::uint32_t index = start; index < sl; ++index) {
          const std::uint32_t col = slice * sl + index;
          // In later passes column 0 follows the lane's last column. In the first pass column 0 is
          // never filled here.
          const std::uint32_t prev = col == 0 ? q - 1 : col - 1;
          std::uint64_t rand;
          if (independent) {
            // One address block serves 128 columns. A slice of 512 columns refreshes at indexes 0,
            // 128, 256 and 384.
            if (index % kAddressesPerBlock == 0) next_addresses();
            rand = addresses[index % kAddressesPerBlock];
          } else {
            rand = at(lane, prev)[0];
          }
          const std::uint64_t j1 = rand & 0xFFFFFFFFULL;
          const std::uint64_t j2 = rand >> 32;
          std::uint32_t ref_lane = static_cast<std::uint32_t>(j2 % p);
          // In the first slice no other lane has a finished slice to refer to.
          if (pass == 0 && slice == 0) ref_lane = lane;
          const bool same_lane = ref_lane == lane;
          // The size of the reference set W (RFC 9106 section 3.4.1.2).
          std::uint64_t area;
          // In its own lane a block may refer to everything finished except the previous block,
          // which is already an input; in other lanes only to finished slices, less their last
          // block when index is 0. With 64 columns per slice, slice 1 of the first pass and index
          // 5 give 64 + 5 - 1 = 68 in the same lane and 64 in another.
          if (pass == 0) {
            if (same_lane) area = std::uint64_t(slice) * sl + index - 1;
            else area = std::uint64_t(slice) * sl - (index == 0 ? 1 : 0);
          } else {
            if (same_lane) area = std::uint64_t(q) - sl + index - 1;
            else area = std::uint64_t(q) - sl - (index == 0 ? 1 : 0);
          }
          // Squaring favours recent blocks. For j1 = 2^31, x is 2^30, a quarter of the range; with
          // area 68, y is 17 and zz is 68 - 1 - 17 = 50, counted from the oldest block.
          const std::uint64_t x = (j1 * j1) >> 32;
          const std::uint64_t y = (area * x) >> 32;
          const std::uint64_t zz = area - 1 - y;
          // The oldest block that may be referred to: column 0 in the first pass, afterwards the
          // start of the next slice, which still holds the previous pass. The modulo below wraps
          // the window past the lane's end.
          const std::uint64_t first = (pass == 0 || slice == kSyncPoints - 1) ? 0 : std::uint64_t(slice + 1) * sl;
          const std::uint32_t ref_col = static_cast<std::uint32_t>((first + zz) % q);
          Block next = Compression(at(lane, prev), at(ref_lane, ref_col));
          if (pass == 0) {
            at(lane, col) = next;
          } else {
            Block& cur = at(lane, col);
            // Later passes xor into the block of the pass before instead of replacing it.
            for (std::size_t w = 0; w < kBlockWords; ++w) cur[w] ^= next[w];
          }
        }
      }
    }
  }

  // The tag depends on every lane through the xor of their last blocks, taken in a copy so that
  // mem stays as it was.
  Block c = at(0, q - 1);
  for (std::uint32_t lane = 1; lane < p; ++lane) {
    const Block& b = at(lane, q - 1);
    for (std::size_t w = 0; w < kBlockWords; ++w) c[w] ^= b[w];
  }
  return HashPrime(tag, BytesFromBlock(c));
}

}  // namespace crypto
