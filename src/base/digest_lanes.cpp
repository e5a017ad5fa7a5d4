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

// Sixteen states, one per lane, advanced by `blocks` whole blocks each: lane
// j reads from `from[j]`; lanes outside `active` keep their states.
__attribute__((target("avx512f"))) void compress_x16(std::uint32_t (&h)[4][kDigestLanes],
                                                     const std::uint8_t* const (&from)[kDigestLanes],
                                                     std::size_t blocks, std::uint16_t active) {
  const __mmask16 keep = active;
  __m512i a0 = _mm512_loadu_si512(h[0]);
  __m512i b0 = _mm512_loadu_si512(h[1]);
  __m512i c0 = _mm512_loadu_si512(h[2]);
  __m512i d0 = _mm512_loadu_si512(h[3]);
  std::size_t stride[kDigestLanes];
  for (std::size_t j = 0; j < kDigestLanes; ++j) stride[j] = (active >> j & 1) != 0 ? 64 : 0;
  for (std::size_t n = 0; n < blocks; ++n) {
    __m512i m[16];
    load_words(m, from, stride, n);
    __m512i a = a0, b = b0, c = c0, d = d0;
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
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
    a0 = _mm512_mask_add_epi32(a0, keep, a0, a);
    b0 = _mm512_mask_add_epi32(b0, keep, b0, b);
    c0 = _mm512_mask_add_epi32(c0, keep, c0, c);
    d0 = _mm512_mask_add_epi32(d0, keep, d0, d);
  }
  _mm512_storeu_si512(h[0], a0);
  _mm512_storeu_si512(h[1], b0);
  _mm512_storeu_si512(h[2], c0);
  _mm512_storeu_si512(h[3], d0);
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

// A lane-wise right rotation by a constant.
#define CORVANTIS_ROR(x, r) _mm512_ror_epi32((x), (r))

// Sixteen SHA-256 states, as `compress_x16` for MD5.
__attribute__((target("avx512f,avx512bw"))) void sha256_x16(std::uint32_t (&h)[8][kDigestLanes],
                                                            const std::uint8_t* const (&from)[kDigestLanes],
                                                            std::size_t blocks, std::uint16_t active) {
  const __mmask16 keep = active;
  __m512i s[8];
  for (int i = 0; i < 8; ++i) s[i] = _mm512_loadu_si512(h[i]);
  std::size_t stride[kDigestLanes];
  for (std::size_t j = 0; j < kDigestLanes; ++j) stride[j] = (active >> j & 1) != 0 ? 64 : 0;
  // The message is big-endian: each word's bytes are turned round.
  const __m512i swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  for (std::size_t n = 0; n < blocks; ++n) {
    __m512i w[16];
    load_words(w, from, stride, n);
    for (int i = 0; i < 16; ++i) w[i] = _mm512_shuffle_epi8(w[i], swap);
    __m512i a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], hh = s[7];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      if (i >= 16) {
        const __m512i w15 = w[(i - 15) & 15];
        const __m512i w2 = w[(i - 2) & 15];
        const __m512i s0 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(w15, 7), CORVANTIS_ROR(w15, 18), _mm512_srli_epi32(w15, 3), 0x96);
        const __m512i s1 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(w2, 17), CORVANTIS_ROR(w2, 19), _mm512_srli_epi32(w2, 10), 0x96);
        w[i & 15] = _mm512_add_epi32(_mm512_add_epi32(w[i & 15], s0), _mm512_add_epi32(w[(i - 7) & 15], s1));
      }
      const __m512i sum1 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(e, 6), CORVANTIS_ROR(e, 11), CORVANTIS_ROR(e, 25), 0x96);
      const __m512i ch = _mm512_ternarylogic_epi32(e, f, g, 0xca);
      const __m512i t1 = _mm512_add_epi32(
          _mm512_add_epi32(hh, sum1),
          _mm512_add_epi32(ch, _mm512_add_epi32(w[i & 15], _mm512_set1_epi32(static_cast<int>(kRound[i])))));
      const __m512i sum0 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(a, 2), CORVANTIS_ROR(a, 13), CORVANTIS_ROR(a, 22), 0x96);
      const __m512i maj = _mm512_ternarylogic_epi32(a, b, c, 0xe8);
      hh = g;
      g = f;
      f = e;
      e = _mm512_add_epi32(d, t1);
      d = c;
      c = b;
      b = a;
      a = _mm512_add_epi32(t1, _mm512_add_epi32(sum0, maj));
    }
    const __m512i out[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) s[i] = _mm512_mask_add_epi32(s[i], keep, s[i], out[i]);
  }
  for (int i = 0; i < 8; ++i) _mm512_storeu_si512(h[i], s[i]);
}

// Sixteen MD5 and sixteen SHA-256 states over the same blocks: each block is
// loaded once, and a step of one digest and a round of the other go in turn,
// so the processor works on both chains at once.
__attribute__((target("avx512f,avx512bw"))) void both_x16(std::uint32_t (&md5)[4][kDigestLanes],
                                                          std::uint32_t (&sha)[8][kDigestLanes],
                                                          const std::uint8_t* const (&from)[kDigestLanes],
                                                          std::size_t blocks, std::uint16_t active) {
  const __mmask16 keep = active;
  __m512i m0[4];
  for (int i = 0; i < 4; ++i) m0[i] = _mm512_loadu_si512(md5[i]);
  __m512i s[8];
  for (int i = 0; i < 8; ++i) s[i] = _mm512_loadu_si512(sha[i]);
  std::size_t stride[kDigestLanes];
  for (std::size_t j = 0; j < kDigestLanes; ++j) stride[j] = (active >> j & 1) != 0 ? 64 : 0;
  const __m512i swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  for (std::size_t n = 0; n < blocks; ++n) {
    __m512i m[16];
    load_words(m, from, stride, n);
    __m512i w[16];
    for (int i = 0; i < 16; ++i) w[i] = _mm512_shuffle_epi8(m[i], swap);
    __m512i ma = m0[0], mb = m0[1], mc = m0[2], md = m0[3];
    __m512i a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], hh = s[7];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      __m512i mf;
      switch (i / 16) {
        case 0: mf = _mm512_ternarylogic_epi32(mb, mc, md, 0xca); break;
        case 1: mf = _mm512_ternarylogic_epi32(mb, mc, md, 0xe4); break;
        case 2: mf = _mm512_ternarylogic_epi32(mb, mc, md, 0x96); break;
        default: mf = _mm512_ternarylogic_epi32(mb, mc, md, 0x39); break;
      }
      mf = _mm512_add_epi32(_mm512_add_epi32(mf, ma),
                            _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(kAdd[i])), m[word_of(i)]));
      ma = md;
      md = mc;
      mc = mb;
      mb = _mm512_add_epi32(mb, _mm512_rolv_epi32(mf, _mm512_set1_epi32(kShift[(i / 16) * 4 + i % 4])));

      if (i >= 16) {
        const __m512i w15 = w[(i - 15) & 15];
        const __m512i w2 = w[(i - 2) & 15];
        const __m512i s0 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(w15, 7), CORVANTIS_ROR(w15, 18), _mm512_srli_epi32(w15, 3), 0x96);
        const __m512i s1 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(w2, 17), CORVANTIS_ROR(w2, 19), _mm512_srli_epi32(w2, 10), 0x96);
        w[i & 15] = _mm512_add_epi32(_mm512_add_epi32(w[i & 15], s0), _mm512_add_epi32(w[(i - 7) & 15], s1));
      }
      const __m512i sum1 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(e, 6), CORVANTIS_ROR(e, 11), CORVANTIS_ROR(e, 25), 0x96);
      const __m512i ch = _mm512_ternarylogic_epi32(e, f, g, 0xca);
      const __m512i t1 = _mm512_add_epi32(
          _mm512_add_epi32(hh, sum1),
          _mm512_add_epi32(ch, _mm512_add_epi32(w[i & 15], _mm512_set1_epi32(static_cast<int>(kRound[i])))));
      const __m512i sum0 = _mm512_ternarylogic_epi32(CORVANTIS_ROR(a, 2), CORVANTIS_ROR(a, 13), CORVANTIS_ROR(a, 22), 0x96);
      const __m512i maj = _mm512_ternarylogic_epi32(a, b, c, 0xe8);
      hh = g;
      g = f;
      f = e;
      e = _mm512_add_epi32(d, t1);
      d = c;
      c = b;
      b = a;
      a = _mm512_add_epi32(t1, _mm512_add_epi32(sum0, maj));
    }
    const __m512i mout[4] = {ma, mb, mc, md};
    for (int i = 0; i < 4; ++i) m0[i] = _mm512_mask_add_epi32(m0[i], keep, m0[i], mout[i]);
    const __m512i out[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) s[i] = _mm512_mask_add_epi32(s[i], keep, s[i], out[i]);
  }
  for (int i = 0; i < 4; ++i) _mm512_storeu_si512(md5[i], m0[i]);
  for (int i = 0; i < 8; ++i) _mm512_storeu_si512(sha[i], s[i]);
}

#undef CORVANTIS_ROR

bool has_lanes() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return yes;
}

// What an idle lane reads: it is read but its state is kept.
alignas(64) constexpr std::uint8_t kIdleBlock[64] = {};

}  // namespace

void Md5Stream::restart() {
  state_ = kStart;
  length_ = 0;
  tail_size_ = 0;
}

void Md5Stream::update(std::span<const std::uint8_t> bytes) {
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
  std::memcpy(tail_.data(), bytes.data(), bytes.size());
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

void md5_update_lanes(std::span<Md5Stream* const> streams, std::span<const std::span<const std::uint8_t>> data) {
  const std::size_t count = std::min({streams.size(), data.size(), kDigestLanes});
  if (!has_lanes() || count < 2) {
    for (std::size_t j = 0; j < count; ++j) streams[j]->update(data[j]);
    return;
  }
  // Each stream's partial block is filled first, one stream at a time; what
  // is left of whole blocks goes through the lanes; the rest waits in tails.
  std::uint32_t h[4][kDigestLanes] = {};
  const std::uint8_t* from[kDigestLanes];
  std::size_t left[kDigestLanes] = {};
  std::span<const std::uint8_t> rest[kDigestLanes];
  for (std::size_t j = 0; j < kDigestLanes; ++j) from[j] = kIdleBlock;
  for (std::size_t j = 0; j < count; ++j) {
    Md5Stream& s = *streams[j];
    auto bytes = data[j];
    if (s.tail_size_ != 0) {
      const std::size_t take = std::min(bytes.size(), 64 - s.tail_size_);
      s.update(bytes.first(take));
      bytes = bytes.subspan(take);
    }
    if (s.tail_size_ != 0) continue;  // all of it went into the tail
    left[j] = bytes.size() / 64;
    from[j] = bytes.data();
    rest[j] = bytes.subspan(left[j] * 64);
    s.length_ += left[j] * 64;
    for (int w = 0; w < 4; ++w) h[w][j] = s.state_[w];
  }
  for (;;) {
    std::uint16_t active = 0;
    std::size_t blocks = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      active |= static_cast<std::uint16_t>(1u << j);
      blocks = blocks == 0 ? left[j] : std::min(blocks, left[j]);
    }
    if (active == 0) break;
    if (std::popcount(active) == 1) {
      // One stream left: its own chain is as fast and reads less.
      const int j = std::countr_zero(active);
      std::array<std::uint32_t, 4> one = {h[0][j], h[1][j], h[2][j], h[3][j]};
      compress(one, from[j], left[j]);
      for (int w = 0; w < 4; ++w) h[w][j] = one[w];
      left[j] = 0;
      break;
    }
    compress_x16(h, from, blocks, active);
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      left[j] -= blocks;
      from[j] = left[j] == 0 ? kIdleBlock : from[j] + blocks * 64;
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    Md5Stream& s = *streams[j];
    if (s.tail_size_ != 0) continue;
    for (int w = 0; w < 4; ++w) s.state_[w] = h[w][j];
    // The tail: fewer than 64 bytes, counted by update.
    s.update(rest[j]);
  }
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

void sha256_update_lanes(std::span<Sha256Stream* const> streams,
                         std::span<const std::span<const std::uint8_t>> data) {
  const std::size_t count = std::min({streams.size(), data.size(), kDigestLanes});
  std::size_t with_blocks = 0;
  for (std::size_t j = 0; j < count; ++j) with_blocks += data[j].size() >= 64 ? 1 : 0;
  if (!has_lanes() || with_blocks < 2) {
    for (std::size_t j = 0; j < count; ++j) streams[j]->update(data[j]);
    return;
  }
  // Each stream's partial block is filled through the library first; the
  // whole blocks after it go through the lanes while two streams or more have
  // some; what is left (a lone stream's blocks, every tail) goes through the
  // library again, which counts its length.
  std::uint32_t h[8][kDigestLanes] = {};
  const std::uint8_t* from[kDigestLanes];
  std::span<const std::uint8_t> blocks_of[kDigestLanes];
  std::size_t left[kDigestLanes] = {};
  for (std::size_t j = 0; j < kDigestLanes; ++j) from[j] = kIdleBlock;
  for (std::size_t j = 0; j < count; ++j) {
    SHA256_CTX& ctx = streams[j]->state_->ctx;
    auto bytes = data[j];
    if (ctx.num != 0) {
      const std::size_t take = std::min<std::size_t>(bytes.size(), SHA256_CBLOCK - ctx.num);
      SHA256_Update(&ctx, bytes.data(), take);
      bytes = bytes.subspan(take);
    }
    blocks_of[j] = bytes;
    if (ctx.num != 0) continue;  // all of it went into the partial block
    left[j] = bytes.size() / 64;
    if (left[j] != 0) from[j] = bytes.data();
    for (int w = 0; w < 8; ++w) h[w][j] = ctx.h[w];
  }
  std::size_t taken[kDigestLanes] = {};
  for (;;) {
    std::uint16_t active = 0;
    std::size_t blocks = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      active |= static_cast<std::uint16_t>(1u << j);
      blocks = blocks == 0 ? left[j] : std::min(blocks, left[j]);
    }
    if (std::popcount(active) < 2) break;
    sha256_x16(h, from, blocks, active);
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      left[j] -= blocks;
      taken[j] += blocks;
      from[j] = left[j] == 0 ? kIdleBlock : from[j] + blocks * 64;
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    SHA256_CTX& ctx = streams[j]->state_->ctx;
    if (taken[j] != 0) {
      for (int w = 0; w < 8; ++w) ctx.h[w] = h[w][j];
      const std::uint64_t bits =
          ((static_cast<std::uint64_t>(ctx.Nh) << 32) | ctx.Nl) + static_cast<std::uint64_t>(taken[j]) * 512;
      ctx.Nl = static_cast<SHA_LONG>(bits);
      ctx.Nh = static_cast<SHA_LONG>(bits >> 32);
    }
    const auto after = blocks_of[j].subspan(taken[j] * 64);
    if (!after.empty()) SHA256_Update(&ctx, after.data(), after.size());
  }
}

void sha256_md5_update_lanes(std::span<Sha256Stream* const> sha256, std::span<Md5Stream* const> md5,
                             std::span<const std::span<const std::uint8_t>> data) {
  const std::size_t count = std::min({sha256.size(), md5.size(), data.size(), kDigestLanes});
  // The one pass takes streams whose partial blocks are both empty (a scan's
  // chunks are whole blocks but for each file's last); any other goes by the
  // two side-by-side updates.
  bool aligned = has_lanes() && count >= 2;
  for (std::size_t j = 0; aligned && j < count; ++j)
    aligned = md5[j]->tail_size_ == 0 && sha256[j]->state_->ctx.num == 0;
  if (!aligned) {
    sha256_update_lanes(sha256.first(count), data.first(count));
    md5_update_lanes(md5.first(count), data.first(count));
    return;
  }
  std::uint32_t mh[4][kDigestLanes] = {};
  std::uint32_t sh[8][kDigestLanes] = {};
  const std::uint8_t* from[kDigestLanes];
  std::size_t left[kDigestLanes] = {};
  std::size_t taken[kDigestLanes] = {};
  for (std::size_t j = 0; j < kDigestLanes; ++j) from[j] = kIdleBlock;
  for (std::size_t j = 0; j < count; ++j) {
    left[j] = data[j].size() / 64;
    if (left[j] != 0) from[j] = data[j].data();
    for (int w = 0; w < 4; ++w) mh[w][j] = md5[j]->state_[w];
    for (int w = 0; w < 8; ++w) sh[w][j] = sha256[j]->state_->ctx.h[w];
  }
  for (;;) {
    std::uint16_t active = 0;
    std::size_t blocks = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      active |= static_cast<std::uint16_t>(1u << j);
      blocks = blocks == 0 ? left[j] : std::min(blocks, left[j]);
    }
    if (std::popcount(active) < 2) break;
    both_x16(mh, sh, from, blocks, active);
    for (std::size_t j = 0; j < count; ++j) {
      if (left[j] == 0) continue;
      left[j] -= blocks;
      taken[j] += blocks;
      from[j] = left[j] == 0 ? kIdleBlock : from[j] + blocks * 64;
    }
  }
  // The states and lengths of what the lanes took; the rest (a lone
  // stream's blocks, every tail) through each stream's own update.
  for (std::size_t j = 0; j < count; ++j) {
    Md5Stream& m = *md5[j];
    SHA256_CTX& ctx = sha256[j]->state_->ctx;
    if (taken[j] != 0) {
      for (int w = 0; w < 4; ++w) m.state_[w] = mh[w][j];
      m.length_ += static_cast<std::uint64_t>(taken[j]) * 64;
      for (int w = 0; w < 8; ++w) ctx.h[w] = sh[w][j];
      const std::uint64_t bits =
          ((static_cast<std::uint64_t>(ctx.Nh) << 32) | ctx.Nl) + static_cast<std::uint64_t>(taken[j]) * 512;
      ctx.Nl = static_cast<SHA_LONG>(bits);
      ctx.Nh = static_cast<SHA_LONG>(bits >> 32);
    }
    const auto after = data[j].subspan(taken[j] * 64);
    m.update(after);
    if (!after.empty()) SHA256_Update(&ctx, after.data(), after.size());
  }
}

#pragma GCC diagnostic pop

}  // namespace app_lib::digest
