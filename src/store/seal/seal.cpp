#include "store/seal/seal.h"

#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "platform/system/folders.h"

namespace app_lib::seal {

std::expected<Bytes, std::string> protect(Scope scope, std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> entropy) {
  auto sealed = platform::seal::protect_data(scope, data, entropy);
  if (!sealed) return std::unexpected("could not seal: " + sealed.error());
  return std::move(*sealed);
}

std::expected<Bytes, std::string> unprotect(Scope scope, std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> entropy) {
  auto opened = platform::seal::unprotect_data(scope, sealed, entropy);
  if (!opened) return std::unexpected("could not open: " + opened.error());
  return std::move(*opened);
}

std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> entropy) {
  return app_lib::seal::protect(Scope::User, data, entropy);
}

std::expected<Bytes, std::string> unprotect(std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> entropy) {
  return app_lib::seal::unprotect(Scope::User, sealed, entropy);
}

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits; kNotBase64 for one outside the alphabet.
constexpr std::uint8_t kNotBase64 = 0xff;
constexpr auto kSextets = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

int sextet(char c) {
  const std::uint8_t v = kSextets[static_cast<unsigned char>(c)];
  return v == kNotBase64 ? -1 : v;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Where the processor has AVX2, 24 bytes become 32 characters (and back) at
// once; each step gives exactly what the one-group loops give, and the rest
// is left to them.
bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Encodes whole steps of 24 bytes while 28 can be read; the bytes taken.
__attribute__((target("avx2"))) std::size_t encode_wide(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                                          5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // What each class of sextet adds to become its character: 26-51 (class
  // 0) a-z, 52-61 (1-10) 0-9, 62 (11) "+", 63 (12) "/", 0-25 (13) A-Z.
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0, 71,
                                           -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    // Each 32-bit lane holds one group of three bytes; its four sextets go
    // to the low six bits of the lane's four bytes.
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i sextets = _mm256_or_si256(ac, bd);
    __m256i cls = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
    const __m256i small = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), sextets);
    cls = _mm256_or_si256(cls, _mm256_and_si256(small, _mm256_set1_epi8(13)));
    cls = _mm256_shuffle_epi8(offsets, cls);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi8(cls, sextets));
  }
  return i;
}

// Decodes whole steps of 32 characters, all in the alphabet, while 48 can be
// read; stops before the first step with any other character. The
// characters taken (the bytes made are three quarters of them).
__attribute__((target("avx2"))) std::size_t decode_wide(const unsigned char* in, std::size_t n,
                                                        std::uint8_t* out) {
  std::size_t at = 0;
  // A character is in the alphabet when the bits its low and its high
  // nibble pick here share none.
  const __m256i by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                          0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What each class of character (by its high nibble, "/" apart) adds to
  // become its sextet.
  const __m256i shift = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19,
                                         4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x2f);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                        4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (; at + 48 <= n; at += 32, out += 24) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
    const __m256i low = _mm256_and_si256(chars, nibble);
    const __m256i picked_high = _mm256_shuffle_epi8(by_high, high);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(by_low, low), picked_high)) break;
    const __m256i slash = _mm256_cmpeq_epi8(chars, nibble);
    const __m256i sextets = _mm256_add_epi8(chars, _mm256_shuffle_epi8(shift, _mm256_add_epi8(slash, high)));
    const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  }
  return at;
}
#else
bool has_avx2() {
  return false;
}
std::size_t encode_wide(const std::uint8_t*, std::size_t, char*) {
  return 0;
}
std::size_t decode_wide(const unsigned char*, std::size_t, std::uint8_t*) {
  return 0;
}
#endif

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The whole text is written in place into one allocation of its size.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* at = out.data();
  std::size_t i = 0;
  if (has_avx2()) {
    i = encode_wide(bytes.data(), bytes.size(), at);
    at += i / 3 * 4;
  }
  for (; i + 3 <= bytes.size(); i += 3, at += 4) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    at[0] = kAlphabet[(v >> 18) & 63];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = kAlphabet[(v >> 6) & 63];
    at[3] = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    at[0] = kAlphabet[(v >> 18) & 63];
    at[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) at[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  Bytes out;
  if (auto decoded = base64_decode_into(text, out); !decoded) return std::unexpected(decoded.error());
  return out;
}

std::expected<void, std::string> base64_decode_into(std::string_view text, Bytes& out) {
  if (text.size() % 4 != 0) {
    return std::unexpected(
        fmt::format("the Base64 text is {} characters long, not a multiple of 4", text.size()));
  }
  // A buffer used before keeps its room: only what it lacks is made.
  out.resize(text.size() / 4 * 3);
  // Every group but the last, while all of their characters are in the
  // alphabet; the first one that is not, and the last group, go through the
  // checks below, which tell what is wrong.
  std::size_t at = 0;
  std::size_t made = 0;
  const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
  if (has_avx2()) {
    at = decode_wide(chars, text.size(), out.data());
    made = at / 4 * 3;
  }
  for (; at + 4 < text.size(); at += 4, made += 3) {
    const std::uint8_t a = kSextets[chars[at]], b = kSextets[chars[at + 1]], c = kSextets[chars[at + 2]],
                       d = kSextets[chars[at + 3]];
    // A sextet is under 64; only kNotBase64 has the top bit.
    if (((a | b | c | d) & 0x80) != 0) break;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    out[made] = static_cast<std::uint8_t>(group >> 16);
    out[made + 1] = static_cast<std::uint8_t>(group >> 8);
    out[made + 2] = static_cast<std::uint8_t>(group);
  }
  out.resize(made);
  for (; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::array<int, 4> v{};
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[at + k];
      if (c == '=') {
        // Padding only at the end of the last group, and only "=" after it.
        if (!last || k < 2)
          return std::unexpected(fmt::format("the Base64 text has \"=\" at character {}", at + k + 1));
        ++padding;
        v[k] = 0;
        continue;
      }
      if (padding > 0) return std::unexpected(fmt::format("the Base64 text goes on after its padding"));
      v[k] = sextet(c);
      if (v[k] < 0) {
        return std::unexpected(
            fmt::format("character {} of the Base64 text is not in its alphabet", at + k + 1));
      }
    }
    std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    if ((padding == 1 && (v[2] & 0x3) != 0) || (padding == 2 && (v[1] & 0xf) != 0)) {
      return std::unexpected(
          std::string("the last character of the Base64 text has bits set that carry no data"));
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return {};
}

std::expected<std::string, std::string> seal_text(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> entropy) {
  auto sealed = protect(data, entropy);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(kTextPrefix) + base64_encode(*sealed);
}

TextOpening open_text(std::string_view stored, std::span<const std::uint8_t> entropy) {
  TextOpening result;
  if (!stored.starts_with(kTextPrefix)) return result;
  auto blob = base64_decode(stored.substr(kTextPrefix.size()));
  if (!blob) {
    result.kind = TextOpening::Kind::Failed;
    result.error = blob.error();
    return result;
  }
  auto opened = unprotect(*blob, entropy);
  if (!opened) {
    result.kind = TextOpening::Kind::Failed;
    result.error = opened.error();
    return result;
  }
  result.kind = TextOpening::Kind::Opened;
  result.value = std::move(*opened);
  return result;
}

}  // namespace app_lib::seal
