// Browser policies: the policy settings of Chrome, Edge and Brave in the
// computer's and the person's hives, the proxies they set and the extensions
// they force-install, each policy set shown as one watcher.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/watching.h"
#include "engine/watching/traffic.h"
#include "platform/desktop/browser_profiles.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::watching {

struct Browser {
  std::string_view name;
  std::string_view short_id;
  std::string_view policy_key;
  platform::browser_profiles::Chromium family;  // where its profiles lie
  std::string_view store;
};
const std::vector<Browser>& browser_table();

// The policy key of the browser named by its name or short id (ASCII case
// ignored); none for another browser.
std::optional<std::string> browser_policy_key(std::string_view name);

// Each value of the key as (name, text), in the key's order: a REG_DWORD as
// its number in decimal, REG_SZ and REG_EXPAND_SZ as their text, REG_MULTI_SZ
// with its texts on lines of their own, any other type as the empty text. A
// key whose values cannot be read gives none. The policy reading takes a
// policy key's values so.
std::vector<std::pair<std::string, std::string>> registry_value_texts(const platform::registry::Key& key);

struct ForcedExtension {
  std::string id;
  std::optional<std::string> update_url;
  // The policy file that installs it, for a policy of this computer's files.
  std::optional<std::string> file;
};
struct PolicyProxy {
  std::string text;
  bool is_script = false;
};
struct BrowserPolicySet {
  std::vector<std::string> changes;
  std::vector<ForcedExtension> forced;
  std::vector<PolicyProxy> proxies;
  const Browser* browser = nullptr;
  unsigned count = 0;
  Scope scope = Scope::Computer;
  // Read from this computer's policy files (not the registry's policies),
  // and of those the files that set the proxy.
  bool from_files = false;
  std::vector<std::string> proxy_files;
};

// Which hives to read: the computer's (scope computer) and, when `with_person`,
// the current-user hive of the registry (scope user); then this computer's
// policy files (scope computer): Chrome's, Chromium's, Edge's and Brave's
// folders under /etc ("managed" and "recommended", every *.json), and
// Firefox's policies.json. `root` is the folder they are read under
// (HostSources::system_files); an empty one reads none.
std::vector<BrowserPolicySet> read_browser_policies(const platform::registry::Registry& registry,
                                                    bool with_person, const std::filesystem::path& root);
WatcherView policy_watcher(const BrowserPolicySet& set);
std::vector<traffic::ProxyTarget> policy_proxies(const BrowserPolicySet& set,
                                                 const traffic::Listeners& listeners,
                                                 traffic::ProgramCache& cache);
bool is_store_update_address(const std::optional<std::string>& address);
std::vector<RemovalTarget> policy_targets(const std::vector<BrowserPolicySet>& sets,
                                          std::string_view browser_id, std::string_view extension_id);
// Force-installed extensions from addresses of their own, one finding each.
std::vector<WatcherView> forced_extension_watchers(const std::vector<BrowserPolicySet>& sets);
std::optional<LeftoverView> forced_extension_leftover(const ForcedExtension& entry,
                                                      const BrowserPolicySet& set,
                                                      const traffic::Listeners& listeners);

}  // namespace app_lib::engine::watching
