#include "engine/scanner/paths.h"

#include <array>
#include <optional>
#include <system_error>

#include "base/guarded.h"
#include "base/shared.h"
#include "engine/bytescan/byte_scan.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_compare.h"
#include "platform/system/folders.h"
#include "platform/system/paths.h"

namespace app_lib::engine::scanner {
namespace {

constexpr std::array<std::string_view, 3> kTwoLetterArchives = {"7z", "gz", "xz"};
constexpr std::array<std::string_view, 10> kThreeLetterArchives = {"zip", "rar", "cab", "iso", "tar",
                                                                   "tgz", "bz2", "arj", "lzh", "ace"};

constexpr std::string_view kDefaultWindowsFolder = "C:\\Windows";

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The last component of a path text, either separator counting.
std::string_view name_of(std::string_view text) {
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  const std::size_t cut = text.find_last_of("\\/");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// The text after the last dot of the file name; none without a dot or for a
// name whose only dot leads it (".exe" has no extension).
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string raw = path.string();
  const std::string_view name = name_of(raw);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!text::decode_utf8(ext)) return std::nullopt;
  return std::string(ext);
}

void slashes_to_backslashes(std::string& text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
}

std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\') {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A text of an environment variable when it is set and valid text.
std::optional<std::string> env_text(std::string_view name) {
  auto value = platform::env(name);
  if (!value || !text::decode_utf8(*value)) return std::nullopt;
  return value;
}

// The Windows folder in the form the folder tests compare against: lower case,
// "\" separators, no trailing separator. An empty setting (or a bare root)
// would make every path a Windows path, so it falls back to the default.
std::string windows_folder_key() {
  std::string folder = env_text("SystemRoot").value_or(std::string(kDefaultWindowsFolder));
  folder = text::lower_case(folder);
  slashes_to_backslashes(folder);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (folder.empty()) folder = text::lower_case(kDefaultWindowsFolder);
  return folder;
}

// The path text as the component rules read it: lower case, "\" separators,
// a leading "\\?\" (or "\\?\UNC\") undone, no trailing separator.
std::string component_form(std::string_view path_text) {
  std::string text = text::lower_case(path_text);
  slashes_to_backslashes(text);
  if (text.starts_with("\\\\?\\unc\\")) {
    text.replace(0, 8, "\\\\");
  } else if (text.starts_with("\\\\?\\")) {
    text.erase(0, 4);
  }
  while (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

// The components below the drive root of a normalised path text: below "x:",
// below "\\server\share", or below the root "\" of a path of this host.
std::optional<std::vector<std::string_view>> below_drive_root(std::string_view text) {
  if (text.starts_with("\\\\")) {
    auto parts = split_components(text);
    if (parts.size() < 2) return std::nullopt;
    parts.erase(parts.begin(), parts.begin() + 2);
    return parts;
  }
  if (text.size() >= 2 && text[1] == ':') {
    if (text.size() > 2 && text[2] != '\\') return std::nullopt;  // "c:x" is relative to the drive
    auto parts = split_components(text.substr(2));
    return parts;
  }
  if (text.starts_with("\\")) return split_components(text);
  return std::nullopt;
}

// Windows-managed folders a walk never enters, as whole components: the
// recycle bin and volume information only right below a drive root, the
// component store, servicing and installer caches only right inside the
// Windows folder.
bool is_system_managed_folder(std::string_view path_text) {
  const std::string text = component_form(path_text);
  if (auto below = below_drive_root(text); below && below->size() >= 1) {
    const std::string_view first = below->front();
    if (first == "$recycle.bin" || first == "system volume information") return true;
  }
  const std::string windows = windows_folder_key();
  if (text.size() > windows.size() + 1 && text.starts_with(windows) && text[windows.size()] == '\\') {
    const std::string_view rest = std::string_view(text).substr(windows.size() + 1);
    if (rest == "winsxs" || rest == "servicing" || rest == "installer") return true;
  }
  return false;
}

RwGuarded<std::vector<std::string>>& own_folders() {
  static RwGuarded<std::vector<std::string>> list;
  return list;
}

bool inside(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '\\';
}

bool inside_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (inside(path, folder)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> canonical_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace

std::string folder_key(std::string_view path_text) {
  std::string_view trimmed = path_text;
  while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.remove_suffix(1);
  std::string key = text::lower_case(trimmed);
  slashes_to_backslashes(key);
  return key;
}

std::vector<std::filesystem::path> drop_duplicate_folders(const std::vector<std::filesystem::path>& paths,
                                                          std::set<std::string>& seen) {
  std::vector<std::filesystem::path> kept;
  kept.reserve(paths.size());
  for (const auto& path : paths) {
    if (seen.insert(folder_key(path_to_string(path))).second) kept.push_back(path);
  }
  return kept;
}

std::vector<std::filesystem::path> dedupe_paths(const std::vector<std::filesystem::path>& paths) {
  std::set<std::string> seen;
  return drop_duplicate_folders(paths, seen);
}

std::vector<platform::QuickScanRoot> quick_scan_folders(const platform::QuickScanPlaces& places) {
  std::vector<platform::QuickScanRoot> out;
  std::set<std::string> seen;
  for (const auto* list : {&places.person, &places.system}) {
    for (const auto& root : *list) {
      if (seen.insert(folder_key(path_to_string(root.path))).second) out.push_back(root);
    }
  }
  return out;
}

std::vector<platform::QuickScanRoot> quick_scan_folders() {
  return quick_scan_folders(platform::quick_scan_places());
}

bool is_risky_extension(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  if (!ext) return false;
  return yara::is_risky_extension_text(*ext);
}

bool is_archive_extension(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  if (!ext) return false;
  const std::string lower = text::ascii_lower(*ext);
  if (lower.size() == 2) {
    for (std::string_view a : kTwoLetterArchives) {
      if (lower == a) return true;
    }
  } else if (lower.size() == 3) {
    for (std::string_view a : kThreeLetterArchives) {
      if (lower == a) return true;
    }
  }
  return false;
}

bool is_zip_path(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  return ext && text::equal_ignoring_ascii_case(*ext, "zip");
}

bool is_skipped_system_folder(const WalkEntry& entry, std::uint64_t& skipped_dev_folders) {
  if (entry.depth == 0) return is_in_own_folder(entry.path, true);
  if (!entry.is_directory || entry.is_symlink) return false;
  if (is_in_own_folder(entry.path, false)) return true;
  const std::string path_text = path_to_string(entry.path);
  if (is_system_managed_folder(path_text)) return true;

  const std::string_view name = name_of(path_text);
  const std::string lower_name = text::ascii_lower(name);
  bool development = lower_name == ".git" || lower_name == "node_modules";
  if (!development && (lower_name == "debug" || lower_name == "release")) {
    std::string_view parent = path_text;
    while (!parent.empty() && is_separator(parent.back())) parent.remove_suffix(1);
    parent.remove_suffix(name.size());
    development = text::equal_ignoring_ascii_case(name_of(parent), "target");
  }
  if (development) ++skipped_dev_folders;
  return development;
}

std::string normalise_path(const std::filesystem::path& path) {
  std::string text = text::lower_case(path_to_string(path));
  slashes_to_backslashes(text);
  if (text.starts_with("\\\\?\\unc\\")) {
    text.replace(0, 8, "\\\\");
  } else if (text.starts_with("\\\\?\\")) {
    text.erase(0, 4);
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

void register_own_folder(const std::filesystem::path& path) {
  auto add = [](std::string text) {
    auto guard = own_folders().write();
    if (!guard) return;
    auto& list = **guard;
    for (const auto& known : list) {
      if (known == text) return;
    }
    list.push_back(std::move(text));
  };
  add(normalise_path(path));
  if (auto resolved = canonical_of(path)) add(normalise_path(*resolved));
}

bool is_in_own_folder(const std::filesystem::path& path, bool check_links) {
  std::vector<std::string> folders;
  {
    auto guard = own_folders().read();
    if (!guard || (*guard)->empty()) return false;
    folders = **guard;
  }
  const std::string normal = normalise_path(path);
  if (inside_any(normal, folders)) return true;
  if (!check_links) {
    bool shares_a_name = false;
    const auto parts = split_components(normal);
    for (const auto& folder : folders) {
      const std::string_view last = name_of(folder);
      for (std::string_view part : parts) {
        if (part == last) {
          shares_a_name = true;
          break;
        }
      }
      if (shares_a_name) break;
    }
    if (!shares_a_name) return false;
  }
  const auto resolved = canonical_of(path);
  if (!resolved) return false;
  return inside_any(normalise_path(*resolved), folders);
}

bool is_windows_path(std::string_view path_text) {
  // Without an emulated Windows folder, the system's folders are the trees
  // its package manager owns, compared as the file system compares paths.
  // The administrator's own tree below them (/usr/local) is no package's.
  if (!env_text("SystemRoot")) {
    for (const auto& tree : platform::administrator_trees()) {
      if (platform::fs::place_of(path_text, tree) != PathPlace::Outside) return false;
    }
    for (const auto& tree : platform::system_trees()) {
      if (platform::fs::place_of(path_text, tree) != PathPlace::Outside) return true;
    }
    return false;
  }
  std::string text = text::lower_case(path_text);
  slashes_to_backslashes(text);
  const std::string windows = windows_folder_key();
  if (!text.starts_with(windows)) return false;
  return text.size() == windows.size() || text[windows.size()] == '\\';
}

std::string path_to_string(const std::filesystem::path& path) {
  return text::from_path(path);
}

std::optional<std::string> bytes_lost_in_text(const std::filesystem::path& path) {
  std::string own = platform::fs::own_bytes(path);
  if (text::decode_utf8(own)) return std::nullopt;
  return own;
}

}  // namespace app_lib::engine::scanner
