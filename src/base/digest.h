// Digests of bytes: SHA-256 and MD5 through the crypto library, and the
// lower-case hexadecimal text every digest leaves the program as.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;
struct evp_md_st;

namespace app_lib::digest {

// Two characters per byte from "0123456789abcdef", high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Which letters a hex text may use: only the lower case `hex_encode` writes,
// or either case (texts a person or another program wrote).
enum class HexLetters { lower, either_case };

// The bytes of exactly `out.size()` * 2 hex digits, by default only in the
// lower case `hex_encode` writes; false (and `out` unspecified) for any other
// text.
bool hex_decode(std::string_view text, std::span<std::uint8_t> out, HexLetters letters = HexLetters::lower);

// The bytes of hex digits of any even count; nothing for an odd count or any
// character that is not a digit the letters allow.
std::optional<std::vector<std::uint8_t>> hex_decode_bytes(std::string_view text, HexLetters letters);

enum class Algorithm { sha256, md5 };

// One running digest of the library's. The built-in SHA-256 and MD5 only fail
// when no memory can be had, which is reported as an allocation failure
// (std::bad_alloc).
class Digest {
 public:
  explicit Digest(Algorithm algorithm);
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far as hex digits; the digest then starts
  // again from nothing.
  std::string finish_hex();
  // Back to nothing fed, whatever was fed before.
  void restart();

 private:
  const evp_md_st* md_;
  evp_md_ctx_st* ctx_;
};

// SHA-256 fed piece by piece, for callers that already read the bytes.
// The digest library failing to give a context (it is out of memory) raises
// std::bad_alloc, as any other allocation does. A moved-from object may only be
// assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far as 64 hex digits; the object then
  // starts again from nothing.
  std::string finish_hex();

 private:
  std::unique_ptr<Digest> digest_;
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace app_lib::digest
