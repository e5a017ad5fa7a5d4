// Signatures in the minisign format, checked with libsodium: Ed25519 over the
// BLAKE2b-512 hash of the signed bytes, and a second Ed25519 signature over the
// first one and the trusted comment, so that the comment cannot be changed
// without the key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::updates::minisign {

// The key id as minisign stores it (8 bytes).
using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // "ED": the signed bytes were hashed first (the only kind accepted);
  // "Ed": the older form that signs the bytes themselves.
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  // The text after "trusted comment: ", without the line end.
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Read from the outer form: standard base64 of a whole minisign file's text
// (white space around it is ignored). The error is the reason, in words.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_text);
std::expected<Signature, std::string> read_signature(std::string_view base64_text);

// Read from a minisign file's text itself.
std::expected<PublicKey, std::string> read_public_key_file(std::string_view file_text);
std::expected<Signature, std::string> read_signature_file(std::string_view file_text);

// Whether `bytes` verify: the pre-hashed kind, the key's id, the signature
// over the bytes' hash, and the global signature over the signature and the
// trusted comment. A legacy signature never verifies.
bool verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes);

// The rest of the first tab-separated field of a trusted comment that begins
// with `prefix` (e.g. "file:"); none when no field does. Only meaningful for a
// comment that `verify` has said yes to.
std::optional<std::string> comment_field(std::string_view trusted_comment, std::string_view prefix);

}  // namespace app_lib::updates::minisign
