#include "base/digest_lanes.h"

#include <openssl/sha.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/digest.h"

namespace app_lib::digest {
namespace {

// The additive constants, the integer part of 2^32 * |sin(i + 1)|.
constexpr std::array<std::uint32_t, 64> kAdd = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

constexpr std::array<std::uint32_t, 4> kStart = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Which message word step `i` adds.
constexpr int word_of(int i) {
  switch (i / 16) {
    case 0: return i;
    case 1: return (5 * i + 1) % 16;
    case 2: return (3 * i + 5) % 16;
    default: return (7 * i) % 16;
  }
}

std::uint32_t load_le(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Advances one state by `blocks` whole blocks.
void compress(std::array<std::uint32_t, 4>& h, const std::uint8_t* data, std::size_t blocks) {
  for (std::size_t n = 0; n < blocks; ++n, data += 64) {
    std::uint32_t m[16];
    for (int w = 0; w < 16; ++w) m[w] = load_le(data + 4 * w);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      switch (i / 16) {
        case 0: f = (b & c) | (~b & d); break;
        case 1: f = (d & b) | (~d & c); break;
        case 2: f = b ^ c ^ d; break;
        default: f = c ^ (b | ~d); break;
      }
      f += a + kAdd[i] + m[word_of(i)];
      a = d;
      d = c;
      c = b;
      b += std::rotl(f, kShift[(i / 16) * 4 + i % 4]);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
}

// What an idle lane reads: it is read but its state is kept.
alignas(64) constexpr std::uint8_t kIdleBlock[64] = {};

// The n-th 64-byte block of each lane's bytes as sixteen vectors, vector w
// holding word w of every lane (lane j in element j): each lane's block is
// loaded whole and the 16 x 16 words are transposed, in four rounds of
// shuffles (pairs of words, pairs of pairs, then 128-bit quarters).
__attribute__((target("avx512f"), always_inline)) inline void load_words(
    __m512i (&m)[16], const std::uint8_t* const (&from)[kDigestLanes], const std::size_t (&stride)[kDigestLanes],
    std::size_t n) {
  __m512i r[16];
  for (int j = 0; j < 16; ++j) r[j] = _mm512_loadu_si512(from[j] + stride[j] * n);
  __m512i t[16];
  for (int g = 0; g < 4; ++g) {
    t[4 * g + 0] = _mm512_unpacklo_epi32(r[4 * g], r[4 * g + 1]);
    t[4 * g + 1] = _mm512_unpackhi_epi32(r[4 * g], r[4 * g + 1]);
    t[4 * g + 2] = _mm512_unpacklo_epi32(r[4 * g + 2], r[4 * g + 3]);
    t[4 * g + 3] = _mm512_unpackhi_epi32(r[4 * g + 2], r[4 * g + 3]);
  }
  // u[g][q]: rows 4g to 4g+3 of word 4k+q in quarter k.
  __m512i u[4][4];
  for (int g = 0; g < 4; ++g) {
    u[g][0] = _mm512_unpacklo_epi64(t[4 * g + 0], t[4 * g + 2]);
    u[g][1] = _mm512_unpackhi_epi64(t[4 * g + 0], t[4 * g + 2]);
    u[g][2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
    u[g][3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
  }
  for (int q = 0; q < 4; ++q) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[0][q], u[1][q], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[0][q], u[1][q], 0xee);
    const __m512i v2 = _mm512_shuffle_i32x4(u[2][q], u[3][q], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[2][q], u[3][q], 0xee);
    m[q] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    m[4 + q] = _mm512_shuffle_i32x4(v0, v2, 0xdd);
    m[8 + q] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    m[12 + q] = _mm512_shuffle_i32x4(v1, v3, 0xdd);
  }
}

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#define CORVANTIS_LANES __attribute__((target("avx512f,avx512bw"), always_inline)) inline
// A lane-wise right rotation by a constant.
#define CORVANTIS_ROR(x, r) _mm512_ror_epi32((x), (r))

// MD5's step `i` over sixteen lanes' words `m`.
CORVANTIS_LANES void md5_step(int i, const __m512i (&m)[16], __m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  __m512i f;
  switch (i / 16) {
    case 0: f = _mm512_ternarylogic_epi32(b, c, d, 0xca); break;
    case 1: f = _mm512_ternarylogic_epi32(b, c, d, 0xe4); break;
    case 2: f = _mm512_ternarylogic_epi32(b, c, d, 0x96); break;
    default: f = _mm512_ternarylogic_epi32(b, c, d, 0x39); break;
  }
  f = _mm512_add_epi32(_mm512_add_epi32(f, a),
                       _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(kAdd[i])), m[word_of(i)]));
  a = d;
  d = c;
  c = b;
  b = _mm512_add_epi32(b, _mm512_rolv_epi32(f, _mm512_set1_epi32(kShift[(i / 16) * 4 + i % 4])));
}

// SHA-256's round `i` over sixteen lanes: `w` is the message schedule's
// window of sixteen words (big-endian words of the block at first), `s` the
// working variables a to h.
CORVANTIS_LANES void sha256_round(int i, __m512i (&w)[16], __m512i (&s)[8]) {
  if (i >= 16) {
    const __m512i w15 = w[(i - 15) & 15];
    const __m512i w2 = w[(i - 2) & 15];
    const __m512i s0 =
        _mm512_ternarylogic_epi32(CORVANTIS_ROR(w15, 7), CORVANTIS_ROR(w15, 18), _mm512_srli_epi32(w15, 3), 0x96);
    const __m512i s1 =
        _mm512_ternarylogic_epi32(CORVANTIS_ROR(w2, 17), CORVANTIS_ROR(w2, 19), _mm512_srli_epi32(w2, 10), 0x96);
    w[i & 15] = _mm512_add_epi32(_mm512_add_epi32(w[i & 15], s0), _mm512_add_epi32(w[(i - 7) & 15], s1));
  }
  const __m512i sum1 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(s[4], 6), CORVANTIS_ROR(s[4], 11),
                                                 CORVANTIS_ROR(s[4], 25), 0x96);
  const __m512i ch = _mm512_ternarylogic_epi32(s[4], s[5], s[6], 0xca);
  const __m512i t1 = _mm512_add_epi32(
      _mm512_add_epi32(s[7], sum1),
      _mm512_add_epi32(ch, _mm512_add_epi32(w[i & 15], _mm512_set1_epi32(static_cast<int>(kRound[i])))));
  const __m512i sum0 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(s[0], 2), CORVANTIS_ROR(s[0], 13),
                                                 CORVANTIS_ROR(s[0], 22), 0x96);
  const __m512i maj = _mm512_ternarylogic_epi32(s[0], s[1], s[2], 0xe8);
  s[7] = s[6];
  s[6] = s[5];
  s[5] = s[4];
  s[4] = _mm512_add_epi32(s[3], t1);
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  s[0] = _mm512_add_epi32(t1, _mm512_add_epi32(sum0, maj));
}

// Which digests a pass over the lanes advances.
enum class Pass { md5, sha256, both };

// Sixteen MD5 states (`md5`) and SHA-256 states (`sha`), one per lane, each
// advanced by `blocks` whole blocks as the pass says: lane j reads from
// `from[j]`; lanes outside `active` keep their states. With both digests each
// block is loaded once, and a step of one and a round of the other go in
// turn, so the processor works on both chains at once.
template <Pass kPass>
__attribute__((target("avx512f,avx512bw"))) void lanes_x16(std::uint32_t (&md5)[4][kDigestLanes],
                                                           std::uint32_t (&sha)[8][kDigestLanes],
                                                           const std::uint8_t* const (&from)[kDigestLanes],
                                                           std::size_t blocks, std::uint16_t active) {
  constexpr bool kMd5 = kPass != Pass::sha256;
  constexpr bool kSha = kPass != Pass::md5;
  const __mmask16 keep = active;
  __m512i m0[4];
  __m512i s0[8];
  if constexpr (kMd5) {
    for (int i = 0; i < 4; ++i) m0[i] = _mm512_loadu_si512(md5[i]);
  }
  if constexpr (kSha) {
    for (int i = 0; i < 8; ++i) s0[i] = _mm512_loadu_si512(sha[i]);
  }
  std::size_t stride[kDigestLanes];
  for (std::size_t j = 0; j < kDigestLanes; ++j) stride[j] = (active >> j & 1) != 0 ? 64 : 0;
  // SHA-256's message is big-endian: each word's bytes are turned round.
  const __m512i swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  for (std::size_t n = 0; n < blocks; ++n) {
    __m512i m[16];
    load_words(m, from, stride, n);
    __m512i w[16];
    if constexpr (kSha) {
      for (int i = 0; i < 16; ++i) w[i] = _mm512_shuffle_epi8(m[i], swap);
    }
    __m512i a = m0[0], b = m0[1], c = m0[2], d = m0[3];
    __m512i s[8];
    for (int i = 0; i < 8; ++i) s[i] = s0[i];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      if constexpr (kMd5) md5_step(i, m, a, b, c, d);
      if constexpr (kSha) sha256_round(i, w, s);
    }
    if constexpr (kMd5) {
      const __m512i out[4] = {a, b, c, d};
      for (int i = 0; i < 4; ++i) m0[i] = _mm512_mask_add_epi32(m0[i], keep, m0[i], out[i]);
    }
    if constexpr (kSha) {
      for (int i = 0; i < 8; ++i) s0[i] = _mm512_mask_add_epi32(s0[i], keep, s0[i], s[i]);
    }
  }
  if constexpr (kMd5) {
    for (int i = 0; i < 4; ++i) _mm512_storeu_si512(md5[i], m0[i]);
  }
  if constexpr (kSha) {
    for (int i = 0; i < 8; ++i) _mm512_storeu_si512(sha[i], s0[i]);
  }
}

#undef CORVANTIS_ROR
#undef CORVANTIS_LANES

// Runs the pass over the streams' whole blocks while two streams or more
// have some: `left[j]` blocks of stream j from `from[j]` (none for a stream
// outside the lanes); `taken[j]` counts the blocks the lanes took.
template <Pass kPass>
void run_lanes(std::uint32_t (&md5)[4][kDigestLanes], std::uint32_t (&sha)[8][kDigestLanes],
               const std::uint8_t* (&from)[kDigestLanes], std::size_t (&left)[kDigestLanes],
               std::size_t (&taken)[kDigestLanes], std::size_t count) {
  for (;;) {
    std::uint16_t active = 0;
    std::size_t blocks = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      active |= static_cast<std::uint16_t>(1u << j);
      blocks = blocks == 0 ? left[j] : std::min(blocks, left[j]);
    }
    if (std::popcount(active) < 2) return;
    lanes_x16<kPass>(md5, sha, from, blocks, active);
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      left[j] -= blocks;
      taken[j] += blocks;
      from[j] = left[j] == 0 ? kIdleBlock : from[j] + blocks * 64;
    }
  }
}

bool has_lanes() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return yes;
}


}  // namespace

void Md5Stream::restart() {
  state_ = kStart;
  length_ = 0;
  tail_size_ = 0;
}

void Md5Stream::update(std::span<const std::uint8_t> bytes) {
  // An empty span may have no data pointer at all: nothing is copied then.
  if (bytes.empty()) return;
  length_ += bytes.size();
  if (tail_size_ != 0) {
    const std::size_t take = std::min(bytes.size(), 64 - tail_size_);
    std::memcpy(tail_.data() + tail_size_, bytes.data(), take);
    tail_size_ += take;
    bytes = bytes.subspan(take);
    if (tail_size_ < 64) return;
    compress(state_, tail_.data(), 1);
    tail_size_ = 0;
  }
  const std::size_t whole = bytes.size() / 64;
  compress(state_, bytes.data(), whole);
  bytes = bytes.subspan(whole * 64);
  if (!bytes.empty()) std::memcpy(tail_.data(), bytes.data(), bytes.size());
  tail_size_ = bytes.size();
}

std::string Md5Stream::finish_hex() {
  // 0x80, zeros to 56 bytes past a block's start, then the length in bits.
  const std::uint64_t bits = length_ * 8;
  std::uint8_t pad[72] = {0x80};
  const std::size_t pad_size = (tail_size_ < 56 ? 56 - tail_size_ : 120 - tail_size_);
  for (int i = 0; i < 8; ++i) pad[pad_size + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  update({pad, pad_size + 8});
  std::uint8_t out[16];
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<std::uint8_t>(state_[w] >> (8 * i));
  }
  restart();
  return hex_encode(out);
}

// The library's SHA-256 state: whole blocks may be advanced in the lanes
// once its partial block is empty.
struct Sha256Stream::State {
  SHA256_CTX ctx;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { restart(); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::restart() { SHA256_Init(&state_->ctx); }

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) SHA256_Update(&state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256Stream::finish_hex() {
  std::uint8_t out[SHA256_DIGEST_LENGTH];
  SHA256_Final(out, &state_->ctx);
  restart();
  return hex_encode(out);
}

// The state of each stream as the lanes hold it: its partial block's size,
// its chaining values in column `j`, and the whole blocks the lanes took.
struct LaneAccess {
  static std::size_t partial(const Md5Stream& s) { return s.tail_size_; }
  static std::size_t partial(const Sha256Stream& s) { return s.state_->ctx.num; }
  static void fill(Md5Stream& s, std::span<const std::uint8_t> bytes) { s.update(bytes); }
  static void fill(Sha256Stream& s, std::span<const std::uint8_t> bytes) { s.update(bytes); }
  static void load(const Md5Stream& s, std::uint32_t (&h)[4][kDigestLanes], std::size_t j) {
    for (int w = 0; w < 4; ++w) h[w][j] = s.state_[w];
  }
  static void load(const Sha256Stream& s, std::uint32_t (&h)[8][kDigestLanes], std::size_t j) {
    for (int w = 0; w < 8; ++w) h[w][j] = s.state_->ctx.h[w];
  }
  static void advance(Md5Stream& s, const std::uint32_t (&h)[4][kDigestLanes], std::size_t j, std::size_t blocks) {
    for (int w = 0; w < 4; ++w) s.state_[w] = h[w][j];
    s.length_ += static_cast<std::uint64_t>(blocks) * 64;
  }
  static void advance(Sha256Stream& s, const std::uint32_t (&h)[8][kDigestLanes], std::size_t j,
                      std::size_t blocks) {
    SHA256_CTX& ctx = s.state_->ctx;
    for (int w = 0; w < 8; ++w) ctx.h[w] = h[w][j];
    const std::uint64_t bits =
        ((static_cast<std::uint64_t>(ctx.Nh) << 32) | ctx.Nl) + static_cast<std::uint64_t>(blocks) * 512;
    ctx.Nl = static_cast<SHA_LONG>(bits);
    ctx.Nh = static_cast<SHA_LONG>(bits >> 32);
  }
};

namespace {

// Feeds `count` streams (SHA-256, MD5 or both, as the pass says) their bytes:
// a stream's partial block is filled first through its own update, its whole
// blocks go through the lanes while two streams or more have some, and what
// is left (a lone stream's blocks, every tail) through its own update again.
// A pass of both digests takes streams whose partial blocks are empty.
template <Pass kPass>
void update_lanes(Sha256Stream* const* sha256, Md5Stream* const* md5,
                  std::span<const std::span<const std::uint8_t>> data, std::size_t count) {
  constexpr bool kMd5 = kPass != Pass::sha256;
  constexpr bool kSha = kPass != Pass::md5;
  std::uint32_t mh[4][kDigestLanes] = {};
  std::uint32_t sh[8][kDigestLanes] = {};
  const std::uint8_t* from[kDigestLanes];
  std::size_t left[kDigestLanes] = {};
  std::size_t taken[kDigestLanes] = {};
  std::span<const std::uint8_t> blocks_of[kDigestLanes];
  for (std::size_t j = 0; j < kDigestLanes; ++j) from[j] = kIdleBlock;
  auto fill_partial = [](auto& stream, std::span<const std::uint8_t>& bytes) {
    if (const std::size_t partial = LaneAccess::partial(stream); partial != 0) {
      const std::size_t take = std::min(bytes.size(), 64 - partial);
      LaneAccess::fill(stream, bytes.first(take));
      bytes = bytes.subspan(take);
    }
    return LaneAccess::partial(stream) == 0;
  };
  for (std::size_t j = 0; j < count; ++j) {
    auto bytes = data[j];
    bool whole = true;
    if constexpr (kPass == Pass::md5) whole = fill_partial(*md5[j], bytes);
    if constexpr (kPass == Pass::sha256) whole = fill_partial(*sha256[j], bytes);
    blocks_of[j] = bytes;
    if (!whole) continue;  // all of it went into the partial block
    left[j] = bytes.size() / 64;
    if (left[j] != 0) from[j] = bytes.data();
    if constexpr (kMd5) LaneAccess::load(*md5[j], mh, j);
    if constexpr (kSha) LaneAccess::load(*sha256[j], sh, j);
  }
  run_lanes<kPass>(mh, sh, from, left, taken, count);
  for (std::size_t j = 0; j < count; ++j) {
    const auto after = blocks_of[j].subspan(taken[j] * 64);
    if constexpr (kMd5) {
      if (taken[j] != 0) LaneAccess::advance(*md5[j], mh, j, taken[j]);
      md5[j]->update(after);
    }
    if constexpr (kSha) {
      if (taken[j] != 0) LaneAccess::advance(*sha256[j], sh, j, taken[j]);
      sha256[j]->update(after);
    }
  }
}

}  // namespace

void md5_update_lanes(std::span<Md5Stream* const> streams, std::span<const std::span<const std::uint8_t>> data) {
  const std::size_t count = std::min({streams.size(), data.size(), kDigestLanes});
  if (!has_lanes() || count < 2) {
    for (std::size_t j = 0; j < count; ++j) streams[j]->update(data[j]);
    return;
  }
  update_lanes<Pass::md5>(nullptr, streams.data(), data, count);
}

void sha256_update_lanes(std::span<Sha256Stream* const> streams,
                         std::span<const std::span<const std::uint8_t>> data) {
  const std::size_t count = std::min({streams.size(), data.size(), kDigestLanes});
  if (!has_lanes() || count < 2) {
    for (std::size_t j = 0; j < count; ++j) streams[j]->update(data[j]);
    return;
  }
  update_lanes<Pass::sha256>(streams.data(), nullptr, data, count);
}

void sha256_md5_update_lanes(std::span<Sha256Stream* const> sha256, std::span<Md5Stream* const> md5,
                             std::span<const std::span<const std::uint8_t>> data) {
  const std::size_t count = std::min({sha256.size(), md5.size(), data.size(), kDigestLanes});
  // The one pass takes streams whose partial blocks are both empty (a scan's
  // chunks are whole blocks but for each file's last); any other goes by the
  // two side-by-side updates.
  bool aligned = has_lanes() && count >= 2;
  for (std::size_t j = 0; aligned && j < count; ++j)
    aligned = LaneAccess::partial(*md5[j]) == 0 && LaneAccess::partial(*sha256[j]) == 0;
  if (!aligned) {
    sha256_update_lanes(sha256.first(count), data.first(count));
    md5_update_lanes(md5.first(count), data.first(count));
    return;
  }
  update_lanes<Pass::both>(sha256.data(), md5.data(), data, count);
}

#pragma GCC diagnostic pop

}  // namespace app_lib::digest
