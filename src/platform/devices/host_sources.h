// Where the program reads the host's own records: the kernel's device tree,
// the package database, the shared temporary folder, the machine's id, and
// whether the other package sources are asked. Tests point them at fixtures or turn them off so
// that what they list stays exact.
#pragma once

#include <filesystem>
#include <vector>

namespace app_lib::platform {

struct HostSources {
  // The kernel's device tree. Env CORVANTIS_SYSFS_ROOT.
  std::filesystem::path sysfs = "/sys";
  // The package database's folder; empty reads no packages. Env
  // CORVANTIS_DPKG_DIR (set but empty: none).
  std::filesystem::path dpkg = "/var/lib/dpkg";
  // The shared temporary folder kept across restarts.
  std::filesystem::path var_tmp = "/var/tmp";
  // The package archive's download cache; empty leaves it out of the junk.
  // Env CORVANTIS_APT_CACHE_DIR (set but empty: none).
  std::filesystem::path apt_cache = "/var/cache/apt/archives";
  // The files that name this computer for good (the system's, then the
  // message bus's copy of it), the first readable one in force. Env
  // CORVANTIS_MACHINE_ID_FILE names one file (set but empty: none).
  std::vector<std::filesystem::path> machine_id_files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  // The folder the system's own settings files are read under (the proxy,
  // browser policy and certificate files of /etc, /usr/local/share and
  // /usr/lib, dpkg's list of the certificate package's files): "/" on this
  // computer. Empty reads none of them, nor the desktop's and the person's
  // own proxy and certificate settings.
  std::filesystem::path system_files = "/";
  // Whether the per-person application bundles are listed.
  bool flatpak = true;
  // Whether the package archive is asked about newer versions.
  bool apt = true;
};

// The sources in force for this process (a copy; safe from any thread). The
// first call takes the defaults from the environment: CORVANTIS_HOST_PACKAGES=off
// turns every package source off (no package database, no bundles, no archive
// and no archive cache).
HostSources host_sources();
// Replaces the sources for the whole process.
void set_host_sources(HostSources sources);
// The sources as the environment gives them now (what host_sources() starts
// with).
HostSources default_host_sources();

}  // namespace app_lib::platform
