#include "engine/optimizer/startup.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/version_info.h"
#include "platform/desktop/application_entries.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/desktop/desktop_entries_units.h"
#include "platform/desktop/settings_pages.h"
#include "platform/desktop/usage_desk.h"
#include "platform/packages/installed_packages.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {

namespace entries = platform::desktop_entries;

namespace {

std::string without_suffix(std::string_view name, std::string_view suffix) {
  if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::string_view entry_scope(const entries::AutostartEntry& entry) {
  return entry.person && !entry.hides_system ? kScopePerson : kScopeSystem;
}

std::string_view unit_scope(const entries::UserUnit& unit) {
  return unit.for_everyone ? kScopeUnitForAll : kScopeUnit;
}

bool starts_own(std::string_view command, const std::optional<std::string>& own_exe) {
  return own_exe && text::lower_case(command).find(*own_exe) != std::string::npos;
}

// The Windows program file a command runs: the program itself when it is
// one, else, for the compatibility layer's loader, the first argument that
// names a ".exe" (a path of this computer, or a Windows path in the prefix
// that WINEPREFIX= names, else ~/.wine).
std::optional<std::string> windows_program(const std::vector<std::string>& words,
                                           const std::string& program) {
  const auto is_exe = [](std::string_view w) {
    return w.size() > 4 && text::ascii_lower(w).ends_with(".exe");
  };
  if (is_exe(program)) return program;
  if (!std::filesystem::path(program).filename().string().starts_with("wine")) return std::nullopt;
  std::string prefix;
  for (const auto& word : words) {
    if (word.starts_with("WINEPREFIX=")) prefix = word.substr(11);
  }
  if (prefix.empty()) {
    if (auto home = platform::home_folder()) prefix = text::from_path(*home / ".wine");
  }
  for (const auto& word : words) {
    if (!is_exe(word)) continue;
    if (word.starts_with('/')) return word;
    if (!prefix.empty()) return platform::usage_desk::prefix_path(word, prefix);
    return std::nullopt;
  }
  return std::nullopt;
}

// What the system says of each item's program: a Windows program's own
// description and maker (its version resource); for a program of this
// computer, the maintainer of the package that installed it.
void describe(std::vector<StartupItem>& items, const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::string> programs(items.size());
  std::unordered_set<std::string> asked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string found = platform::application_entries::program_path(items[i].path);
    if (auto pe = windows_program(commands[i], found.empty() ? items[i].path : found)) {
      if (auto strings = version_strings(std::filesystem::path(*pe))) {
        if (auto name = strings->file_description ? strings->file_description : strings->product_name)
          items[i].display_name = *name;
        items[i].publisher = strings->company_name.value_or("");
        continue;
      }
    }
    if (found.empty()) continue;
    programs[i] = text::ascii_lower(found);
    asked.insert(programs[i]);
  }
  if (asked.empty()) return;
  std::unordered_map<std::string, std::string> makers;
  for (const auto& package : platform::installed_packages::list(asked)) {
    if (!package.publisher) continue;
    for (const auto& file : package.asked_files) makers.emplace(file, *package.publisher);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto maker = makers.find(programs[i]); !programs[i].empty() && maker != makers.end())
      items[i].publisher = maker->second;
  }
}

}  // namespace

std::optional<StartupItem> find_startup_item_by_key(const std::vector<StartupItem>& items, std::string_view key) {
  for (const auto& item : items) {
    if (key.size() == item.scope.size() + 1 + item.name.size() && key.starts_with(item.scope) &&
        key[item.scope.size()] == ':' && key.ends_with(item.name))
      return item;
  }
  return std::nullopt;
}

std::vector<StartupItem> startup_items(bool with_descriptions) {
  std::vector<StartupItem> out;
  std::vector<std::vector<std::string>> commands;
  std::optional<std::string> own_exe;
  if (auto exe = platform::executable_path()) own_exe = text::lower_case(text::from_path(*exe));

  for (const auto& entry : entries::autostart_entries()) {
    const auto words = platform::settings_pages::exec_words(entry.exec);
    StartupItem item;
    item.name = without_suffix(entry.file_name, ".desktop");
    item.display_name = with_descriptions ? entry.name : item.name;
    item.path = entries::exec_program(entry.exec);
    const auto program_at = std::find(words.begin(), words.end(), item.path);
    item.arguments = joined(words, program_at == words.end() ? words.size() : program_at - words.begin() + 1);
    item.enabled = entry.enabled;
    item.scope = std::string(entry_scope(entry));
    item.own = starts_own(entry.exec, own_exe);
    out.push_back(std::move(item));
    commands.push_back(words);
  }
  for (const auto& unit : entries::sign_in_units()) {
    StartupItem item;
    item.name = unit.name;
    item.display_name = with_descriptions && !unit.description.empty() ? unit.description : unit.name;
    item.path = entries::exec_start_program(unit.exec_start);
    const auto rest = unit.exec_start.find_first_of(" \t", unit.exec_start.find(item.path) + item.path.size());
    if (rest != std::string::npos) item.arguments = unit.exec_start.substr(rest + 1);
    item.enabled = unit.enabled;
    item.scope = std::string(unit_scope(unit));
    item.own = starts_own(unit.exec_start, own_exe);
    out.push_back(std::move(item));
    commands.push_back(platform::settings_pages::exec_words(unit.exec_start));
  }
  if (with_descriptions) describe(out, commands);
  return out;
}

std::optional<std::filesystem::path> startup_item_file(std::string_view scope, std::string_view name) {
  if (scope == kScopePerson || scope == kScopeSystem) {
    const std::string file_name = fmt::format("{}.desktop", name);
    for (const auto& entry : entries::autostart_entries())
      if (entry.file_name == file_name && entry_scope(entry) == scope) return entry.path;
    return std::nullopt;
  }
  for (const auto& unit : entries::sign_in_units()) {
    if (unit.name != name || unit_scope(unit) != scope) continue;
    if (!unit.enabled) return unit.file;
    const auto folders = entries::unit_folders();
    for (std::size_t i = unit.for_everyone ? 1 : 0; i < folders.size(); ++i) {
      const auto link = folders[i] / "default.target.wants" / unit.name;
      std::error_code ec;
      if (std::filesystem::symlink_status(link, ec).type() != std::filesystem::file_type::not_found) return link;
    }
    return unit.file;
  }
  return std::nullopt;
}

std::expected<void, std::string> set_startup_enabled(std::string_view scope, std::string_view name,
                                                     std::string_view, bool enabled) {
  for (const auto& item : startup_items(false)) {
    if (item.own && item.scope == scope && item.name == name)
      return std::unexpected(std::string(kOwnStartRefused));
  }
  if (scope == kScopeUnitForAll) return std::unexpected(std::string(kComputerRefused));
  auto changed = [&](const std::expected<void, std::string>& done) -> std::expected<void, std::string> {
    if (!done) return std::unexpected(fmt::format("Corvantis could not change it ({}).", done.error()));
    for (const auto& item : startup_items(false))
      if (item.scope == scope && item.name == name && item.enabled == enabled) return {};
    return std::unexpected(std::string(kNotKept));
  };
  if (scope == kScopePerson || scope == kScopeSystem) {
    const std::string file_name = fmt::format("{}.desktop", name);
    for (const auto& entry : entries::autostart_entries())
      if (entry.file_name == file_name && entry_scope(entry) == scope)
        return changed(entries::switch_autostart(entry, enabled));
    return std::unexpected(std::string(kRunGone));
  }
  if (scope == kScopeUnit) {
    for (const auto& unit : entries::sign_in_units())
      if (unit.name == name && !unit.for_everyone) return changed(entries::switch_unit(unit, enabled));
    return std::unexpected(std::string(kRunGone));
  }
  return std::unexpected(std::string(kUnknownScope));
}

}  // namespace app_lib::optimizer
