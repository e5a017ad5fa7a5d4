// Sealing secrets for the running account (or this computer), and the
// "dpapi1:" text form that stores a sealed value in a text setting.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "platform/security/seal.h"

namespace app_lib::seal {

using Bytes = std::vector<std::uint8_t>;
using Scope = platform::seal::Scope;

// The bytes of a text, for the data and entropy arguments below.
using app_lib::bytes_of;

// Seals `data` for the running account, bound to `entropy` (a fixed label the
// caller picks per purpose). Failure: "could not seal: " + the system's text.
std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> entropy);
// Opens what protect() sealed, with the same entropy and account. Failure:
// "could not open: " + the system's text.
std::expected<Bytes, std::string> unprotect(std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> entropy);

// The same for a chosen scope (Scope::Machine for the service's secrets).
std::expected<Bytes, std::string> protect(Scope scope, std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> entropy);
std::expected<Bytes, std::string> unprotect(Scope scope, std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> entropy);

// The text form of a sealed value: "dpapi1:" + standard Base64 (RFC 4648
// alphabet, "=" padding, one line) of the sealed bytes.
inline constexpr std::string_view kTextPrefix = "dpapi1:";

// Seals for the running account and gives the text form; protect()'s error.
std::expected<std::string, std::string> seal_text(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> entropy);

struct TextOpening {
  enum class Kind { NotSealed, Opened, Failed };
  Kind kind = Kind::NotSealed;
  Bytes value;        // when Opened
  std::string error;  // when Failed
};

// Opens a stored text: NotSealed when it is shorter than 7 bytes or does not
// begin with "dpapi1:" exactly; Failed with the Base64 fault or unprotect()'s
// error; else Opened with the bytes.
TextOpening open_text(std::string_view stored, std::span<const std::uint8_t> entropy);

// Standard Base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: the standard alphabet only, canonical "=" padding, no white space,
// the unused low bits of the last character zero. The error describes the
// fault.
std::expected<Bytes, std::string> base64_decode(std::string_view text);
// The same into `out`, which is resized to the bytes and keeps its room, so
// that a buffer used again for text after text is not made anew each time.
// On a fault `out` holds no meaningful bytes.
std::expected<void, std::string> base64_decode_into(std::string_view text, Bytes& out);

}  // namespace app_lib::seal
