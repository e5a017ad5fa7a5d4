/*
 * Computes digests through OpenSSL's EVP interface and converts between bytes and hex text. Digest
 * owns one context and is initialised on construction and again after each finish, so one object
 * can hash many inputs in turn. Sha256 wraps it in a movable form, and sha256_hex serves bytes
 * that are already in memory.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <new>

#include "base/bytes.h"
#include "base/shared.h"

namespace app_lib::digest {

namespace {

// The library's implementations, fetched once. A digest named by its legacy
// constant (EVP_sha256()) is looked up again at every start, under locks that
// every thread shares; with many workers hashing small files that look-up,
// not the hashing, would set the pace.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  // A failed fetch returns null, and the legacy constant then still gives a usable digest. The
  // fetched object is kept for the life of the process.
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}

const EVP_MD* md_of(Algorithm algorithm) {
  static const EVP_MD* const sha256 = fetched("SHA256", EVP_sha256());
  static const EVP_MD* const md5 = fetched("MD5", EVP_md5());
  return algorithm == Algorithm::md5 ? md5 : sha256;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The byte 0xaf gives 10 and then 15, written as "af".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

bool hex_decode(std::string_view text, std::span<std::uint8_t> out, HexLetters letters) {
  // With the length checked here, the loop can index two characters per output byte without
  // further bounds checks.
  if (text.size() != out.size() * 2) return false;
  auto nibble = [letters](char c) {
    if (letters == HexLetters::lower && c >= 'A' && c <= 'F') return -1;
    return text::hex_digit_value(c);
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For "2f" this is 2 << 4 | 15, which is 47. Bytes before a bad digit have already been
    // written when the function returns false.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> hex_decode_bytes(std::string_view text, HexLetters letters) {
  if (text.size() % 2 != 0) return std::nullopt;
  // An empty text passes the even check and yields an empty vector, not nullopt.
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (!hex_decode(text, bytes, letters)) return std::nullopt;
  return bytes;
}

Digest::Digest(Algorithm algorithm) : md_(md_of(algorithm)), ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

void Digest::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, so it is not handed to the library.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Digest::finish_hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, out, &length) != 1) throw std::bad_alloc();
  // A finalised context takes no more data until it is initialised again.
  restart();
  // The length is 32 bytes for SHA-256 and 16 for MD5, giving 64 or 32 characters.
  return hex_encode({out, length});
}

void Digest::restart() {
  if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) throw std::bad_alloc();
}

Sha256::Sha256() : digest_(std::make_unique<Digest>(Algorithm::sha256)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) { digest_->update(bytes); }
std::string Sha256::finish_hex() { return digest_->finish_hex(); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Digest digest(Algorithm::sha256);
  digest.update(bytes);
  return digest.finish_hex();
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes_of(bytes)); }

}  // namespace app_lib::digest
