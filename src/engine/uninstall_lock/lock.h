// The uninstall password lock: the file "uninstall-lock.json" in the service's
// data folder, the Argon2id hashing of the password, and the company's lock
// applied from the console. The password itself is never stored: only its
// hash with a random salt is.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/cutoff.h"
#include "base/records/fleet.h"

namespace app_lib::protection_service::uninstall_lock {

inline constexpr std::string_view kLockFileName = "uninstall-lock.json";

// The hashing's parameters: Argon2id version 0x13, 2 passes over 19456 KiB,
// one lane, 32 bytes of output, 16 bytes of salt.
inline constexpr unsigned long long kPasses = 2;
inline constexpr std::size_t kMemoryKiB = 19456;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;

inline constexpr std::string_view kDamagedSalt = "The saved password is damaged.";
inline constexpr std::string_view kSaltTooShort = "Salt is too short";
inline constexpr std::string_view kSaltTooLong = "Salt is too long";
inline constexpr std::string_view kOutOfMemory = "could not make the password's hash (out of memory)";
inline constexpr std::string_view kCompanyLockUnusable =
    "the company's uninstall password was not in a form this program can use";

// The Argon2id hash of the password's UTF-8 bytes with the salt that
// `salt_text` spells in hex, as 64 lower-case hex digits; or the reason it
// could not be made. Nothing of the password is kept or copied.
std::expected<std::string, std::string> hash_password(std::string_view password, std::string_view salt_text);

// A person's new lock: 16 fresh random bytes of salt, the password's hash
// with them, the account that sets it, not managed.
std::expected<Lock, std::string> hash_new_password(std::string_view password, std::string_view account);

// The valid lock stored in `folder`; none when the file is missing,
// unreadable, not a lock, or breaks a rule of a lock.
std::optional<Lock> read_lock_file(const std::filesystem::path& folder);

// Replaces the stored lock whole (written beside it, flushed, renamed over
// it): "Could not save the password: {}" when that fails.
std::expected<void, std::string> write_lock_file(const std::filesystem::path& folder, const Lock& lock);

// Removes the stored lock; a lock that is not there counts as removed.
std::expected<void, std::string> remove_lock_file(const std::filesystem::path& folder);

// What the service tells the app about the stored lock.
LockStatus status(const std::filesystem::path& folder);

// Applies the company's wish from a report acknowledgement: off removes only
// the company's own lock; on replaces whatever lock there is (a person's
// too) unless the same company lock is already stored.
std::expected<void, std::string> apply_company_lock(const std::filesystem::path& folder,
                                                    const fleet::CompanyLock& company);

}  // namespace app_lib::protection_service::uninstall_lock
