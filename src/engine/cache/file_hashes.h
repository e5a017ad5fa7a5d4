// The pair of digests that the cache, the byte scan and the cloud look-up pass
// around for one file or archive member.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/hasher.h"

namespace app_lib::engine {

// `sha256` (64 lower-case hex digits) and `md5` (32).
using FileHashes = hasher::Digests;

// Both digests of the bytes, in one pass.
inline FileHashes hashes_of_bytes(std::span<const std::uint8_t> bytes) {
  return hasher::sha256_md5_of_bytes(bytes);
}

}  // namespace app_lib::engine
