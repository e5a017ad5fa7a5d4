// The metadata file `<id>.meta` that sits beside each encrypted file of the
// quarantine vault: where the file came from and how to check and decrypt the
// vault file. Written as compact JSON text, keys in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::vault {

struct VaultMeta {
  std::string original_path;
  std::uint64_t original_size = 0;  // length of the content before encryption
  std::vector<std::uint8_t> nonce;  // 12 bytes, one array element per byte
  std::string encrypted_hash;       // SHA-256 of the whole vault file, 64 lower-case hex digits
  bool operator==(const VaultMeta&) const = default;
};

}  // namespace app_lib::engine::vault

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::vault::VaultMeta> {
  using T = app_lib::engine::vault::VaultMeta;
  static constexpr std::string_view name = "VaultMeta";
  static constexpr auto fields =
      std::tuple{field("original_path", &T::original_path), field("original_size", &T::original_size),
                 field("nonce", &T::nonce), field("encrypted_hash", &T::encrypted_hash)};
};
