// The password vault's commands: list, get, save, delete, the generator and
// strength check, the vault's count, CSV import and export, and the
// breached-password check. The vault is one object behind one lock, which a
// command holds only around its engine call; the generator and the strength
// check never take it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc.h"
#include "app/router.h"
#include "base/guarded.h"
#include "engine/password/vault.h"

namespace app_lib::commands::passwords {

using SharedPasswordVault = Guarded<engine::password::PasswordVault>;

// Where the breached-password range service answers (a setting; tests point
// it at a stand-in) and, for tests, the roots it is trusted by.
struct BreachRange {
  std::string base_url;
  std::optional<std::filesystem::path> ca_file;
};
inline constexpr std::string_view kBreachRangeSetting = "password_breach_range_url";
inline constexpr std::string_view kDefaultBreachRange = "https://api.pwnedpasswords.com";

inline constexpr std::string_view kRangeCertificateText =
    "Could not reach the breached-password service securely: this computer does not trust the certificate on "
    "the connection. If your antivirus or your network inspects secure connections, let Corvantis through, "
    "or "
    "try another network.";
inline constexpr std::string_view kRangeUnreachableText =
    "Could not reach the breached-password service. Check your internet connection and try again.";
inline constexpr std::string_view kRangeUnexpectedText =
    "The breached-password service did not answer as expected. Try again in a few minutes.";

// The count of the hash suffix in a range answer: the first line whose part
// before its colon equals the suffix (ASCII case ignored); 0 when none does or
// its count does not read.
std::uint64_t range_count(std::string_view body, std::string_view suffix);

// The upper-case SHA-1 hex of the password: its first 5 digits go out, the
// other 35 are matched here.
std::string sha1_upper_hex(std::string_view password);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::passwords
