// The password vault: the person's saved site passwords, one JSON file per
// entry in the "password_vault" folder of the data folder. Only the password
// is encrypted (AES-256-GCM under a 32-byte vault key); the key itself is kept
// beside the folder, sealed for the running account. Each entry file is
// written whole to "<id>.json.new" and renamed over "<id>.json", so a crash
// during a save leaves the old entry or the new one, never a damaged file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/records/record.h"
#include "base/records/shell_results.h"
#include "base/uuid.h"

namespace app_lib::engine::password {

inline constexpr std::string_view kVaultFolder = "password_vault";
inline constexpr std::string_view kSealedKeyFile = ".password_vault_key.sealed";
inline constexpr std::string_view kPlainKeyFile = ".password_vault_key";
// Binds the sealed key to its purpose: the app, the password vault's key and
// the version of this label.
inline constexpr std::string_view kKeyEntropy = "corvantis/password-vault-key/1";
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// An entry with its password in the clear: the input of save, the output of
// get. Never written as such.
struct PlainEntry {
  std::string id;
  std::string site_name;
  std::string site_url;
  std::string username;
  std::string password;
  std::string notes;
  std::string category;
  std::string created_at;
  std::string updated_at;
  bool operator==(const PlainEntry&) const = default;
};

// A list item (everything but the password) and the entry file's record.
using PasswordEntry = password_vault::PasswordEntry;
using StoredEntry = password_vault::StoredEntry;

// Whether the id can name an entry file: not empty, not "." or "..", and
// without "\", "/" or ":".
bool is_entry_id(std::string_view id);

// What an import did.
struct CsvImport {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;  // rows without a name or a password (a secure note, say)
  // The header names of columns that hold values and were not read, as the
  // text gives them.
  std::vector<std::string> not_read;
  bool operator==(const CsvImport&) const = default;
};

class PasswordVault {
 public:
  // Makes the vault folder under `data_folder` and opens (or makes and seals)
  // the key. Fails only when the folder cannot be made; every key problem
  // gives a locked vault instead, with its reason.
  static std::expected<PasswordVault, AppError> open(const std::filesystem::path& data_folder);

  std::expected<void, AppError> save(const PlainEntry& entry);
  // Saves the entries together, with one flush to disk for them all: when
  // one cannot be sealed or written, none is saved.
  std::expected<void, AppError> save_all(std::span<const PlainEntry> entries);
  std::expected<PlainEntry, AppError> get(std::string_view id) const;
  // Every readable entry, sorted by lower-cased site name (stable).
  std::expected<std::vector<PasswordEntry>, AppError> list() const;
  // A missing entry counts as deleted.
  std::expected<void, AppError> remove(std::string_view id);
  // The number of "*.json" files in the folder; 0 when it cannot be read.
  std::uint64_t count() const;
  // The stored `created_at` of an entry that reads; none otherwise.
  std::optional<std::string> created_at_of(std::string_view id) const;

  // The CSV text of every entry with its password, or the first error met.
  std::expected<std::string, AppError> export_csv() const;
  // Saves every usable row of the CSV text as a new entry, all of them or,
  // on an error, none: how many were saved, how many rows lacked a name or a
  // password, and the header names of the columns with values that were not
  // read. A text with nothing to import is an error that says why.
  std::expected<CsvImport, AppError> import_csv(std::string_view text);

  bool locked() const { return std::holds_alternative<std::string>(key_); }
  // Why the vault is locked; empty when it is not.
  std::string lock_reason() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  PasswordVault(std::filesystem::path folder, std::variant<std::vector<std::uint8_t>, std::string> key)
      : folder_(std::move(folder)), key_(std::move(key)) {}
  std::filesystem::path entry_file(std::string_view id) const;
  // The stored form of an entry, its password sealed with the vault's key.
  std::expected<std::string, AppError> sealed_text(const PlainEntry& entry) const;

  std::filesystem::path folder_;
  std::variant<std::vector<std::uint8_t>, std::string> key_;  // the key, or the reason it is locked
};

// The current UTC time as RFC 3339 text with the offset "+00:00" and 0, 3, 6
// or 9 fraction digits as the instant needs.
std::string now_text();
using app_lib::new_uuid;
// The text without the Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// The rows of CSV text: quotes may open anywhere in a cell, a doubled quote
// inside quotes is one quote, and rows end at a line feed, a carriage return
// or both.
std::vector<std::vector<std::string>> csv_rows(std::string_view text);
// The host of a web address ("https://user@www.example.com:8443/x" gives
// "www.example.com"); the text itself, trimmed, when it names no host.
std::string url_host(std::string_view url);
// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a
// line feed; a text a spreadsheet would run as a formula gets a "'" before it.
std::string csv_field(std::string_view value);
// A cell as read back: without the "'" that csv_field puts before a formula.
std::string_view csv_unmarked(std::string_view cell);

}  // namespace app_lib::engine::password
