/*
 * Keeps the list of protected folders in step with the running watcher and with the settings
 * table. Folders are compared through FolderKey, a parsed form of their text, without touching the
 * disk. add_folder and remove_folder change only the list in memory and the watcher; store_folders
 * must follow for the change to outlast the program, and starting_folders reads it back.
 */
#include "engine/realtime/shield_folders.h"

#include <algorithm>
#include <system_error>
#include <fmt/format.h>
#include "base/args.h"
#include "base/shared.h"
#include "engine/path_args.h"
#include "store/db/settings.h"

namespace app_lib::commands::ransomware_folders {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// A folder text taken apart: its drive ("C:"), whether it starts at a root (one
// separator, or two for a network share) and its named components.
struct FolderKey {
  std::string_view drive;
  std::size_t root = 0;
  std::vector<std::string_view> parts;
  // Compares the views byte by byte, so "c:" and "C:" are different drives.
  bool operator==(const FolderKey&) const = default;
};

FolderKey folder_key(std::string_view text) {
  FolderKey key;
  std::size_t i = 0;
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    key.drive = text.substr(0, 2);
    i = 2;
  }
  while (i < text.size() && is_separator(text[i])) {
    ++key.root;
    ++i;
  }
  // Extra leading separators collapse, but the kinds of root stay apart: "C:\\\\a" equals "C:\a",
  // while "C:a" (0) differs from "C:\a" (1) and "\\srv" (2) from "\srv" (1).
  key.root = std::min<std::size_t>(key.root, key.drive.empty() ? 2 : 1);
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    auto part = text.substr(i, end - i);
    // Empty pieces come from repeated or trailing separators. A ".." is kept as a name and not
    // resolved.
    if (!part.empty() && part != ".") key.parts.push_back(part);
    i = end + 1;
  }
  return key;
}

bool metadata_readable(const std::filesystem::path& folder) {
  std::error_code ec;
  auto status = std::filesystem::status(folder, ec);
  // A missing folder and one whose status fails are alike here: add_folder then lists them without
  // a watch.
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool listed(const RansomwareShield& shield, const std::filesystem::path& folder) {
  return std::any_of(shield.folders.begin(), shield.folders.end(), [&](const std::filesystem::path& p) {
    return same_folder(text::path_bytes(p), text::path_bytes(folder));
  });
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
  return folder_key(a) == folder_key(b);
}

std::expected<void, std::string> add_folder(RansomwareShield& shield, const std::filesystem::path& folder) {
  if (listed(shield, folder)) return {};
  // The watch comes before the list entry, so a failure leaves nothing to undo. While the shield
  // is stopped there is no watcher, and the next start_shield watches the folder if it exists.
  if (shield.watcher && metadata_readable(folder)) {
    if (auto watched = shield.watcher->watch(folder); !watched) {
      return std::unexpected(fmt::format("Failed to watch {}: {}", text::from_path(folder), watched.error()));
    }
  }
  shield.folders.push_back(folder);
  return {};
}

void remove_folder(RansomwareShield& shield, const std::filesystem::path& folder) {
  // The result is dropped because a listed folder may never have been watched, for example one
  // that did not exist when it was added.
  if (shield.watcher) (void)shield.watcher->unwatch(folder);
  std::erase_if(shield.folders,
                [&](const std::filesystem::path& p) { return same_folder(text::path_bytes(p), text::path_bytes(folder)); });
}

std::vector<std::string> folder_texts(const RansomwareShield& shield) {
  std::vector<std::string> out;
  out.reserve(shield.folders.size());
  for (const auto& folder : shield.folders) out.push_back(text::from_path(folder));
  return out;
}

std::expected<std::vector<std::filesystem::path>, std::string> starting_folders(
    db::Database& database, std::vector<std::filesystem::path> defaults) {
  auto stored = db::sqlite::get_setting(database, kProtectedFoldersKey);
  if (!stored) return std::unexpected(error_text(stored.error()));
  // Only a setting that was never stored gives the defaults; a stored empty list passes on and
  // stays empty.
  if (!*stored) return defaults;
  auto list = db::sqlite::read_stored_list<std::string>(*stored);
  if (list.unreadable) {
    // The unreadable text must be kept before the list is used, since the next store_folders
    // overwrites the setting. If keeping it fails, the start fails too.
    if (auto kept = db::sqlite::keep_unreadable(database, kProtectedFoldersKey, **stored); !kept)
      return std::unexpected(error_text(kept.error()));
    if (list.items.empty()) return defaults;
  }
  std::vector<std::filesystem::path> out;
  out.reserve(list.items.size());
  for (const auto& text : list.items) out.emplace_back(text);
  return out;
}

std::expected<void, std::string> store_folders(const RansomwareShield& shield, db::Database& database) {
  auto written = db::sqlite::set_setting(database, kProtectedFoldersKey,
                                         db::sqlite::string_list_text(folder_texts(shield)));
  if (!written) return std::unexpected(error_text(written.error()));
  return {};
}

std::expected<std::filesystem::path, std::string> protectable_folder(std::string_view text) {
  auto folder = whole_path_arg(text, "folder");
  if (!folder) return folder;
  std::error_code ec;
  // status follows links, so a link to a folder is accepted. The type can refuse only when it was
  // read without error; a folder whose status fails passes.
  const auto type = std::filesystem::status(*folder, ec).type();
  // A folder that is not there yet is kept, unwatched; anything else that is
  // there must be a folder.
  if (!ec && type != std::filesystem::file_type::directory && type != std::filesystem::file_type::not_found)
    return std::unexpected(fmt::format("{} is not a folder: only folders can be protected.", text));
  return folder;
}

}  // namespace app_lib::commands::ransomware_folders
