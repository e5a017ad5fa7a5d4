// The Windows registry: hives of keys with typed values. Key names are
// case-insensitive and keep the case they were created with; paths use "\".
// Failures are Windows error values with Windows's own texts, so callers handle
// "not found" and "access denied" as they would on Windows.
//
// Here the registry is a store of files under <root>/registry/: one file per
// hive (the current user's hive is per account and lies in the account's own
// folders), written whole to "NAME.new"
// and renamed into place under a file lock, so several processes share one
// state. Writing the local-machine hive needs root, as it needs an administrator
// on Windows; single keys can be marked read-only to refuse writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::registry {

enum class Hive { CurrentUser, LocalMachine };

// Read: query values and enumerate. Write: also set and delete values, create
// and delete sub-keys (Write includes Read).
enum class Access { Read, Write };

enum class ValueType : std::uint32_t {
  None = 0,      // REG_NONE
  Sz = 1,        // REG_SZ: UTF-16LE text ending in a NUL
  ExpandSz = 2,  // REG_EXPAND_SZ
  Binary = 3,    // REG_BINARY
  Dword = 4,     // REG_DWORD: 4 bytes, little-endian
  MultiSz = 7,   // REG_MULTI_SZ: NUL-ended UTF-16LE texts, then a NUL
  Qword = 11,    // REG_QWORD: 8 bytes, little-endian
};

// Windows error values used here.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorBadDb = 1009;
inline constexpr std::uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;
inline constexpr std::uint32_t kErrorUnsupportedType = 1630;

struct Error {
  std::uint32_t code = 0;
  // What went wrong in the store beneath (for logs); empty for plain refusals.
  std::string detail;

  // Windows's text for the code, for example "Access is denied."
  std::string message() const;
  // The text and the code: "Access is denied. (os error 5)".
  std::string display() const;
  bool is_not_found() const { return code == kErrorFileNotFound; }
  bool is_access_denied() const { return code == kErrorAccessDenied; }
};

// Windows's message text for an error value.
std::string error_message(std::uint32_t code);

struct Value {
  ValueType type = ValueType::None;
  std::vector<std::uint8_t> data;

  static Value sz(std::string_view utf8);
  static Value expand_sz(std::string_view utf8);
  static Value multi_sz(const std::vector<std::string>& utf8);
  static Value dword(std::uint32_t value);
  static Value qword(std::uint64_t value);
  static Value binary(std::span<const std::uint8_t> bytes);

  bool operator==(const Value&) const = default;
};

struct NamedValue {
  std::string name;
  Value value;
};

// Text as REG_SZ data (UTF-16LE with the closing NUL), and back (up to the first
// NUL; invalid units become U+FFFD).
std::vector<std::uint8_t> encode_text(std::string_view utf8);
std::string decode_text(std::span<const std::uint8_t> data);

// Who uses the store and where it lies.
struct Options {
  std::filesystem::path folder;  // <root>/registry: the local-machine hive
  std::string user;              // whose current-user hive (the account's id)
  bool elevated = false;         // may write the local-machine hive
  // Where the current-user hive lives (<user root>/registry): with the
  // person's own folders, as a profile holds its hive on Windows. Empty: in
  // `folder` beside the machine's.
  std::filesystem::path user_folder;
};

class Registry;

// An open key. It names the key by its path: operations on a key that was
// deleted since it was opened fail with kErrorKeyDeleted.
class Key {
 public:
  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }
  Access access() const { return access_; }

  std::expected<Value, Error> read_value(std::string_view name) const;
  // REG_SZ or REG_EXPAND_SZ (not expanded); another type: kErrorUnsupportedType.
  std::expected<std::string, Error> read_string(std::string_view name) const;
  // REG_DWORD of 4 bytes; another type: kErrorUnsupportedType; another size:
  // kErrorInvalidData.
  std::expected<std::uint32_t, Error> read_dword(std::string_view name) const;
  std::expected<std::uint64_t, Error> read_qword(std::string_view name) const;
  // The bytes of a REG_BINARY value; another type: kErrorUnsupportedType.
  std::expected<std::vector<std::uint8_t>, Error> read_binary(std::string_view name) const;
  std::expected<std::vector<std::string>, Error> read_multi_string(std::string_view name) const;

  std::expected<void, Error> set_value(std::string_view name, const Value& value) const;
  std::expected<void, Error> set_string(std::string_view name, std::string_view utf8) const;
  std::expected<void, Error> set_dword(std::string_view name, std::uint32_t value) const;
  std::expected<void, Error> set_binary(std::string_view name, std::span<const std::uint8_t> bytes) const;
  // A missing value: kErrorFileNotFound.
  std::expected<void, Error> delete_value(std::string_view name) const;

  // Sub-key names in case-insensitive order.
  std::expected<std::vector<std::string>, Error> sub_keys() const;
  // Values in the order they were first set.
  std::expected<std::vector<NamedValue>, Error> values() const;

  std::expected<Key, Error> open(std::string_view sub_path, Access access) const;
  std::expected<Key, Error> create(std::string_view sub_path, Access access = Access::Write) const;
  // The key, its values and every key below it.
  std::expected<void, Error> delete_tree(std::string_view sub_path) const;

 private:
  friend class Registry;
  Key(std::shared_ptr<const Options> options, Hive hive, std::string path, Access access)
      : options_(std::move(options)), hive_(hive), path_(std::move(path)), access_(access) {}
  std::string joined(std::string_view sub_path) const;
  std::shared_ptr<const Options> options_;
  Hive hive_;
  std::string path_;
  Access access_;
};

class Registry {
 public:
  explicit Registry(Options options);
  // The store under the folders in force, for the calling thread's account
  // (root may write the local-machine hive), unless use_for_this_process() set
  // another.
  static Registry for_this_process();
  // Puts a store of the caller's choosing in place of the default for the whole
  // process (tests use it to run as a standard user); nothing restores the
  // default.
  static void use_for_this_process(std::optional<Options> options);

  const Options& options() const { return *options_; }

  // A missing key: kErrorFileNotFound. Write access to a read-only key, or to
  // the local-machine hive without root: kErrorAccessDenied.
  std::expected<Key, Error> open_key(Hive hive, std::string_view path, Access access) const;
  // Opens the key, creating it and the keys above it as needed.
  std::expected<Key, Error> create_key(Hive hive, std::string_view path, Access access = Access::Write) const;
  std::expected<void, Error> delete_tree(Hive hive, std::string_view path) const;

  // Marks a key read-only (or writable again), for seeding access-denied
  // cases. Not checked against access; a missing key: kErrorFileNotFound.
  std::expected<void, Error> set_read_only(Hive hive, std::string_view path, bool read_only) const;

 private:
  std::shared_ptr<const Options> options_;
};

// The same operations on Registry::for_this_process().
std::expected<Key, Error> open_key(Hive hive, std::string_view path, Access access);
std::expected<Key, Error> create_key(Hive hive, std::string_view path, Access access = Access::Write);
std::expected<void, Error> delete_tree(Hive hive, std::string_view path);

}  // namespace app_lib::platform::registry
