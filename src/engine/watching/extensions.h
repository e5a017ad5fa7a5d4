// Browser extensions: what the person's Chrome, Edge, Brave and Chromium
// profiles hold, read from the profile folders where
// platform/desktop/browser_profiles.h finds them (~/.config/google-chrome and
// the others here, below LOCALAPPDATA in the emulation). An extension that can read every page, steer the browser's traffic
// or drive its tabs becomes one watcher, saying where it came from and, when a
// policy of this computer installs it, which policy entries remove it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/error.h"
#include "base/records/watching.h"
#include "engine/watching/policies.h"

namespace app_lib::engine::watching {

struct BrowserExtension {
  std::string id;
  std::string name;
  std::vector<std::string> profiles;
  std::vector<std::string> risky;  // of proxy, debugger, nativeMessaging, in that order
  std::optional<std::string> update_url;
  std::optional<std::string> folder;  // as written, for one loaded from a folder
  const Browser* browser = nullptr;
  std::int64_t location = 0;
  bool from_webstore = false;
  bool broad = false;
};

struct ExtensionReading {
  std::vector<BrowserExtension> extensions;
  std::vector<std::string> not_read;
};

ExtensionReading read_extensions();
// The permissions of a manifest's list that reach web sites: those that hold
// "://" or are "<all_urls>", in their order.
std::vector<std::string> site_access_permissions(std::span<const std::string> permissions);
// One extension from its settings object in a profile; none for one built into
// the browser or switched off.
std::optional<BrowserExtension> read_extension(std::string_view id, const json::Value& settings,
                                               const Browser& browser, std::string_view profile,
                                               const std::filesystem::path& extensions_folder);
std::optional<WatcherView> extension_watcher(const BrowserExtension& extension);
// Sets the removal data of a not-safe extension watcher: the policy entries
// that install it, or why it is not removed from here.
void extension_removal(const BrowserExtension& extension, const std::vector<BrowserPolicySet>& sets,
                       WatcherView& watcher);

// The extension watchers of the person's profiles, not-safe ones with their
// removal data, and the texts of the profiles that could not be read.
struct ExtensionFindings {
  std::vector<WatcherView> watchers;
  std::vector<std::string> not_read;
};
ExtensionFindings profile_extension_findings(const std::vector<BrowserPolicySet>& sets);

}  // namespace app_lib::engine::watching
