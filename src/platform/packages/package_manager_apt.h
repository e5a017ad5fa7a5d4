// What this computer's package archive tells: the readers of its policy
// listing (installed and candidate version per package) and of a simulated
// upgrade (the packages it would bring up to date), and the archive tools'
// places.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::package_manager::apt {

struct Policy {
  std::optional<std::string> installed;  // none for "(none)"
  std::optional<std::string> candidate;  // none for "(none)"
};

// One package the simulated upgrade would install.
struct Upgrade {
  std::string name;
  std::string from;    // the version installed now; empty when new
  std::string to;      // the version it brings
  std::string origin;  // the archive it comes from ("Debian-Security:12/...")
};

// "name:" headings, each with its "Installed:" and "Candidate:" lines.
std::map<std::string, Policy> read_policy(std::string_view text);
// "Inst name [from] (to origin [arch])" lines.
std::vector<Upgrade> read_upgrade(std::string_view text);

// The archive's tools: in the system folders only (env CORVANTIS_APT_GET and
// CORVANTIS_APT_CACHE name stand-ins); empty when not there.
std::filesystem::path apt_get();
std::filesystem::path apt_cache();
// What a simulated upgrade would bring now; none when it could not be run.
std::optional<std::vector<Upgrade>> simulated_upgrade();

// ---- One package version through the archive ----

// Whether the text is a package name ("bash", "libc6:amd64") or a version
// ("1:2.36-9+deb12u15") as the archive writes them: nothing a tool could take
// for an option or for more than one word.
bool plain_package_name(std::string_view name);
bool plain_package_version(std::string_view version);

// The SHA-256 digests (lower case) the index gives for the version in
// `apt-cache show` stanzas of that package and version.
std::vector<std::string> read_indexed_sha256(std::string_view text, std::string_view name, std::string_view version);
// The same asked of the archive now; empty when it has no such version.
std::vector<std::string> indexed_sha256(const std::string& name, const std::string& version);

// The archive an upgrade of the package to the version comes from, by its
// Origin ("Debian" of "Debian:12.15/oldstable"), as a simulated install of it
// says; empty when it would bring nothing.
std::string upgrade_origin(const std::string& name, const std::string& version);

// The package file's own Package, Version and Architecture fields.
struct DebFields {
  std::string name;
  std::string version;
  std::string architecture;
};
// "Key: value" lines of the package tool's field listing.
std::optional<DebFields> read_deb_fields(std::string_view text);
// Read with the package tool (`dpkg-deb`, env CORVANTIS_DPKG_DEB names a
// stand-in); none when the file is not a package it reads.
std::optional<DebFields> deb_fields(const std::filesystem::path& file);
std::filesystem::path dpkg_deb();

// The SHA-256 of a file's bytes (lower case); none when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& file);

}  // namespace app_lib::platform::package_manager::apt
