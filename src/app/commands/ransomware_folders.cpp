#include "app/commands/ransomware_folders.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/path_args.h"
#include "base/shared.h"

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
  key.root = std::min<std::size_t>(key.root, key.drive.empty() ? 2 : 1);
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    auto part = text.substr(i, end - i);
    if (!part.empty() && part != ".") key.parts.push_back(part);
    i = end + 1;
  }
  return key;
}

bool metadata_readable(const std::filesystem::path& folder) {
  std::error_code ec;
  auto status = std::filesystem::status(folder, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool listed(const RansomwareShield& shield, const std::filesystem::path& folder) {
  return std::any_of(shield.folders.begin(), shield.folders.end(), [&](const std::filesystem::path& p) {
    return same_folder(p.native(), folder.native());
  });
}

// Runs `work` on the shield under its lock; without a registered shield the
// command is not available yet.
template <class Work>
ipc::Answer with_shield(const ipc::Invoke& call, Work work) {
  auto shared = call.app ? call.app->state<SharedRansomwareShield>() : nullptr;
  if (!shared) return std::unexpected(not_available_text(call.command));
  auto held = shared->lock();
  if (!held) return std::unexpected(held.error());
  return work(**held);
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
  return folder_key(a) == folder_key(b);
}

std::expected<void, std::string> add_folder(RansomwareShield& shield, const std::filesystem::path& folder) {
  if (listed(shield, folder)) return {};
  if (shield.watcher && metadata_readable(folder)) {
    if (auto watched = shield.watcher->watch(folder); !watched) {
      return std::unexpected(fmt::format("Failed to watch {}: {}", text::from_path(folder), watched.error()));
    }
  }
  shield.folders.push_back(folder);
  return {};
}

void remove_folder(RansomwareShield& shield, const std::filesystem::path& folder) {
  if (shield.watcher) (void)shield.watcher->unwatch(folder);
  std::erase_if(shield.folders,
                [&](const std::filesystem::path& p) { return same_folder(p.native(), folder.native()); });
}

std::vector<std::string> folder_texts(const RansomwareShield& shield) {
  std::vector<std::string> out;
  out.reserve(shield.folders.size());
  for (const auto& folder : shield.folders) out.push_back(text::from_path(folder));
  return out;
}

ipc::Answer get_ransomware_shield_status(ipc::Invoke& call) {
  auto shared = call.app ? call.app->state<SharedRansomwareShield>() : nullptr;
  if (!shared) return false;
  auto held = shared->lock();
  if (!held) return std::unexpected(held.error());
  return (*held)->running->load();
}

ipc::Answer get_protected_dirs(ipc::Invoke& call) {
  return with_shield(
      call, [](RansomwareShield& shield) -> ipc::Answer { return codec::to_value(folder_texts(shield)); });
}

std::expected<std::filesystem::path, std::string> protectable_folder(std::string_view text) {
  auto folder = whole_path_arg(text, "folder");
  if (!folder) return folder;
  std::error_code ec;
  const auto type = std::filesystem::status(*folder, ec).type();
  // A folder that is not there yet is kept, unwatched; anything else that is
  // there must be a folder.
  if (!ec && type != std::filesystem::file_type::directory && type != std::filesystem::file_type::not_found)
    return std::unexpected(fmt::format("{} is not a folder: only folders can be protected.", text));
  return folder;
}

ipc::Answer add_protected_dir(ipc::Invoke& call) {
  auto dir = call.arg<std::string>("dir");
  if (!dir) return std::unexpected(dir.error());
  auto folder = protectable_folder(*dir);
  if (!folder) return std::unexpected(folder.error());
  return with_shield(call, [&](RansomwareShield& shield) -> ipc::Answer {
    if (auto added = add_folder(shield, *folder); !added) return std::unexpected(added.error());
    return nullptr;
  });
}

ipc::Answer remove_protected_dir(ipc::Invoke& call) {
  auto dir = call.arg<std::string>("dir");
  if (!dir) return std::unexpected(dir.error());
  return with_shield(call, [&](RansomwareShield& shield) -> ipc::Answer {
    remove_folder(shield, std::filesystem::path(*dir));
    return nullptr;
  });
}

void register_commands(CommandTable& table) {
  table.add("get_ransomware_shield_status", CommandKind::Async, get_ransomware_shield_status);
  table.add("get_protected_dirs", CommandKind::Async, get_protected_dirs);
  // Reading a folder's metadata and starting a watch touch the disk.
  table.add("add_protected_dir", CommandKind::Blocking, add_protected_dir);
  table.add("remove_protected_dir", CommandKind::Blocking, remove_protected_dir);
}

}  // namespace app_lib::commands::ransomware_folders
