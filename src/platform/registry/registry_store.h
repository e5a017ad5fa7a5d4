// The registry store beneath platform/registry/registry.h: the in-memory tree of one hive,
// its file form, and the file operations the system provides (read, locked
// atomic replace, the caller's account).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace app_lib::platform::registry::store {

struct KeyNode {
  std::string name;
  bool read_only = false;
  std::vector<NamedValue> values;  // in the order first set
  std::vector<KeyNode> keys;       // in case-insensitive order of name
};

// Key and value names compare ignoring ASCII letter case.
std::string fold(std::string_view name);
bool same_name(std::string_view a, std::string_view b);

// "A\B\C" -> {"A", "B", "C"}; "" -> {}. Empty components (a leading, doubled or
// trailing "\") are kErrorBadPathname; a component over 255 bytes is
// kErrorInvalidParameter.
std::expected<std::vector<std::string>, Error> split_path(std::string_view path);

KeyNode* find(KeyNode& root, const std::vector<std::string>& path);
const KeyNode* find(const KeyNode& root, const std::vector<std::string>& path);
// The named child, added in order when missing.
KeyNode& child(KeyNode& parent, std::string_view name);

// The file form of a hive (JSON); parse fails with kErrorBadDb.
std::string serialize(const KeyNode& root);
std::expected<KeyNode, Error> parse(std::string_view text);

// The hive file for `hive` under the options' folder.
std::expected<std::filesystem::path, Error> hive_file(const Options& options, Hive hive);

// --- provided by the system's implementation ---

// The file's text; nothing when it does not exist. Errors: kErrorRegistryIoFailed,
// kErrorBadDb for a file over the size limit.
std::expected<std::optional<std::string>, Error> read_file(const std::filesystem::path& file);

// Holds the exclusive lock that serialises changes of one hive across processes.
class HiveLock {
 public:
  HiveLock() = default;
  explicit HiveLock(int fd) : fd_(fd) {}
  HiveLock(HiveLock&& other) noexcept;
  HiveLock& operator=(HiveLock&& other) noexcept;
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  ~HiveLock();

 private:
  int fd_ = -1;
};

// Takes the lock "FILE.lock" beside the hive file (made as needed).
std::expected<HiveLock, Error> lock_hive(const std::filesystem::path& file);

// Writes `text` to "FILE.new", flushes it and renames it over the file; the
// file is readable by its owner only when `owner_only`.
std::expected<void, Error> replace_file(const std::filesystem::path& file, std::string_view text,
                                        bool owner_only);

// The calling thread's account, and whether it may write the machine hive.
Options options_for_this_process(const std::filesystem::path& folder);

}  // namespace app_lib::platform::registry::store
