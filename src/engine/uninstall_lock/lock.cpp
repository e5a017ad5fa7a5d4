/*
 * Makes, stores and applies the uninstall lock. A new password gets a random salt and goes through
 * `hash_password`, which works from the salt's hex text. Reading treats anything but a valid lock
 * as no lock, and `status` and `apply_company_lock` build on that. Failures come back as texts,
 * not exceptions, from the functions that return `std::expected`.
 */
#include "engine/uninstall_lock/lock.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/digest.h"
#include "base/error.h"
#include "base/json/reader.h"
#include "platform/fs/fs.h"

namespace app_lib::protection_service::uninstall_lock {
namespace {

// A lock file is four short members; anything much larger is not one.
constexpr std::size_t kMostLockFileBytes = 4096;

std::filesystem::path lock_path(const std::filesystem::path& folder) {
  return folder / std::string(kLockFileName);
}

}  // namespace

std::expected<std::string, std::string> hash_password(std::string_view password, std::string_view salt_text) {
  // Text that is not hex stops here; the length is judged on the decoded bytes, so 30 digits make
  // 15 bytes and are too short.
  const auto salt = digest::hex_decode_bytes(salt_text, digest::HexLetters::either_case);
  if (!salt) return std::unexpected(std::string(kDamagedSalt));
  if (salt->size() < kSaltBytes) return std::unexpected(std::string(kSaltTooShort));
  if (salt->size() > kSaltBytes) return std::unexpected(std::string(kSaltTooLong));
  // `crypto_pwhash` takes no salt length and reads exactly this many bytes, which the two checks
  // above guarantee.
  static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);
  // `sodium_init` returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::unexpected(std::string(kOutOfMemory));
  std::array<unsigned char, kHashBytes> out{};
  // The password is hashed where it lies: no copy of it is made.
  const int made = crypto_pwhash(out.data(), out.size(), password.data(), password.size(), salt->data(),
                                 kPasses, kMemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13);
  if (made != 0) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(std::string(kOutOfMemory));
  }
  std::string hex = digest::hex_encode(out);
  // `sodium_memzero` is used because a plain clearing of a buffer about to go out of scope may be
  // optimised away.
  sodium_memzero(out.data(), out.size());
  return hex;
}

std::expected<Lock, std::string> hash_new_password(std::string_view password, std::string_view account) {
  if (sodium_init() < 0) return std::unexpected(std::string(kOutOfMemory));
  std::array<std::uint8_t, kSaltBytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  Lock lock;
  lock.salt = digest::hex_encode(salt);
  // The salt is passed as the hex text that gets stored, so hashing the same password later with
  // the stored salt gives the same hash.
  auto hash = hash_password(password, lock.salt);
  if (!hash) return std::unexpected(std::move(hash.error()));
  lock.hash = std::move(*hash);
  lock.account = std::string(account);
  lock.managed = false;
  return lock;
}

std::optional<Lock> read_lock_file(const std::filesystem::path& folder) {
  auto text = platform::fs::read_text_up_to(lock_path(folder), kMostLockFileBytes);
  // The size is checked again here, so a text over the limit is refused before it is parsed.
  if (!text || text->size() > kMostLockFileBytes) return std::nullopt;
  // Only the object the service writes counts, never the array form.
  const auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto lock = codec::from_value<Lock>(*value);
  // A lock can decode well and still break its own rules, so both are asked.
  if (!lock || !lock->is_valid()) return std::nullopt;
  return std::move(*lock);
}

std::expected<void, std::string> write_lock_file(const std::filesystem::path& folder, const Lock& lock) {
  // The bytes go to "uninstall-lock.json.new", which is flushed and renamed
  // over the lock; a failed rename removes the ".new" file.
  auto written = platform::fs::replace_file(lock_path(folder), codec::to_text(lock));
  if (!written) return std::unexpected("Could not save the password: " + written.error().display());
  return {};
}

std::expected<void, std::string> remove_lock_file(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(lock_path(folder), ec);
  // A missing file is no error, so removing twice succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected("Could not remove the password: " + IoError::from(ec).display());
  }
  return {};
}

// The salt is handed out but the hash is not. Without a readable lock the default `LockStatus` is
// returned.
LockStatus status(const std::filesystem::path& folder) {
  const auto lock = read_lock_file(folder);
  if (!lock) return LockStatus{};
  return LockStatus{true, lock->salt, lock->managed};
}

std::expected<void, std::string> apply_company_lock(const std::filesystem::path& folder,
                                                    const fleet::CompanyLock& company) {
  const auto current = read_lock_file(folder);
  if (!company.on) {
    // A person's own lock is never removed by the company turning its lock off.
    if (current && current->managed) return remove_lock_file(folder);
    return {};
  }
  // 32 hex digits are the 16 salt bytes and 64 the 32 hash bytes. This comes before the comparison
  // below, which dereferences both values, and a refused lock leaves the stored one as it was.
  if (!company.salt || !company.hash || !is_hex_of_length(*company.salt, 32) ||
      !is_hex_of_length(*company.hash, 64)) {
    return std::unexpected(std::string(kCompanyLockUnusable));
  }
  // The same lock arriving again causes no write. A managed lock that names an account does not
  // match and is rewritten.
  if (current && current->managed && current->salt == *company.salt && current->hash == *company.hash &&
      current->account.empty()) {
    return {};
  }
  // Managed and without an account, which is what lets a later "off" remove it.
  return write_lock_file(folder, Lock{*company.salt, *company.hash, "", true});
}

}  // namespace app_lib::protection_service::uninstall_lock
