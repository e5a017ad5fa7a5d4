#include "engine/optimizer/installed.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/version_info.h"
#include "platform/desktop/application_entries.h"
#include "platform/desktop/shell_link.h"
#include "platform/packages/installed_packages.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_text.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {

namespace reg = platform::registry;

namespace installed_detail {

std::string strip_trailing_backslashes(std::string text) {
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

std::string windows_folder() {
  for (const char* name : {"SystemRoot", "windir"}) {
    if (auto value = platform::env(name); value && !value->empty()) return *value;
  }
  return {};
}

// Every day that "%Y%m%d" reads: eight digits, a real month and day.
bool real_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int most = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= most;
}

// The file an icon or command text names: trimmed, without its double quotes
// and without what follows its first comma (an icon's index).
std::string file_text(std::string_view text) {
  std::string t(text::trim_ascii(text));
  std::erase(t, '"');
  if (auto comma = t.find(','); comma != std::string::npos) t.erase(comma);
  return std::string(text::trim_ascii(t));
}

constexpr std::array<std::string_view, 4> kSkippedReleases = {"Update", "Hotfix", "Update Rollup",
                                                              "Security Update"};

}  // namespace installed_detail

namespace ind = installed_detail;

std::optional<std::string> install_date(std::string_view text) {
  const std::string t(text::trim_ascii(text));
  if (t.size() != 8 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int year = 0, month = 0, day = 0;
  std::from_chars(t.data(), t.data() + 4, year);
  std::from_chars(t.data() + 4, t.data() + 6, month);
  std::from_chars(t.data() + 6, t.data() + 8, day);
  if (year < 1990 || !ind::real_date(year, month, day)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::optional<std::string> folder_of_file(std::string_view text) {
  const std::string t = ind::file_text(text);
  const std::string lower = text::ascii_lower(t);
  auto end = lower.find(".exe");
  if (end == std::string::npos) end = lower.find(".ico");
  if (end == std::string::npos) return std::nullopt;
  const std::string file = t.substr(0, end + 4);
  const auto slash = file.find_last_of("\\/");
  if (slash == std::string::npos) return std::string();
  return file.substr(0, slash);
}

std::optional<std::string> named_program_file(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string t = ind::file_text(*text);
  if (t.size() <= 4 || !text::ascii_lower(t).ends_with(".exe")) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(t), ec)) return std::nullopt;
  return t;
}

std::optional<std::string> program_folder(const std::optional<std::string>& install_location,
                                          const std::optional<std::string>& display_icon,
                                          const std::optional<std::string>& uninstall_string,
                                          std::string_view windows_folder) {
  std::optional<std::string> candidate;
  if (install_location) {
    std::string t(text::trim_ascii(*install_location));
    while (!t.empty() && t.front() == '"') t.erase(t.begin());
    while (!t.empty() && t.back() == '"') t.pop_back();
    t = ind::strip_trailing_backslashes(std::move(t));
    if (!t.empty()) candidate = std::move(t);
  }
  if (!candidate && display_icon) candidate = folder_of_file(*display_icon);
  if ((!candidate || candidate->empty()) && uninstall_string) candidate = folder_of_file(*uninstall_string);
  if (!candidate) return std::nullopt;
  const std::string lower = text::ascii_lower(*candidate);
  const std::string windows = text::ascii_lower(ind::strip_trailing_backslashes(std::string(windows_folder)));
  if (lower.size() < 4 || ind::strip_trailing_backslashes(lower).size() < 3 || lower[1] != ':') return std::nullopt;
  if (!windows.empty() && (lower == windows || lower.starts_with(windows + "\\"))) return std::nullopt;
  return candidate;
}

std::string rot13(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
  }
  return out;
}

std::optional<DateTime> user_assist_time(const std::vector<std::uint8_t>& data) {
  if (data.size() < 68) return std::nullopt;
  std::uint64_t filetime = 0;
  for (int i = 7; i >= 0; --i) filetime = (filetime << 8) | data[60 + static_cast<std::size_t>(i)];
  if (filetime == 0) return std::nullopt;
  constexpr std::int64_t kFrom1601 = 11644473600;
  constexpr std::int64_t kFloor = 946771200;  // 2000-01-02 00:00:00 UTC
  const auto seconds = static_cast<std::int64_t>(filetime / 10000000) - kFrom1601;
  const auto nanos = static_cast<std::uint32_t>((filetime % 10000000) * 100);
  if (seconds < kFloor) return std::nullopt;
  return DateTime::from_unix(seconds, nanos);
}

std::optional<std::string> known_folder_path(std::string_view id) {
  // The known folders a run record may name by id, and this computer's
  // folders for them (the person's XDG folders).
  struct Known {
    std::string_view id;
    std::optional<platform::KnownFolder> folder;  // none: the home folder
  };
  static constexpr Known kKnown[] = {
      {"b4bfcc3adb2c424cb0297fe99a87c641", platform::KnownFolder::Desktop},
      {"fdd39ad0238f46afadb46c85480369c7", platform::KnownFolder::Documents},
      {"374de290123f4565916439c4925e467b", platform::KnownFolder::Downloads},
      {"33e281301e4e4676835a98395c3bc3bb", platform::KnownFolder::Pictures},
      {"18989b1d99b5455b841cab7c74e4ddfc", platform::KnownFolder::Videos},
      {"4bd8d5716d1948d3be97422220080e43", platform::KnownFolder::Music},
      {"5e6c858f0e2247609afeea3317b67173", std::nullopt},
  };
  std::string digits;
  for (const char c : id) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (digits.empty() || digits.size() > 32) return std::nullopt;
  digits.insert(0, 32 - digits.size(), '0');
  for (const auto& known : kKnown) {
    if (known.id != digits) continue;
    const auto folder = known.folder ? platform::known_folder(*known.folder) : platform::home_folder();
    if (!folder) return std::nullopt;
    return text::from_path(*folder);
  }
  return std::nullopt;
}

std::string with_known_folder(std::string name) {
  if (!name.starts_with('{')) return name;
  const auto close = name.find('}');
  if (close == std::string::npos) return name;
  auto folder = known_folder_path(std::string_view(name).substr(1, close - 1));
  if (!folder) return name;
  if (folder->starts_with('/')) {
    // A folder of this computer: the rest of the name is below it.
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    std::string rest = name.substr(close + 1);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return *folder + rest;
  }
  return ind::strip_trailing_backslashes(std::move(*folder)) + name.substr(close + 1);
}

LastUsedMap last_used_map(const LastUsedMap& counted) {
  LastUsedMap map;
  const auto keep = [&map](const std::string& path, const DateTime& when) {
    auto& kept = map.try_emplace(text::ascii_lower(path), when).first->second;
    if (kept < when) kept = when;
  };
  // 1. The menu's shortcuts: the program each application id starts, the
  //    person's entries after the system's, so that theirs stand.
  std::unordered_map<std::string, std::string> by_app_id;
  for (const auto& folder : platform::application_entries::folders()) {
    for (const auto& entry : platform::application_entries::entries_below(folder)) {
      if (!entry.program.empty()) by_app_id[text::ascii_lower(entry.id)] = entry.program;
    }
  }
  // 2. The run records the system keeps: the person's UserAssist values...
  if (auto root = reg::open_key(reg::Hive::CurrentUser, kUserAssistKey, reg::Access::Read)) {
    if (auto subs = root->sub_keys()) {
      for (const auto& sub : *subs) {
        auto count = root->open(sub + "\\Count", reg::Access::Read);
        if (!count) continue;
        auto values = count->values();
        if (!values) continue;
        for (const auto& value : *values) {
          auto when = user_assist_time(value.value.data);
          if (!when) continue;
          if (auto path = run_record_path(with_known_folder(rot13(value.name)), by_app_id))
            keep(*path, *when);
        }
      }
    }
  }
  // ... and the desktop's record of the applications the person used.
  for (const auto& [id, seen] : platform::application_entries::shell_app_use()) {
    if (auto found = by_app_id.find(text::ascii_lower(id)); found != by_app_id.end())
      keep(found->second, DateTime::from_unix(seen));
  }
  // 3. Where the system keeps no record, the program's own count of what
  //    the person had in front.
  for (const auto& [path, when] : counted) keep(path, when);
  return map;
}

std::optional<std::string> run_record_path(const std::string& name,
                                           const std::unordered_map<std::string, std::string>& by_app_id) {
  const std::string lower = text::ascii_lower(name);
  if (lower.size() > 3 && lower.ends_with(".exe") && (lower[1] == ':' || lower.front() == '/')) return name;
  if (lower.size() > 3 && lower.ends_with(".lnk")) {
    auto link = platform::shell_link::read(std::filesystem::path(name));
    if (link && text::ascii_lower(link->target).ends_with(".exe")) return link->target;
    return std::nullopt;
  }
  if (auto found = by_app_id.find(lower); found != by_app_id.end()) return found->second;
  return std::nullopt;
}

std::optional<DateTime> last_used_under(std::string_view folder, const LastUsedMap& map) {
  // A folder of this computer has its files below "/".
  const char separator = folder.starts_with('/') ? '/' : '\\';
  std::string trimmed(folder);
  while (!trimmed.empty() && trimmed.back() == separator) trimmed.pop_back();
  const std::string prefix = text::ascii_lower(trimmed) + separator;
  std::optional<DateTime> latest;
  for (const auto& [path, when] : map) {
    if (path.starts_with(prefix) && (!latest || *latest < when)) latest = when;
  }
  return latest;
}

std::vector<software::InstalledProgram> installed_programs(const LastUsedMap& counted) {
  const std::string windows = ind::windows_folder();
  const LastUsedMap used = last_used_map(counted);
  std::vector<software::InstalledProgram> out;
  for (const auto& [hive, path] : kUninstallRoots) {
    const bool for_this_user = hive == reg::Hive::CurrentUser;
    each_sub_key(hive, path, [&](const std::string& sub, const reg::Key& key) {
      const auto text = [&key](std::string_view name) { return reg::read_text(key, name, true); };
      auto name = text("DisplayName");
      if (!name) return;
      if (auto system = key.read_dword("SystemComponent"); system && *system == 1) return;
      if (text("ParentKeyName")) return;
      if (auto release = text("ReleaseType");
          release && std::find(ind::kSkippedReleases.begin(), ind::kSkippedReleases.end(), *release) !=
                         ind::kSkippedReleases.end())
        return;
      auto version = text("DisplayVersion");
      const bool listed = std::any_of(out.begin(), out.end(), [&](const software::InstalledProgram& p) {
        return p.name == *name && p.version == version;
      });
      if (listed) return;
      software::InstalledProgram program;
      program.name = std::move(*name);
      program.version = std::move(version);
      program.publisher = text("Publisher");
      // An entry that names no publisher may point at its program file,
      // whose version resource names its maker.
      if (!program.publisher) {
        if (auto file = named_program_file(text("DisplayIcon"))) {
          if (auto strings = version_strings(std::filesystem::path(*file)))
            program.publisher = strings->company_name;
        }
      }
      if (auto date = text("InstallDate")) program.installed_on = install_date(*date);
      if (auto size = key.read_dword("EstimatedSize"); size && *size != 0)
        program.size_bytes = std::uint64_t{*size} * 1024;
      if (auto folder = program_folder(text("InstallLocation"), text("DisplayIcon"), text("UninstallString"), windows)) {
        if (auto when = last_used_under(*folder, used)) program.last_opened = when->to_rfc3339_offset();
      }
      program.for_this_user = for_this_user;
      program.key = text::lower_case(sub);
      out.push_back(std::move(program));
    });
  }
  // Then what this computer's own package managers installed, each with the
  // latest start of a program file it installed.
  std::unordered_set<std::string> asked;
  for (const auto& [path, when] : used) {
    if (path.starts_with('/')) asked.insert(path);
  }
  for (auto& package : platform::installed_packages::list(asked)) {
    const bool listed = std::any_of(out.begin(), out.end(), [&](const software::InstalledProgram& p) {
      return p.name == package.name && p.version == package.version;
    });
    if (listed || package.name.empty()) continue;
    software::InstalledProgram program;
    program.key = text::ascii_lower(package.source + ":" + package.id);
    program.name = std::move(package.name);
    if (!package.version.empty()) program.version = std::move(package.version);
    program.publisher = std::move(package.publisher);
    program.installed_on = std::move(package.installed_on);
    program.size_bytes = package.size_bytes;
    program.for_this_user = package.for_this_user;
    program.needs_repair = package.needs_repair;
    std::optional<DateTime> latest;
    for (const auto& file : package.asked_files) {
      if (auto found = used.find(file); found != used.end() && (!latest || *latest < found->second))
        latest = found->second;
    }
    if (latest) program.last_opened = latest->to_rfc3339_offset();
    out.push_back(std::move(program));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return text::lower_case(a.name) < text::lower_case(b.name);
  });
  return out;
}

}  // namespace app_lib::optimizer
