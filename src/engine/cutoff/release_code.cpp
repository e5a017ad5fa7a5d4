/*
 * Brings a typed code into one canonical form, derives a PBKDF2 digest from it with the order's
 * salt and iteration count, and compares that with the stored digest, so the stored digest must
 * have been made from the canonical form: capitals and digits, without hyphens.
 */
#include "engine/cutoff/release_code.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <vector>

#include "engine/cutoff/text.h"
#include "store/seal/seal.h"

namespace app_lib::network_cutoff::release_code {

std::optional<std::string> normalize(std::string_view typed) {
  std::string code;
  std::size_t at = 0;
  while (at < typed.size()) {
    char32_t c = text::next_code_point(typed, at);
    if (text::is_white_space(c) || c == U'-') continue;
    // Capitals come first so that the look-alike rules below need only one case: "l" becomes "L"
    // and then "1".
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == U'I' || c == U'L') c = U'1';
    if (c == U'O') c = U'0';
    // The range test must precede the cast, which would otherwise cut U+0141 down to 0x41 and
    // accept it as "A".
    if (c >= 0x80 || kCodeAlphabet.find(static_cast<char>(c)) == std::string_view::npos) return std::nullopt;
    code.push_back(static_cast<char>(c));
    // Checks of texts that are not codes cost no hashing, and a long paste
    // no more work than a code's length.
    if (code.size() > kCodeLength) return std::nullopt;
  }
  if (code.size() != kCodeLength) return std::nullopt;
  return code;
}

bool usable(const ReleaseCheck& check) {
  if (check.iterations < kFewestIterations || check.iterations > kMostIterations) return false;
  const auto salt = seal::base64_decode(check.salt);
  const auto hash = seal::base64_decode(check.hash);
  return salt && hash && salt->size() >= 8 && salt->size() <= 64 && hash->size() == 32;
}

bool matches(const ReleaseCheck& check, std::string_view typed) {
  const auto code = normalize(typed);
  if (!code) return false;
  const auto salt = seal::base64_decode(check.salt);
  const auto hash = seal::base64_decode(check.hash);
  if (!salt || !hash || hash->empty()) return false;
  // Bounds the work before any hashing starts, since the iteration count comes with the check.
  if (check.iterations < kFewestIterations || check.iterations > kMostIterations) return false;
  // Sized like the stored digest, so the comparison below reads equally many bytes from both.
  std::vector<unsigned char> derived(hash->size());
  if (PKCS5_PBKDF2_HMAC(code->data(), static_cast<int>(code->size()), salt->data(),
                        static_cast<int>(salt->size()), static_cast<int>(check.iterations), EVP_sha256(),
                        static_cast<int>(derived.size()), derived.data()) != 1)
    return false;
  return CRYPTO_memcmp(derived.data(), hash->data(), derived.size()) == 0;
}

}  // namespace app_lib::network_cutoff::release_code
