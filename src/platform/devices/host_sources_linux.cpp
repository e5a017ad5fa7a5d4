/*
 * Holds one process-wide set of host sources behind a guard, filled from the environment on first
 * use unless set_host_sources() stored one earlier. Later environment changes do not reach a
 * filled slot.
 */
#include "platform/devices/host_sources.h"

#include <optional>
#include <utility>

#include "base/guarded.h"
#include "platform/system/paths.h"

namespace app_lib::platform {

namespace {

Guarded<std::optional<HostSources>>& host_sources_slot() {
  static Guarded<std::optional<HostSources>> slot;
  return slot;
}

}  // namespace

HostSources default_host_sources() {
  HostSources s;
  // Unlike the variables below, an empty value here keeps the default.
  if (auto root = env("CORVANTIS_SYSFS_ROOT"); root && !root->empty()) s.sysfs = *root;
  if (auto dpkg = env("CORVANTIS_DPKG_DIR")) s.dpkg = *dpkg;
  if (auto cache = env("CORVANTIS_APT_CACHE_DIR")) s.apt_cache = *cache;
  if (auto id = env("CORVANTIS_MACHINE_ID_FILE")) {
    s.machine_id_files.clear();
    if (!id->empty()) s.machine_id_files.emplace_back(*id);
  }
  // Comes last so that "off" overrides folders named by the variables above.
  if (env("CORVANTIS_HOST_PACKAGES") == "off") {
    s.dpkg.clear();
    s.flatpak = false;
    s.apt = false;
    s.apt_cache.clear();
  }
  return s;
}

HostSources host_sources() {
  auto result = host_sources_slot().with([](std::optional<HostSources>& slot) {
    if (!slot) slot = default_host_sources();
    return *slot;
  });
  // When the guarded access yields nothing, the environment's defaults are returned without being
  // stored.
  if (!result) return default_host_sources();
  return *result;
}

void set_host_sources(HostSources sources) {
  (void)host_sources_slot().with([&](std::optional<HostSources>& slot) { slot = std::move(sources); });
}

}  // namespace app_lib::platform
