// Feeds arbitrary bytes to the vault's check and decryption of one item: the
// first line is taken as the metadata file, the rest as the vault file. An
// item either opens (its metadata then read as a record) or fails with one of
// the vault's sentences; it never reads past what it was given.
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/vault/vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const app_lib::engine::vault::Bytes key(32, 0x42);
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto cut = all.find('\n');
  const std::string_view meta = all.substr(0, cut);
  const std::span<const std::uint8_t> vault_bytes = cut == std::string_view::npos
                                                        ? std::span<const std::uint8_t>()
                                                        : std::span(data + cut + 1, size - cut - 1);
  auto opened = app_lib::engine::vault::decrypt_verified(key, meta, vault_bytes);
  if (opened && opened->bytes.size() + 16 != vault_bytes.size()) __builtin_trap();
  if (!opened && opened.error().empty()) __builtin_trap();
  return 0;
}
