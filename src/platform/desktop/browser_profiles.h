// Where the person's browsers keep their own files: the folder of a
// Chromium-family browser's state ("Local State") with its profile folders,
// and Firefox's profile folders. The web filter reads the browsers' own
// secure-DNS settings there, the PC-care tools their caches, and the watching
// page their extensions; each asks here, so the layout is written once.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace app_lib::platform::browser_profiles {

// The Chromium-family browsers whose files are read.
enum class Chromium { chrome, edge, brave, opera };

// The person's application-data folders under which the browsers keep their
// files: the local one and the roaming one.
struct DataRoots {
  std::optional<std::filesystem::path> local;
  std::optional<std::filesystem::path> roaming;
};

// The person's application-data folders as LOCALAPPDATA and APPDATA name
// them: each when it is set to valid text that is not empty.
DataRoots data_roots();

// The folder that holds a Chromium browser's "Local State" and its profiles:
// "Google\Chrome\User Data", "Microsoft\Edge\User Data" and
// "BraveSoftware\Brave-Browser\User Data" under the local root, "Opera
// Software\Opera Stable" under the roaming one; none when that root is not
// known.
std::optional<std::filesystem::path> user_data_folder(Chromium browser, const DataRoots& roots);

// The profile folders in a Chromium browser's user-data folder: "Default" and
// those whose names begin with "Profile ", each a folder of its own (never a
// link), in name order; none when the folder cannot be listed.
std::vector<std::filesystem::path> chromium_profiles(const std::filesystem::path& user_data);

// Firefox's profile folders below one application-data root
// ("Mozilla\Firefox\Profiles"): a profile's settings lie below the roaming
// root and its caches below the local one, each in a folder of the profile's
// name. Every entry there, in name order, a link among them (whoever reads
// below one decides whether to go through it); none when the folder cannot be
// listed.
std::vector<std::filesystem::path> firefox_profiles(const std::filesystem::path& root);

}  // namespace app_lib::platform::browser_profiles
