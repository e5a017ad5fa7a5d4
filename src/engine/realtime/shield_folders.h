// The folders the ransomware shield protects: the list changed together with
// the watcher under the shield's lock, and stored whole in the settings table
// after each change, so a start begins with the person's list (the shield's
// default folders only while nothing is stored). The shield and the page's
// commands share it as managed state (`shield`).
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "base/guarded.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::commands::ransomware_folders {

// The setting that holds the protected folders: a JSON array of strings in
// list order.
inline constexpr std::string_view kProtectedFoldersKey = "ransomware_protected_dirs";

// What the commands need of the shield's file-system watcher.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Starts watching the folder and everything below it; the watcher's error
  // text when it cannot.
  virtual std::expected<void, std::string> watch(const std::filesystem::path& folder) = 0;
  // Stops watching the folder; fails when it was not watched.
  virtual std::expected<void, std::string> unwatch(const std::filesystem::path& folder) = 0;
};

struct RansomwareShield {
  // Present while the shield runs, none otherwise.
  std::shared_ptr<FolderWatcher> watcher;
  // The protected folders in the order they were added.
  std::vector<std::filesystem::path> folders;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};
// Managed state `shield`.
using SharedRansomwareShield = Guarded<RansomwareShield>;

// Whether two folder texts name the same folder, compared component by
// component: "\" and "/" both separate, repeated separators, "." components
// and a trailing separator make no difference; letter case does.
bool same_folder(std::string_view a, std::string_view b);

// Adds the folder as sent. A folder already listed is accepted without change.
// While the shield runs, a folder whose metadata can be read is watched with
// everything below it first; when that fails the list is unchanged and the
// answer is "Failed to watch {path}: {error}". A folder that cannot be read
// (one that does not exist) is listed without being watched.
std::expected<void, std::string> add_folder(RansomwareShield& shield, const std::filesystem::path& folder);
// Stops watching the folder (a failure is ignored) and takes every equal entry
// out of the list; the others keep their order.
void remove_folder(RansomwareShield& shield, const std::filesystem::path& folder);
// The folders as text, in list order; what cannot be represented becomes U+FFFD.
std::vector<std::string> folder_texts(const RansomwareShield& shield);

// The folders to start with: the stored list, in its order (an empty stored
// list stays empty), or `defaults` while none is stored. A stored text that
// does not read whole is kept aside ("ransomware_protected_dirs.unreadable")
// and its readable folders are taken, or `defaults` when none reads. Fails
// with the database's text when the setting cannot be read.
std::expected<std::vector<std::filesystem::path>, std::string> starting_folders(
    db::Database& database, std::vector<std::filesystem::path> defaults);
// Stores the list whole under kProtectedFoldersKey; the database's text when
// that fails.
std::expected<void, std::string> store_folders(const RansomwareShield& shield, db::Database& database);

// The folder `add_protected_dir` may add: a whole path without a NUL
// character (path_args.h) that is a folder, or is not there yet (it is then
// kept unwatched); a file, a device or anything else that is there is refused
// with "{dir} is not a folder: only folders can be protected.".
std::expected<std::filesystem::path, std::string> protectable_folder(std::string_view text);

}  // namespace app_lib::commands::ransomware_folders
