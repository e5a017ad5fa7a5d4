// File backups: the desktop app's own copies described in its index file, the
// versions kept by the protected store inside the service, and the move of the
// app's versions into that store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::backup {

// A folder of a backed-up tree as it was when the tree was backed up: its
// full path, permission bits and modification time (nanoseconds since the
// Unix epoch). A folder's restore makes it again, empty or not, and gives it
// these facts once its contents are back.
struct FolderRecord {
  std::string path;
  std::uint32_t mode = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FolderRecord&) const = default;
};

// How much of a tree's folder records (in their JSON text) one version in
// the protection service's vault carries, so that its record stays well
// inside the size the vault reads back and its upload's first request
// inside the pipe's limit.
inline constexpr std::size_t kTreeFoldersPerVersion = 32768;

// The records in order, cut into lists whose JSON text each stays within
// `budget` bytes (a record larger than that alone is left out).
std::vector<std::vector<FolderRecord>> split_tree_folders(std::span<const FolderRecord> records,
                                                          std::size_t budget);

// One copy kept by the desktop app.
struct BackupEntry {
  std::string original_path;  // the backed-up file's full path
  std::string backup_path;    // the copy inside `ransomware_backups`
  std::string file_name;      // the last component of `original_path`
  std::uint64_t size_bytes = 0;
  std::string backed_up_at;   // RFC 3339 text in UTC with the offset +00:00
  std::uint32_t version = 0;  // 1 for the first copy of a file, then one more than the newest
  // The permission bits and modification time (nanoseconds since the Unix
  // epoch) of the folder that held the file when it was backed up, given
  // back to that folder once a restore has put its files back; none for an
  // entry made before they were recorded. The file's own mode and time
  // travel with its stored copy.
  std::optional<std::uint32_t> folder_mode;
  std::optional<std::int64_t> folder_modified_ns;
  // The folders of the tree backed up together with this file (on the first
  // version a folder's back-up made), so that a restore of the tree gives
  // back the folders that hold no file; empty otherwise.
  std::vector<FolderRecord> tree_folders;
  bool operator==(const BackupEntry&) const = default;
};

// One version kept by the protected store. Its identity is the pair
// (`original_path`, `version`).
struct KeptVersion {
  std::string id;  // the store's identifier of the version
  std::string original_path;
  std::uint32_t version = 0;
  std::uint64_t size_bytes = 0;
  std::string sha256;        // lower-case hex
  std::string backed_up_at;  // as `backed_up_at` of a backup entry
  std::string received_at;   // when the store kept it, same form
  // The file's permission bits when it was backed up, given back on restore;
  // none for a version kept before they were recorded.
  std::optional<std::uint32_t> mode;
  // The file's modification time (nanoseconds since the Unix epoch) and its
  // folder's mode and time when it was backed up, given back on restore as a
  // backup entry's are; none for a version kept before they were recorded.
  std::optional<std::int64_t> modified_ns;
  std::optional<std::uint32_t> folder_mode;
  std::optional<std::int64_t> folder_modified_ns;
  // As a backup entry's `tree_folders`.
  std::vector<FolderRecord> tree_folders;
  bool operator==(const KeptVersion&) const = default;
};

// The service's answer after it kept a version.
struct Kept {
  KeptVersion version;
  std::optional<std::uint32_t> removed;  // older versions removed; null when the store reports none
  bool operator==(const Kept&) const = default;
};

// The index file `backup_index.json`: each backed-up file's path with its
// entries, oldest version first.
using BackupIndex = std::map<std::string, std::vector<BackupEntry>>;

// The answer of `backup_file`: the entry as one compact JSON object, keys in
// the order of its fields.
std::expected<std::string, std::string> backup_entry_to_json(BackupEntry entry);

// The index file's text: pretty-printed with two spaces per level.
std::string backup_index_text(const BackupIndex& index);

// An entry of the index file that did not read.
struct UnreadEntry {
  std::string path;                  // the key it stood under
  std::optional<std::size_t> index;  // its place in that key's list; none when the value was no list
  std::string error;                 // the reader's error text, placed in the file's text
  std::string text;                  // its JSON text as it stood
  bool operator==(const UnreadEntry&) const = default;
};

struct LoadedIndex {
  BackupIndex index;                // every entry that read
  std::vector<UnreadEntry> unread;  // the ones that did not
  bool complete() const { return unread.empty(); }
};

// Reads the index file's text. Entries that do not read are reported and the
// rest kept, so that one damaged entry never loses the record of every backup;
// the caller sets the file's text aside before writing the index again. A key
// given twice takes the later list. Empty text (or white space) is an empty
// index; a text that is not one JSON object fails as a whole.
codec::Result<LoadedIndex> read_backup_index(std::string_view text);

// The kept version with this path (byte for byte, case counting) and version
// number, the first that matches; null when none does.
const KeptVersion* find_kept_version(std::span<const KeptVersion> kept, std::string_view original_path,
                                     std::uint32_t version);

// The outcome of moving the app's versions into the protected store.
struct MoveOutcome {
  std::size_t moved = 0;
  std::size_t not_moved = 0;
  // One warning line per version that was not moved, for the log target
  // `app_lib::engine::backup`.
  std::vector<std::string> warnings;
  bool operator==(const MoveOutcome&) const = default;
};

// Hands every version of the index to the protected store, by path (byte
// order) and then version, lowest first. `keep` hands one version over and
// answers the failure's text when the store did not keep it; `forget` removes
// a kept version from the app's store. A version that was not kept stays.
MoveOutcome move_into_protected_store(
    const BackupIndex& index, const std::function<std::expected<void, std::string>(const BackupEntry&)>& keep,
    const std::function<void(const BackupEntry&)>& forget);

}  // namespace app_lib::engine::backup

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::FolderRecord> {
  using T = app_lib::engine::backup::FolderRecord;
  static constexpr std::string_view name = "FolderRecord";
  static constexpr auto fields =
      std::tuple{field("path", &T::path), field("mode", &T::mode), field("modified_ns", &T::modified_ns)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::BackupEntry> {
  using T = app_lib::engine::backup::BackupEntry;
  static constexpr std::string_view name = "BackupEntry";
  static constexpr auto fields =
      std::tuple{field("original_path", &T::original_path),
                 field("backup_path", &T::backup_path),
                 field("file_name", &T::file_name),
                 field("size_bytes", &T::size_bytes),
                 field("backed_up_at", &T::backed_up_at),
                 field("version", &T::version),
                 field("folder_mode", &T::folder_mode, kOmitEmpty | kDefault),
                 field("folder_modified_ns", &T::folder_modified_ns, kOmitEmpty | kDefault),
                 field("tree_folders", &T::tree_folders, kOmitEmpty | kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::KeptVersion> {
  using T = app_lib::engine::backup::KeptVersion;
  static constexpr std::string_view name = "KeptVersion";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),
                 field("original_path", &T::original_path),
                 field("version", &T::version),
                 field("size_bytes", &T::size_bytes),
                 field("sha256", &T::sha256),
                 field("backed_up_at", &T::backed_up_at),
                 field("received_at", &T::received_at),
                 field("mode", &T::mode, kOmitEmpty | kDefault),
                 field("modified_ns", &T::modified_ns, kOmitEmpty | kDefault),
                 field("folder_mode", &T::folder_mode, kOmitEmpty | kDefault),
                 field("folder_modified_ns", &T::folder_modified_ns, kOmitEmpty | kDefault),
                 field("tree_folders", &T::tree_folders, kOmitEmpty | kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::Kept> {
  using T = app_lib::engine::backup::Kept;
  static constexpr std::string_view name = "Kept";
  static constexpr auto fields = std::tuple{field("version", &T::version), field("removed", &T::removed)};
};
