// The pure rules about paths that the scanner and its neighbours share: the
// quick-scan folders, risky and archive extensions, the folders a walk never
// enters, the program's own folders, the Windows-folder test. Path texts follow
// the system's Windows conventions ("\" separators, drive letters); on another
// host the platform layer supplies the folders they compare against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/paths.h"

namespace app_lib::engine::scanner {

// The folders a quick scan without paths walks: the person's places, then the
// system's, in order, later duplicates dropped (by folder key), each with its
// every-file flag. Folders are not checked for existence.
std::vector<platform::QuickScanRoot> quick_scan_folders(const platform::QuickScanPlaces& places);
// The same for this computer's places as the platform layer lists them.
std::vector<platform::QuickScanRoot> quick_scan_folders();
// The list with every entry whose folder key matches an earlier entry's (or one
// already in `seen`) dropped, order kept. The key: trailing "\" and "/" removed,
// lower-cased, "/" turned into "\".
std::vector<std::filesystem::path> drop_duplicate_folders(const std::vector<std::filesystem::path>& paths,
                                                          std::set<std::string>& seen);
std::vector<std::filesystem::path> dedupe_paths(const std::vector<std::filesystem::path>& paths);
std::string folder_key(std::string_view path_text);

// The 40 extensions that a quick scan keeps (exe, dll, ..., cab), any case.
bool is_risky_extension(const std::filesystem::path& path);
// 7z, gz, xz, zip, rar, cab, iso, tar, tgz, bz2, arj, lzh, ace, any case.
bool is_archive_extension(const std::filesystem::path& path);
// "zip", any case: the only archives whose members are read.
bool is_zip_path(const std::filesystem::path& path);

// One entry of a directory walk as the skip test sees it.
struct WalkEntry {
  std::filesystem::path path;
  std::size_t depth = 0;  // 0 for the walk's root
  bool is_directory = false;
  bool is_symlink = false;
};
// Whether the walk leaves this entry (and, for a folder, all below it) out.
// Development folders (.git, node_modules, target\debug, target\release) add
// one to `skipped_dev_folders`; own and system folders are left out silently.
bool is_skipped_system_folder(const WalkEntry& entry, std::uint64_t& skipped_dev_folders);

// Lower-cased, "/" turned into "\", a leading "\\?\" (or "\\?\UNC\") removed,
// trailing "\" removed.
std::string normalise_path(const std::filesystem::path& path);
// Adds the folder (and its canonical form) to the process-wide list of the
// program's own folders, which scans never enter.
void register_own_folder(const std::filesystem::path& path);
bool is_in_own_folder(const std::filesystem::path& path, bool check_links);

// True when the path text is the Windows folder (SystemRoot) or lies below
// it, compared as whole path components; without SystemRoot, when it is one
// of the system's own trees (platform::system_trees) or lies below one, and
// not in the administrator's own tree (/usr/local) within them.
bool is_windows_path(std::string_view path_text);

// The path as text, ill-formed characters replaced by U+FFFD.
std::string path_to_string(const std::filesystem::path& path);
// The path's own bytes when its text lost some of them (a name that is not
// valid UTF-8); none when the text is the path itself.
std::optional<std::string> bytes_lost_in_text(const std::filesystem::path& path);

}  // namespace app_lib::engine::scanner
