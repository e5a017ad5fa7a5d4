/*
 * Compares equally long texts through OpenSSL's CRYPTO_memcmp, whose running time does not depend
 * on their contents.
 */
#include "base/secret_compare.h"

#include <openssl/crypto.h>

namespace app_lib {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace app_lib
