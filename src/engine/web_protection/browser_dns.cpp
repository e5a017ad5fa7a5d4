#include "engine/web_protection/browser_dns.h"

#include <optional>
#include <string>

#include "base/json/reader.h"
#include "base/shared.h"
#include "platform/desktop/browser_profiles.h"
#include "platform/fs/fs.h"

namespace app_lib::web_protection {

namespace {

// A browser's settings file is a few hundred kilobytes; anything far larger is
// not one.
constexpr std::size_t kSettingsFileLimit = 16u << 20;

// A file of the browser's: read as a regular file only, never through a link
// or from a fifo, and never past the limit.
std::optional<std::string> settings_file(const std::filesystem::path& path) {
  auto text = platform::fs::read_text_up_to(path, kSettingsFileLimit);
  if (!text || text->size() > kSettingsFileLimit) return std::nullopt;
  return std::move(*text);
}

}  // namespace

bool chromium_secure_dns_on(platform::browser_profiles::Chromium browser,
                            const platform::browser_profiles::DataRoots& roots) {
  const auto folder = platform::browser_profiles::user_data_folder(browser, roots);
  if (!folder) return false;
  auto text = settings_file(*folder / "Local State");
  if (!text) return false;
  json::Limits limits;
  limits.max_bytes = kSettingsFileLimit;
  auto value = json::parse(*text, limits);
  if (!value || !value->is_object()) return false;
  auto doh = value->find("dns_over_https");
  if (doh == value->end() || !doh->is_object()) return false;
  auto mode = doh->find("mode");
  return mode != doh->end() && mode->is_string() && mode->get_ref<const std::string&>() == "secure";
}

bool firefox_prefs_trr_on(std::string_view text) {
  constexpr std::string_view kMode = "user_pref(\"network.trr.mode\",";
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    line = text::trim_ascii(line);
    if (line.size() > 28 && line.starts_with(kMode)) {
      const auto rest = text::trim_ascii(line.substr(kMode.size()));
      if (rest.starts_with("2)") || rest.starts_with("3)")) return true;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

std::vector<GoesPastEntry> browsers_with_secure_dns(const platform::browser_profiles::DataRoots& roots) {
  namespace bp = platform::browser_profiles;
  struct Row {
    const char* browser;
    bp::Chromium family;
    const char* settings;
  };
  static constexpr Row kRows[] = {
      {"Google Chrome", bp::Chromium::chrome, "chrome://settings/security"},
      {"Chromium", bp::Chromium::chromium, "chrome://settings/security"},
      {"Microsoft Edge", bp::Chromium::edge, "edge://settings/privacy"},
      {"Brave", bp::Chromium::brave, "brave://settings/security"},
      {"Opera", bp::Chromium::opera, "opera://settings/system"},
  };
  std::vector<GoesPastEntry> out;
  for (const auto& row : kRows) {
    if (chromium_secure_dns_on(row.family, roots)) out.push_back({row.browser, row.settings});
  }
  for (const auto& profile : bp::firefox_profiles(roots, bp::FirefoxPart::settings)) {
    const auto prefs = settings_file(profile / "prefs.js");
    if (prefs && firefox_prefs_trr_on(*prefs)) {
      out.push_back({"Firefox", "about:preferences#privacy"});
      break;
    }
  }
  return out;
}

std::vector<GoesPastEntry> browser_secure_dns_job() {
  return browsers_with_secure_dns(platform::browser_profiles::data_roots());
}

}  // namespace app_lib::web_protection
