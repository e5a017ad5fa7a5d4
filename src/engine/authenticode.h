// Signature checks of executable files: whether a file's signature is trusted,
// and who signed it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::engine::authenticode {

// True when the file carries a signature that the system trusts.
bool is_trusted(const std::filesystem::path& path);

// The simple display name of the signer of a trusted file (at most 255
// characters); nothing for an untrusted or unsigned file or an empty name.
std::optional<std::string> signer_of(const std::filesystem::path& path);

}  // namespace app_lib::engine::authenticode
