// Sealing secrets for a scope (the running account, or this computer). Sealed
// bytes open only in the same scope and with the same entropy; they are
// authenticated, so any change is found.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace app_lib::platform::seal {

enum class Scope {
  // The account that runs the process; key file <user_config>/seal.key.
  User,
  // This computer; key file <data>/seal-machine.key.
  Machine,
};

// The key file of a scope under the folders in force.
std::filesystem::path key_file(Scope scope);

// Seals `data` for `scope`, bound to `entropy`. The error is the system's text
// (the caller adds its own context).
std::expected<std::vector<std::uint8_t>, std::string> protect_data(Scope scope,
                                                                   std::span<const std::uint8_t> data,
                                                                   std::span<const std::uint8_t> entropy);

// Opens what protect_data() sealed with the same scope and entropy.
std::expected<std::vector<std::uint8_t>, std::string> unprotect_data(Scope scope,
                                                                     std::span<const std::uint8_t> sealed,
                                                                     std::span<const std::uint8_t> entropy);

}  // namespace app_lib::platform::seal
