// The release check a console would send for a code: PBKDF2-HMAC-SHA256 of the
// code as the engine reads it, with a salt of `salt_bytes` equal bytes.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/records/cutoff.h"
#include "store/seal/seal.h"

namespace app_lib::network_cutoff::cutoff_support {

// "B3XN-8JLC-2HVF" as the engine reads it.
inline constexpr const char* kNormalCode = "B3XN8J1C2HVF";

inline ReleaseCheck release_check_of(const std::string& normal_code, std::uint32_t iterations = 10000,
                                     std::size_t salt_bytes = 16) {
  const std::vector<std::uint8_t> salt(salt_bytes, 0x5A);
  std::vector<std::uint8_t> key(32);
  PKCS5_PBKDF2_HMAC(normal_code.data(), static_cast<int>(normal_code.size()), salt.data(),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(), 32,
                    key.data());
  return ReleaseCheck{seal::base64_encode(salt), seal::base64_encode(key), iterations};
}

}  // namespace app_lib::network_cutoff::cutoff_support
