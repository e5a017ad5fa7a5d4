// The desktop app's local backup store: up to five numbered copies of each
// backed-up file in "ransomware_backups" of the data folder, described by the
// index file "backup_index.json" beside them.
//
// Copies are made by the file system (shared blocks where it offers them,
// else inside the kernel; never a whole file in memory), to a part file that
// is renamed into place only once it is whole. The index is written whole to
// "backup_index.json.new" and renamed over the old file, once per file or,
// for a folder, once for all of its files, so a crash at any moment leaves
// the index and every earlier copy as they were. An index that does not read whole is set aside under a dated
// name before anything writes a new one, and a version number whose copy file
// is still on disk is never given again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/backup.h"

namespace app_lib::engine::backup {

inline constexpr std::string_view kBackupFolder = "ransomware_backups";
inline constexpr std::string_view kIndexFile = "backup_index.json";

// What the store may hold. The defaults are the app's; a benchmark raises them.
struct StoreLimits {
  std::uint32_t versions_per_path = 5;
  std::uint64_t largest_file = 104857600;  // 100 MiB
  std::uint64_t capacity = 2147483648;     // 2 GiB over every entry
};

// What a restore did with the content that was in place.
struct KeepResult {
  std::uint32_t version = 0;
  std::optional<std::uint32_t> kept_as;
  bool kept_new = false;
  std::optional<std::uint32_t> removed;
  bool unchanged = false;
  std::optional<std::string> could_not_keep;
  bool not_kept = false;
  bool operator==(const KeepResult&) const = default;
};

// The figures of a store.
struct BackupTotals {
  std::uint64_t total_files = 0;
  std::uint64_t total_versions = 0;
  std::uint64_t total_size_bytes = 0;
  std::string backup_dir;
  std::uint64_t max_versions = 5;
  bool is_protected = false;
  std::uint32_t all_kept_for_days = 0;
  std::uint64_t not_moved = 0;
  bool operator==(const BackupTotals&) const = default;
};

// A new version and the version dropped to make room for it.
struct MadeVersion {
  BackupEntry entry;
  std::optional<std::uint32_t> removed;
};

// Told after each file of a folder back-up: files done of the total, and the
// file just handled.
using FolderProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& file)>;

// A file a folder's back-up or restore did not keep or put back, with the
// sentence of why.
struct FileFailure {
  std::string path;
  std::string error;
  bool operator==(const FileFailure&) const = default;
};

// What a folder's back-up did: every version made, in the order made, and
// every file of the folder that was not kept.
struct FolderBackup {
  std::vector<BackupEntry> backed_up;
  std::vector<FileFailure> not_backed_up;
  bool operator==(const FolderBackup&) const = default;
};

// What a folder's restore did: files written, files that already held their
// newest version, versions made of what was in place first, and every file
// that was not put back.
struct FolderRestore {
  std::uint64_t restored = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t kept_new = 0;
  std::vector<FileFailure> not_restored;
  bool operator==(const FolderRestore&) const = default;
};

// How many files a folder's restore puts back at once.
inline constexpr std::size_t kRestoresAtOnce = 8;

// Counts one file's restore into a folder's: written, unchanged, kept first,
// or not put back with the sentence of why.
void count_restore(FolderRestore& outcome, const std::string& path,
                   const std::expected<KeepResult, std::string>& one);

// The plain files of a folder (no links, no sub-folders), in listing order,
// with their sizes as listed; files over the largest size are not among them
// but in `refused`, with the sentence of the limit.
struct FolderListing {
  std::vector<std::filesystem::path> files;
  std::vector<std::uint64_t> sizes;
  std::vector<FileFailure> refused;
};

// The mode and modification time of a file's folder, as a version records
// them.
struct FolderFacts {
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> modified_ns;
};
// The facts of the folder that holds `file`; none that cannot be read.
FolderFacts folder_facts_of(const std::filesystem::path& file);

// The folders a restore wrote files into, given back their recorded mode and
// time once all their files are in place, the deepest first (so setting a
// folder's time is not undone by what is made inside it afterwards).
class FolderTouchUps {
 public:
  void add(const std::filesystem::path& folder, const FolderFacts& facts);
  // Takes over the folders of another (a helper thread's).
  void merge(FolderTouchUps&& other);
  // Sets every folder's facts; failures leave that folder as it is.
  void apply();

 private:
  std::vector<std::pair<std::filesystem::path, FolderFacts>> folders_;
};

// The facts of the folders, as a tree's back-up records them; a folder whose
// facts cannot be read is left out.
std::vector<FolderRecord> tree_folders_of(std::span<const std::string> folders);

// The folders recorded by tree back-ups, each list with its back-up time.
using TreeFolders = std::vector<std::pair<std::string, std::vector<FolderRecord>>>;

// Makes again every recorded folder at or below `folder` that is missing
// (never through a link) and hands its facts to `batch`, to be set after its
// contents; `recorded` pairs each record list with its back-up time, and a
// folder recorded more than once takes the newest back-up's facts.
void recreate_tree_folders(TreeFolders recorded, std::string_view folder, FolderTouchUps& batch);

// After one file was restored into `folder`: within a folder's restore
// (`batch` given) the folder waits for the batch's touch-ups; else a folder
// the restore made gets its facts now, and one that was there is left as is.
void touch_up_folder(FolderTouchUps* batch, bool made_folder, const std::filesystem::path& folder,
                     const FolderFacts& facts);

// Gives the file at `path` the modification time `modified_ns` (nanoseconds
// since the Unix epoch), when one is recorded; a failure leaves it as it is.
void give_back_modified(const std::filesystem::path& path, std::optional<std::int64_t> modified_ns);

// The 64-bit FNV-1a hash of the text, lower-case hex without leading zeros.
std::string path_hash(std::string_view text);

// Trims white space, then one pair of matching single or double quotes around
// the rest (trimming again).
std::string unquote(std::string_view text);

// Whether a restore may write the file at `target`: a full path without ".."
// whose folders are reached through no link; the refusal's sentence.
std::expected<void, std::string> check_restore_target(const std::filesystem::path& target);

// Whether `name` (a stored file name) is one plain name to restore under.
std::expected<void, std::string> check_stored_name(std::string_view name);

// Where a restore into the chosen folder writes the file `name`: a plain name
// in a real folder reached through no link, where no link or folder stands.
std::expected<std::filesystem::path, std::string> restore_target_in(const std::filesystem::path& folder,
                                                                    std::string_view name);

// The plain files directly inside the folder; "Directory does not exist" or
// "Failed to read directory: ..." otherwise.
std::expected<FolderListing, std::string> plain_files_of(std::string_view path, std::uint64_t largest);

// The folder and, with `subfolders`, every folder below it (never through a
// link), the folder itself first; "Directory does not exist" when it is none.
// A sub-folder that cannot be listed is among them, so that its back-up
// tells why.
std::expected<std::vector<std::string>, std::string> folders_to_back_up(std::string_view path, bool subfolders);

// The plain files of the folders, each folder's listing in turn; a folder
// other than the first that cannot be listed is a failure of its own, the
// first one's failure is the error.
std::expected<FolderListing, std::string> files_to_back_up(std::span<const std::string> folders,
                                                           std::uint64_t largest);

// Whether `path` lies inside the folder `folder` (byte for byte, at a
// separator), the way a folder's restore chooses its files.
bool lies_inside(std::string_view path, std::string_view folder);

// Whether two files hold the same bytes, read in blocks; an open or read
// error gives its text.
std::expected<bool, std::string> same_contents(const std::filesystem::path& a,
                                               const std::filesystem::path& b);

class BackupManager {
 public:
  // Makes the backup folder and loads the index. An index that does not read
  // whole is renamed aside ("backup_index.json.unreadable-<time>") with a
  // warning, and the entries that did read are kept.
  static std::expected<BackupManager, std::string> open(const std::filesystem::path& data_folder,
                                                        StoreLimits limits = {});

  // A new version of the file; `keep` names a version the dropping of old
  // versions skips.
  std::expected<MadeVersion, std::string> back_up_file(std::string_view path,
                                                       std::optional<std::uint32_t> keep = std::nullopt);
  // Every plain file directly inside the folder (no links) and, with
  // `subfolders`, of every folder below it, in one batch: one flush of the
  // new copies and one index write for them all. Every file not kept is in
  // the answer's failures with its sentence; the error is the folder's own
  // ("Directory does not exist", "Failed to read directory: ...") or the
  // index's ("Failed to save the backup index: ...").
  std::expected<FolderBackup, std::string> back_up_directory(std::string_view path, bool subfolders = false,
                                                             const FolderProgress& progress = {});
  std::vector<BackupEntry> versions_of(std::string_view path) const;
  std::expected<void, std::string> delete_version(std::string_view path, std::uint32_t version);
  // Puts a version back at its own path, first keeping what is there (when
  // `keep_current`) unless a held version already has its bytes.
  std::expected<KeepResult, std::string> restore(std::string_view path, std::optional<std::uint32_t> version,
                                                 bool keep_current);
  // Puts the newest version of every file held inside the folder back at
  // its own path, on the terms of `restore`, then gives the folders written
  // into their recorded mode and time; the index is written once.
  std::expected<FolderRestore, std::string> restore_folder(std::string_view folder, bool keep_current);
  // Puts a version into the chosen folder under its stored file name, never
  // through a link and never outside that folder; the path written.
  std::expected<std::filesystem::path, std::string> restore_into(std::string_view path,
                                                                 std::optional<std::uint32_t> version,
                                                                 const std::filesystem::path& folder);
  BackupTotals statistics() const;
  std::vector<BackupEntry> entries() const;
  // Writes the index through its ".new" file, once the copies it names are
  // on the disk; the write's error text.
  std::expected<void, std::string> save_index();
  // How often this store has written its index.
  std::uint64_t index_writes() const { return index_writes_; }

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& index_file() const { return index_file_; }
  const BackupIndex& index() const { return index_; }
  // The entry's stored copy, only when it lies in its own folder of this
  // store and is a regular file ("Backup file is missing" otherwise).
  std::expected<std::filesystem::path, std::string> stored_copy(const BackupEntry& entry) const;

 private:
  BackupManager(std::filesystem::path folder, StoreLimits limits)
      : folder_(std::move(folder)), index_file_(folder_ / kIndexFile), limits_(limits) {}
  std::expected<const BackupEntry*, std::string> chosen(std::string_view path,
                                                        std::optional<std::uint32_t> version) const;
  void drop(std::vector<BackupEntry>& list, std::size_t at);
  std::expected<void, std::string> save_then_remove_dropped();
  // A new version in the index held in memory, the index not written.
  std::expected<MadeVersion, std::string> add_version(std::string_view path,
                                                      std::optional<std::uint32_t> keep = std::nullopt);
  // `restore` of one path. Within a folder's restore (`touch_ups` given),
  // what is kept first waits for the one index write at the end and the
  // folder's facts are left to the caller; else a new folder gets them now.
  // Within a folder's restore several run at once: `guard`, held while the
  // index is read or changed, is let go while the file is written.
  std::expected<KeepResult, std::string> restore_one(std::string_view path, std::optional<std::uint32_t> version,
                                                     bool keep_current, FolderTouchUps* touch_ups,
                                                     std::unique_lock<std::mutex>* guard = nullptr);
  // A version on its way: checked, numbered and its size counted against
  // the store's room before its copy is made (which may run on another
  // thread), then entered in the index once the copy is whole.
  struct PendingCopy {
    std::string key;
    std::string name;
    std::filesystem::path source;
    std::filesystem::path copy;
    std::uint32_t version = 0;
    std::uint64_t counted = 0;
    FolderFacts folder;
  };
  std::expected<PendingCopy, std::string> begin_version(std::string_view path);
  std::expected<MadeVersion, std::string> end_version(const PendingCopy& pending,
                                                      std::expected<std::uint64_t, std::string> copied,
                                                      std::optional<std::uint32_t> keep);

  std::filesystem::path folder_;
  std::filesystem::path index_file_;
  StoreLimits limits_;
  BackupIndex index_;
  // A dropped version's copy, with the text its entry named it by.
  struct DroppedCopy {
    std::filesystem::path copy;
    std::string named_as;
  };
  std::vector<DroppedCopy> dropped_copies_;              // removed once the index is saved without them
  std::vector<std::filesystem::path> unflushed_copies_;  // made since the index was last saved
  std::uint64_t held_bytes_ = 0;  // the sizes of every entry and of copies on their way
  std::uint64_t index_writes_ = 0;
};

}  // namespace app_lib::engine::backup

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::KeepResult> {
  using T = app_lib::engine::backup::KeepResult;
  static constexpr std::string_view name = "KeepResult";
  static constexpr auto fields =
      std::tuple{field("version", &T::version),     field("kept_as", &T::kept_as),
                 field("kept_new", &T::kept_new),   field("removed", &T::removed),
                 field("unchanged", &T::unchanged), field("could_not_keep", &T::could_not_keep),
                 field("not_kept", &T::not_kept)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::FileFailure> {
  using T = app_lib::engine::backup::FileFailure;
  static constexpr std::string_view name = "FileFailure";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("error", &T::error)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::FolderBackup> {
  using T = app_lib::engine::backup::FolderBackup;
  static constexpr std::string_view name = "FolderBackup";
  static constexpr auto fields =
      std::tuple{field("backed_up", &T::backed_up), field("not_backed_up", &T::not_backed_up)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::FolderRestore> {
  using T = app_lib::engine::backup::FolderRestore;
  static constexpr std::string_view name = "FolderRestore";
  static constexpr auto fields = std::tuple{field("restored", &T::restored), field("unchanged", &T::unchanged),
                                            field("kept_new", &T::kept_new),
                                            field("not_restored", &T::not_restored)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup::BackupTotals> {
  using T = app_lib::engine::backup::BackupTotals;
  static constexpr std::string_view name = "BackupTotals";
  static constexpr auto fields = std::tuple{field("total_files", &T::total_files),
                                            field("total_versions", &T::total_versions),
                                            field("total_size_bytes", &T::total_size_bytes),
                                            field("backup_dir", &T::backup_dir),
                                            field("max_versions", &T::max_versions),
                                            field("protected", &T::is_protected),
                                            field("all_kept_for_days", &T::all_kept_for_days),
                                            field("not_moved", &T::not_moved)};
};
