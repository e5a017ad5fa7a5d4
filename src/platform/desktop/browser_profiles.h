// Where the person's browsers keep their own files: the folder of a
// Chromium-family browser's state ("Local State") with its profile folders,
// where its caches lie, and Firefox's profile folders. The web filter reads
// the browsers' own secure-DNS settings there, the PC-care tools their caches,
// and the watching page their extensions; each asks here, so the layout is
// written once.
//
// Two layouts are known. This computer's own: the browsers' folders in the
// person's configuration folder ($XDG_CONFIG_HOME, else ~/.config), their
// caches in the cache folder ($XDG_CACHE_HOME, else ~/.cache) and Firefox's
// profiles as ~/.mozilla/firefox/profiles.ini lists them. The emulated one,
// only where LOCALAPPDATA is set: the Windows folders below LOCALAPPDATA and
// APPDATA.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace app_lib::platform::browser_profiles {

// The Chromium-family browsers whose files are read.
enum class Chromium { chrome, chromium, edge, brave, opera };

// The person's folders under which the browsers keep their files. In the
// emulated layout `local` and `roaming` (LOCALAPPDATA, APPDATA); in this
// computer's own `config`, `cache` and `home`. A folder not known is none.
struct DataRoots {
  std::optional<std::filesystem::path> local;
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> cache;
  std::optional<std::filesystem::path> home;
};

// The emulated layout when LOCALAPPDATA is set to valid text that is not
// empty (APPDATA likewise, or none); otherwise this computer's own folders.
DataRoots data_roots();

// The folder that holds a Chromium browser's "Local State" and its profiles.
// Emulated: "Google\Chrome\User Data", "Chromium\User Data",
// "Microsoft\Edge\User Data" and "BraveSoftware\Brave-Browser\User Data"
// under the local root, "Opera Software\Opera Stable" under the roaming one.
// Here: google-chrome, chromium, microsoft-edge, BraveSoftware/Brave-Browser
// and opera in the configuration folder. None when that root is not known.
std::optional<std::filesystem::path> user_data_folder(Chromium browser, const DataRoots& roots);

// The folder that holds the caches of a Chromium browser's profiles, each in
// a folder of the profile's name: the user-data folder in the emulated
// layout, the browser's folder in the cache folder here.
std::optional<std::filesystem::path> cache_folder(Chromium browser, const DataRoots& roots);

// The profile folders in a Chromium browser's user-data folder: "Default" and
// those whose names begin with "Profile ", each a folder of its own (never a
// link), in name order; none when the folder cannot be listed.
std::vector<std::filesystem::path> chromium_profiles(const std::filesystem::path& user_data);

// What of a Firefox profile is asked for: its settings (prefs.js,
// extensions.json) or its caches.
enum class FirefoxPart { settings, caches };

// Firefox's profile folders. Emulated: every entry of
// "Mozilla\Firefox\Profiles" (settings below the roaming root, caches below
// the local one), in name order, a link among them (whoever reads below one
// decides whether to go through it). Here: the profiles that
// ~/.mozilla/firefox/profiles.ini lists, in its order; a relative profile's
// settings lie in ~/.mozilla/firefox and its caches in the cache folder's
// mozilla/firefox, an absolute one keeps both in its own folder. None when
// the folder or the list cannot be read.
std::vector<std::filesystem::path> firefox_profiles(const DataRoots& roots, FirefoxPart part);

// The profile folders named in a profiles.ini text, below `base` for a
// relative one ("IsRelative=1", the default), as written for an absolute
// one; in the file's order, each once. A path that climbs out of `base`
// ("..") is left out.
std::vector<std::filesystem::path> profiles_ini_folders(std::string_view text,
                                                        const std::filesystem::path& base);

}  // namespace app_lib::platform::browser_profiles
