#include "platform/desktop/browser_profiles.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "base/shared.h"
#include "platform/fs/file_care.h"
#include "platform/fs/fs.h"
#include "platform/process/tool_lines.h"
#include "platform/system/paths.h"

namespace app_lib::platform::browser_profiles {
namespace {

// A profiles.ini lists a handful of profiles; a far larger file is not one.
constexpr std::size_t kProfilesIniLimit = 1u << 20;

std::optional<std::filesystem::path> root_named(std::string_view variable) {
  auto value = platform::env(variable);
  if (!value || value->empty() || !text::decode_utf8(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

std::filesystem::path joined(std::filesystem::path base, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) base /= part;
  return base;
}

// The entries of `folder` that `wanted` takes, in name order.
template <class Wanted>
std::vector<std::filesystem::path> entries_in(const std::filesystem::path& folder, Wanted wanted) {
  auto entries = care::list(folder);
  if (!entries) return {};
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    if (wanted(entry)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::filesystem::path> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(folder / name);
  return out;
}

// The folder name of a Chromium browser in this computer's configuration and
// cache folders.
std::filesystem::path own_browser_folder(Chromium browser) {
  switch (browser) {
    case Chromium::chrome:
      return "google-chrome";
    case Chromium::chromium:
      return "chromium";
    case Chromium::edge:
      return "microsoft-edge";
    case Chromium::brave:
      return std::filesystem::path("BraveSoftware") / "Brave-Browser";
    case Chromium::opera:
      return "opera";
  }
  return {};
}

bool layout_emulated(const DataRoots& roots) {
  return roots.local || roots.roaming;
}

// Firefox's own folder here: ~/.mozilla/firefox, or the configuration
// folder's mozilla/firefox where only that one holds a profiles.ini.
std::optional<std::filesystem::path> firefox_own_folder(const DataRoots& roots) {
  std::optional<std::filesystem::path> classic;
  if (roots.home) classic = joined(*roots.home, {".mozilla", "firefox"});
  if (roots.config) {
    const auto xdg = joined(*roots.config, {"mozilla", "firefox"});
    if (!(classic && care::facts(*classic / "profiles.ini", true)) && care::facts(xdg / "profiles.ini", true))
      return xdg;
  }
  return classic;
}

}  // namespace

DataRoots data_roots() {
  DataRoots roots;
  if (auto local = root_named("LOCALAPPDATA")) {
    roots.local = std::move(local);
    roots.roaming = root_named("APPDATA");
    return roots;
  }
  roots.config = config_home();
  roots.cache = cache_home();
  roots.home = home_folder();
  return roots;
}

std::optional<std::filesystem::path> user_data_folder(Chromium browser, const DataRoots& roots) {
  if (!layout_emulated(roots)) {
    if (!roots.config) return std::nullopt;
    return *roots.config / own_browser_folder(browser);
  }
  switch (browser) {
    case Chromium::chrome:
      if (roots.local) return joined(*roots.local, {"Google", "Chrome", "User Data"});
      break;
    case Chromium::chromium:
      if (roots.local) return joined(*roots.local, {"Chromium", "User Data"});
      break;
    case Chromium::edge:
      if (roots.local) return joined(*roots.local, {"Microsoft", "Edge", "User Data"});
      break;
    case Chromium::brave:
      if (roots.local) return joined(*roots.local, {"BraveSoftware", "Brave-Browser", "User Data"});
      break;
    case Chromium::opera:
      if (roots.roaming) return joined(*roots.roaming, {"Opera Software", "Opera Stable"});
      break;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_folder(Chromium browser, const DataRoots& roots) {
  if (layout_emulated(roots)) return user_data_folder(browser, roots);
  if (!roots.cache) return std::nullopt;
  return *roots.cache / own_browser_folder(browser);
}

std::vector<std::filesystem::path> chromium_profiles(const std::filesystem::path& user_data) {
  return entries_in(user_data, [](const care::Entry& entry) {
    return entry.kind == fs::FileKind::folder && !entry.link &&
           (entry.name == "Default" || entry.name.starts_with("Profile "));
  });
}

std::vector<std::filesystem::path> firefox_profiles(const DataRoots& roots, FirefoxPart part) {
  if (layout_emulated(roots)) {
    const auto& root = part == FirefoxPart::settings ? roots.roaming : roots.local;
    if (!root) return {};
    return entries_in(joined(*root, {"Mozilla", "Firefox", "Profiles"}),
                      [](const care::Entry&) { return true; });
  }
  const auto home = firefox_own_folder(roots);
  if (!home) return {};
  auto text = fs::read_text_up_to(*home / "profiles.ini", kProfilesIniLimit);
  if (!text || text->size() > kProfilesIniLimit) return {};
  if (part == FirefoxPart::settings) return profiles_ini_folders(*text, *home);
  if (!roots.cache) return {};
  return profiles_ini_folders(*text, joined(*roots.cache, {"mozilla", "firefox"}));
}

std::vector<std::filesystem::path> profiles_ini_folders(std::string_view text,
                                                        const std::filesystem::path& base) {
  struct Section {
    std::string path;
    bool relative = true;
    bool profile = false;
  };
  std::vector<std::filesystem::path> out;
  Section section;
  auto finish = [&] {
    if (section.profile && !section.path.empty()) {
      const std::filesystem::path written(section.path);
      const bool climbs = std::any_of(written.begin(), written.end(),
                                      [](const std::filesystem::path& part) { return part == ".."; });
      std::filesystem::path folder;
      if (section.relative && !written.is_absolute() && !climbs) folder = base / written;
      if (!section.relative && written.is_absolute()) folder = written.lexically_normal();
      if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
    section = {};
  };
  each_line(text, [&](std::string_view line) {
    line = text::trim_ascii(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return;
    if (line.front() == '[') {
      finish();
      const auto close = line.find(']');
      const auto name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      section.profile = name.starts_with("Profile");
      return;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const auto key = text::trim_ascii(line.substr(0, eq));
    const auto value = text::trim_ascii(line.substr(eq + 1));
    if (key == "Path") section.path = std::string(value);
    if (key == "IsRelative") section.relative = value != "0";
  });
  finish();
  return out;
}

}  // namespace app_lib::platform::browser_profiles
