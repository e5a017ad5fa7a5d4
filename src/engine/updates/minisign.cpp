#include "engine/updates/minisign.h"

namespace app_lib::updates::minisign {

std::expected<PublicKey, std::string> read_public_key(std::string_view) {
  return std::unexpected(std::string("not readable by this build"));
}

std::expected<Signature, std::string> read_signature(std::string_view) {
  return std::unexpected(std::string("not readable by this build"));
}

std::expected<PublicKey, std::string> read_public_key_file(std::string_view) {
  return std::unexpected(std::string("not readable by this build"));
}

std::expected<Signature, std::string> read_signature_file(std::string_view) {
  return std::unexpected(std::string("not readable by this build"));
}

bool verify(const PublicKey&, const Signature&, std::span<const std::uint8_t>) { return false; }

std::optional<std::string> comment_field(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace app_lib::updates::minisign
