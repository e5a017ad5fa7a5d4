// The front end's uninstall password commands: whether a password is set and
// by whom, setting or changing the person's own password, removing it, and
// the reset by signing in again with the account that set it. The app never
// touches the lock file: it hashes the typed password itself and sends the
// service only hashes, over the link.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/settings.h"
#include "app/router.h"
#include "base/records/overview.h"
#include "store/db/database.h"

namespace app_lib::commands::uninstall_lock {

inline constexpr std::string_view kNeedsService =
    "The uninstall password needs Corvantis's background service, which is not running.";
inline constexpr std::string_view kTooShort = "Please use at least {} characters.";
inline constexpr std::string_view kTooLong = "Please use at most {} characters.";
inline constexpr std::string_view kSignInFirst = "Please sign in first.";
inline constexpr std::string_view kEnterCurrent = "Please enter the current password.";
inline constexpr std::size_t kFewestCharacters = 8;
inline constexpr std::size_t kMostCharacters = 128;

using Answer = protection_service::uninstall_lock::UninstallLockAnswer;

// {available, on, managed, signed_in}: all false without a link that is up;
// `signed_in` says whether a Corvantis account (`user_id`) is signed in, which
// setting a password needs.
std::expected<Answer, std::string> status(settings::ProtectionLink* link, db::Database* database);

// The proof of the current password: its hash with the stored lock's salt
// while a lock is set, none while none is.
std::expected<std::optional<std::string>, std::string> check_current(settings::ProtectionLink& link,
                                                                      const std::optional<std::string>& current);

// Sets a new password for the signed-in account (`user_id`), with the
// current password's proof when one is set.
std::expected<void, std::string> set(settings::ProtectionLink* link, db::Database& database,
                                     std::string_view new_password, const std::optional<std::string>& current);

// Removes the password; nothing is sent while none is set.
std::expected<void, std::string> remove(settings::ProtectionLink* link, const std::optional<std::string>& current);

// Signs in again through the browser and asks the service to remove the
// password set by that account. `sign_in` runs the sign-in; `token` gives
// the sign-in token the client holds after it.
std::expected<void, std::string> forgot(settings::ProtectionLink* link,
                                        const std::function<std::expected<void, std::string>()>& sign_in,
                                        const std::function<std::optional<std::string>()>& token);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::uninstall_lock
