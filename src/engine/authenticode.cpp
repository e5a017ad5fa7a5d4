/*
 * Both questions run the same platform signature check, and a signer is named only when that check
 * reports the file trusted.
 */
#include "engine/authenticode.h"

#include "platform/security/codesign.h"

namespace app_lib::engine::authenticode {

bool is_trusted(const std::filesystem::path& path) {
  return platform::codesign::check(path).trusted;
}

std::optional<std::string> signer_of(const std::filesystem::path& path) {
  auto signature = platform::codesign::check(path);
  if (!signature.trusted) return std::nullopt;
  return signature.signer;
}

}  // namespace app_lib::engine::authenticode
