#include "app/commands/reveal.h"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "app/commands/reveal_lookups.h"
#include "base/guarded.h"
#include "platform/desktop/opener.h"
#include "platform/system/paths.h"

namespace app_lib::commands::reveal {

namespace {

namespace fs = std::filesystem;

// The pages whose listings fill the shown-items table.
constexpr std::array<std::string_view, 6> kShownKinds = {"disk",     "usage",       "watching",
                                                         "firewall", "large_files", "duplicate_files"};
// The kinds whose subsystems look the item up in their own lists.
constexpr std::array<std::string_view, 5> kLookupKinds = {"detection", "quarantine", "exclusion", "startup",
                                                          "backup"};

using Table = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

Guarded<Table>& shown_items() {
  static Guarded<Table> table;
  return table;
}

std::mutex lookups_mutex;
std::map<std::string, Lookup, std::less<>>& lookups() {
  static std::map<std::string, Lookup, std::less<>> table;
  return table;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  for (auto w : words) {
    if (w == word) return true;
  }
  return false;
}

std::optional<Lookup> lookup_for(std::string_view kind) {
  std::lock_guard lock(lookups_mutex);
  auto it = lookups().find(kind);
  if (it == lookups().end() || !it->second) return std::nullopt;
  return it->second;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The length of the path's root: "C:\" or "/".
std::size_t root_length(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) return 3;
  if (!path.empty() && is_separator(path[0])) return 1;
  return 0;
}

// Only an absolute path of this computer can exist here; a drive-letter path
// on a host without drive letters names nothing.
bool host_absolute(std::string_view text) {
  return fs::path(std::string(text)).is_absolute();
}

bool is_existing_file(std::string_view text) {
  std::error_code ec;
  return host_absolute(text) && fs::is_regular_file(fs::path(std::string(text)), ec);
}

bool is_existing_folder(std::string_view text) {
  std::error_code ec;
  return host_absolute(text) && fs::is_directory(fs::path(std::string(text)), ec);
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

void remember_shown(std::string_view kind, std::vector<ShownItem> items) {
  std::map<std::string, std::string, std::less<>> listed;
  for (auto& [id, path] : items) listed.insert_or_assign(std::move(id), std::move(path));
  // A poisoned table cannot be written; lookups then find nothing.
  (void)shown_items().with(
      [&](Table& table) { table.insert_or_assign(std::string(kind), std::move(listed)); });
}

std::optional<std::string> find_item_path(std::string_view kind, std::string_view id) {
  auto found = shown_items().with([&](Table& table) -> std::optional<std::string> {
    auto page = table.find(kind);
    if (page == table.end()) return std::nullopt;
    auto item = page->second.find(id);
    if (item == page->second.end()) return std::nullopt;
    return item->second;
  });
  if (!found) return std::nullopt;
  return *found;
}

void forget_all_shown() {
  (void)shown_items().with([](Table& table) { table.clear(); });
}

bool set_lookup(std::string_view kind, Lookup lookup) {
  if (!one_of(kLookupKinds, kind)) return false;
  std::lock_guard lock(lookups_mutex);
  lookups().insert_or_assign(std::string(kind), std::move(lookup));
  return true;
}

void clear_lookups() {
  std::lock_guard lock(lookups_mutex);
  lookups().clear();
}

std::optional<std::string> parent_text(std::string_view path) {
  const std::size_t root = root_length(path);
  while (path.size() > root && is_separator(path.back())) path.remove_suffix(1);
  if (path.size() <= root) return std::nullopt;
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  if (cut < root) cut = root;
  if (cut == 0) return std::nullopt;
  return std::string(path.substr(0, cut));
}

std::expected<void, std::string> open_in_explorer(std::string_view path) {
  const std::string_view text = strip_quotes(path);
  if (!is_local_absolute_path(text)) return std::unexpected(std::string(kNotAFolderHere));
  if (is_existing_file(text)) {
    auto shown = platform::opener::show_file(fs::path(std::string(text)));
    if (!shown) return std::unexpected("Explorer did not open: " + shown.error());
    return {};
  }
  std::optional<std::string> folder = std::string(text);
  while (folder && !is_existing_folder(*folder)) folder = parent_text(*folder);
  if (!folder) return std::unexpected(std::string(kFolderGone));
  auto opened = platform::opener::open_folder(fs::path(*folder));
  if (!opened) {
    if (opened.error().code) {
      return std::unexpected(
          fmt::format("Explorer did not open the folder (error {}).", *opened.error().code));
    }
    return std::unexpected(std::string("Explorer did not open the folder."));
  }
  return {};
}

ipc::Answer open_folder(ipc::Invoke& call) {
  auto kind = call.arg<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (id->empty() || id->size() > kLongestId) return std::unexpected(std::string(kNotAnItem));

  std::optional<std::string> path;
  if (one_of(kShownKinds, *kind)) {
    path = find_item_path(*kind, *id);
  } else if (one_of(kLookupKinds, *kind)) {
    // A subsystem's own lookup wins; else the rows the database keeps; else
    // the kind's subsystem is not built.
    std::expected<std::optional<std::string>, std::string> found;
    if (auto lookup = lookup_for(*kind)) {
      found = (*lookup)(call, *id);
    } else if (auto stored = stored_path(*kind, call, *id)) {
      found = std::move(*stored);
    } else {
      return std::unexpected(fmt::format(
          "Opening the folder of a {} item is not available in this build of Corvantis yet.", *kind));
    }
    if (!found) return std::unexpected(found.error());
    path = std::move(*found);
  } else {
    return std::unexpected(std::string(kUnknownKind));
  }
  if (!path) return std::unexpected(std::string(kNoLongerListed));

  auto opened = open_in_explorer(expand_env_vars(*path));
  if (!opened) return std::unexpected(opened.error());
  return json::Value();
}

void register_commands(CommandTable& table) {
  // The lookups read lists and the opener starts a program: blocking work.
  table.add("open_folder", CommandKind::Blocking, open_folder);
}

}  // namespace app_lib::commands::reveal
