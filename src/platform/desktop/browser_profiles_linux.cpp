#include "platform/desktop/browser_profiles.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "base/shared.h"
#include "platform/fs/file_care.h"
#include "platform/system/paths.h"

namespace app_lib::platform::browser_profiles {
namespace {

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

}  // namespace

DataRoots data_roots() {
  return {root_named("LOCALAPPDATA"), root_named("APPDATA")};
}

std::optional<std::filesystem::path> user_data_folder(Chromium browser, const DataRoots& roots) {
  switch (browser) {
    case Chromium::chrome:
      if (roots.local) return joined(*roots.local, {"Google", "Chrome", "User Data"});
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

std::vector<std::filesystem::path> chromium_profiles(const std::filesystem::path& user_data) {
  return entries_in(user_data, [](const care::Entry& entry) {
    return entry.kind == fs::FileKind::folder && !entry.link &&
           (entry.name == "Default" || entry.name.starts_with("Profile "));
  });
}

std::vector<std::filesystem::path> firefox_profiles(const std::filesystem::path& root) {
  return entries_in(joined(root, {"Mozilla", "Firefox", "Profiles"}),
                    [](const care::Entry&) { return true; });
}

}  // namespace app_lib::platform::browser_profiles
