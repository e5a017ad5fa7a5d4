// Finding where a run of string bytes that JSON carries as they stand ends:
// the first quotation mark, backslash or byte below 0x20. The reader stops
// there to see what comes next, the writer to escape it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace app_lib::json::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Eight bytes at once: whether any is a quotation mark, a backslash or below
// 0x20. Bytes of 0x80 and above never count (their high bit is masked out).
inline bool has_stop_byte(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t found =
      ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
  return (found & kHighs) != 0;
}

// The index of the first byte of `text` at or after `from` that ends a plain
// run (`text.size()` when there is none). `high` is set when a byte of 0x80
// or above lies before it.
inline std::size_t plain_run_end(std::string_view text, std::size_t from, bool& high) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t k = from;
#if defined(__SSE2__)
  // Sixteen bytes at once where the processor has SSE2 (every x86-64 one).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (k + 16 <= n) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(w, below), below);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, slash)), control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(w));
    if (stops != 0) {
      const int at = std::countr_zero(stops);
      if ((highs & ((1u << at) - 1)) != 0) high = true;
      return k + static_cast<std::size_t>(at);
    }
    if (highs != 0) high = true;
    k += 16;
  }
#endif
  std::uint64_t seen = 0;
  while (k + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, data + k, 8);
    if (has_stop_byte(w)) break;
    seen |= w;
    k += 8;
  }
  while (k < n) {
    const auto c = static_cast<unsigned char>(data[k]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seen |= c;
    ++k;
  }
  if (seen & kHighs) high = true;
  return k;
}

}  // namespace app_lib::json::detail
