// The service's answers to the uninstall password requests: the lock's
// status, a person setting, changing or removing their password (with the
// hash of the current one as proof), and the reset by signing in again with
// the account that set it. The app hashes the typed password itself; the
// service only compares hashes. A refusal stops the request at once: nothing
// is written before every check has passed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/cutoff.h"
#include "base/records/protection_pipe.h"
#include "service/protection/dispatch.h"

namespace app_lib::protection_service::host {
struct ProtectionHost;
}

namespace app_lib::protection_service::uninstall_lock {

inline constexpr std::string_view kCompanySet =
    "Your company set this password. Only its owner can change it, in the company console.";
inline constexpr std::string_view kNotCurrent = "That is not the current password.";
inline constexpr std::string_view kNotSaved = "That password could not be saved.";
inline constexpr std::string_view kCannotCheckAccount =
    "Could not check that sign-in with Corvantis's server. Please check the internet connection and try "
    "again.";
inline constexpr std::string_view kOtherAccount =
    "That is not the account that set this password. Please sign in with the account that was signed in "
    "when it was set.";

// What the handlers work on; the host fills it.
struct UninstallLockParts {
  // The service's data folder, which holds "uninstall-lock.json".
  std::filesystem::path folder;
  // Whether this computer holds a company enrolment; never when empty.
  std::function<bool()> enrolled;
  // The account that a sign-in token names, as the maker's server tells it;
  // a call that cannot be made when empty.
  std::function<std::expected<std::string, std::string>(std::string_view token)> profile;
};

// A company's lock on an enrolled computer is the company's to change.
std::expected<void, std::string> refuse_if_company_set(const UninstallLockParts& parts);
// With a lock stored, the proof must be its hash, every byte.
std::expected<void, std::string> check_proof(const std::filesystem::path& folder,
                                             const std::optional<std::string>& proof);
// With a lock stored, the token must sign in the account that set it.
std::expected<void, std::string> check_account(const UninstallLockParts& parts, std::string_view token);

// The answer to one of the four requests; none for any other request.
std::optional<Handled> handle_uninstall_lock_request(UninstallLockParts& parts, const Request& request,
                                                     const Caller& caller);

// The step of each company report acknowledgement: the company's lock is
// applied when the answer carries one; a failure goes to `log_line`.
void apply_acknowledged_lock(const std::filesystem::path& folder, const std::optional<fleet::CompanyLock>& company,
                             const std::function<void(const std::string&)>& log_line);

// The host's parts: its data folder, its fleet enrolment, and the profile
// request with the service's own client.
std::shared_ptr<UninstallLockParts> parts_of(host::ProtectionHost& host);

// Registers the four requests with the dispatcher.
void add_uninstall_lock_handlers(DispatchParts& dispatch, std::shared_ptr<UninstallLockParts> parts);

}  // namespace app_lib::protection_service::uninstall_lock
