// Where things live on this computer: the program's machine-wide folders (set
// once per process, changeable by tests), the person's known folders, the
// running executable and the environment.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::platform {

// The program's own folders. Each has a default and an environment variable that
// overrides it; tests point all of them at a temporary folder with set_folders.
struct Folders {
  // Machine data folder (stands in for ProgramData). Default /var/lib/corvantis,
  // env CORVANTIS_DATA_DIR.
  std::filesystem::path data;
  // Sockets and pid files of the account's own (the app's lock and socket,
  // its tray), root's as a person's and never the service's: by default
  // $XDG_RUNTIME_DIR/corvantis when that folder is the account's own and
  // private, else /run/user/<uid>/corvantis when that one is, else
  // <cache>/corvantis/run ($XDG_CACHE_HOME or ~/.cache, unless it is another
  // account's folder), else /tmp/corvantis-<uid>; env CORVANTIS_RUNTIME_DIR.
  std::filesystem::path runtime;
  // The background service's runtime folder, the same for every account: the
  // sockets of its pipes and the record of the running service. The service
  // makes it, owned by root with mode 0755, so that no person's process can
  // put up a pipe there. Default /run/corvantis, env
  // CORVANTIS_SERVICE_RUNTIME_DIR.
  std::filesystem::path service_runtime;
  // Where emulated Windows state lives (registry, trust store ...). Default
  // <data>/platform, env CORVANTIS_PLATFORM_ROOT.
  std::filesystem::path root;
  // Where the Windows tools the program starts are found (stands in for the
  // system folder). Default <root>/tools, env CORVANTIS_TOOLS_DIR.
  std::filesystem::path tools;
  // The person's configuration folder. Default $XDG_CONFIG_HOME/corvantis or
  // ~/.config/corvantis, env CORVANTIS_USER_CONFIG_DIR. Empty when no home
  // folder is known.
  std::filesystem::path user_config;
  // The desktop app's data folder for the person (database, vault, rules,
  // models ...). Default $XDG_DATA_HOME/corvantis or ~/.local/share/corvantis,
  // env CORVANTIS_APP_DATA_DIR. Empty when no home folder is known.
  std::filesystem::path app_data;
  // Where the person's own emulated Windows state lives (the current-user
  // registry hive, the keyboard input sent): the machine's platform root is
  // not theirs to write. Default <user_config>/platform for a person, empty
  // (the platform root) for root; env CORVANTIS_USER_PLATFORM_ROOT.
  std::filesystem::path user_root;
};

// The folders in force for this process (a copy; safe from any thread). The
// first call computes the defaults from the environment.
Folders folders();
// Replaces the folders for the whole process.
void set_folders(Folders folders);

// Where the program at `executable` keeps the files of its updates (the
// update service's state, the outcome of an install and the service's log):
// the machine data folder, since the program's own folder belongs to the
// package manager.
std::filesystem::path program_state_folder(const std::filesystem::path& executable);
// The defaults as the environment gives them now (what folders() starts with).
Folders default_folders();

// The machine's own settings of the program: the service's environment file,
// which only root writes (NAME=VALUE lines, "#" or ";" comments, a value
// optionally in quotes).
inline constexpr std::string_view kMachineSettingsFile = "/etc/default/corvantis";
// The machine data folder as the machine's own settings name it, for checks
// that must not take it from whoever starts them (the package's removal): the
// settings file's CORVANTIS_DATA_DIR when it is an absolute path, else
// /var/lib/corvantis. The caller's environment is never read, and a settings
// file that is not root's own, or that another account may write, is not read.
std::filesystem::path machine_data_folder(const std::filesystem::path& settings_file = kMachineSettingsFile);

// The folder of this account's own emulated Windows state: the user root, or
// the platform root when no user root is set.
std::filesystem::path user_state_root();

// The system folder, where Windows tools are found: the tools folder.
std::filesystem::path system_folder();

enum class KnownFolder { Desktop, Documents, Downloads, Pictures, Videos, Music };

// A known folder of the person running the program, from the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs or ~/.config/user-dirs.dirs), else the usual
// folder under the home folder. Nothing when no home folder is known or the
// file turns the folder off (sets it to the home folder itself).
std::optional<std::filesystem::path> known_folder(KnownFolder folder);
// The person's home folder ($HOME, else the account's entry).
std::optional<std::filesystem::path> home_folder();
// The person's local application data folder: $XDG_DATA_HOME or ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// The person's configuration folder: $XDG_CONFIG_HOME or ~/.config.
std::optional<std::filesystem::path> config_home();
// The person's cache folder: $XDG_CACHE_HOME or ~/.cache.
std::optional<std::filesystem::path> cache_home();

// One folder a quick scan walks. `every_file` is set for start-up places,
// whose items (desktop entries, units, scripts) carry no program extension,
// so that every file in them is checked, not only the risky kinds.
struct QuickScanRoot {
  std::filesystem::path path;
  bool every_file = false;
};

// The places a quick scan looks at on this computer: where a person's
// downloads and start-up items land, and the system's own start-up places.
struct QuickScanPlaces {
  std::vector<QuickScanRoot> person;
  std::vector<QuickScanRoot> system;
};

// For the person running this process: the user-dirs Downloads, Desktop and
// Documents folders, the autostart folder, the temporary places
// (`own_temp_places`), the download folders the person's browsers are set to, and
// the systemd user units; then the system's start-up folders (below the
// stand-in computer's folder when CORVANTIS_SYSTEM_TREE names one, as
// SystemTree reads it).
QuickScanPlaces quick_scan_places();
// The account's temporary places as a quick scan takes them: its own
// temporary folder (`person_temp_folder`) whole, then each entry it owns of
// the folders that accounts share, as the junk cleaner takes them
// (`care::shared_temp_folders`, `care::is_own_entry`); never another
// account's entry of /tmp.
std::vector<std::filesystem::path> own_temp_places(std::uint32_t uid);
// The same for the person whose home folder is `home`, as the background
// service sees it: the user-dirs file is read under `home` only (never
// through a link) and values that leave `home` are ignored; no temporary
// folder, since the shared one is not this person's.
QuickScanPlaces quick_scan_places_of(const std::filesystem::path& home);
// The same with the temporary places of the account `uid` whose home that
// is, for the background service scanning for that person: the folder its
// app takes as its own temporary folder without a $TMPDIR ("corvantis/temp"
// in /run/user/<uid> when that is the account's private folder, else in
// `home`/.cache/corvantis/run) whole, then only the entries `uid` owns of the
// shared folders, by the rule of `own_temp_places`; never another account's.
QuickScanPlaces quick_scan_places_of(const std::filesystem::path& home, std::uint32_t uid);
// Whether `path` is a start-up place, where a quick scan checks every file:
// one of the system's start-up folders, or a person's autostart or systemd
// user folder.
bool is_start_up_folder(const std::filesystem::path& path);

// The full path of the running executable, or the system's error text.
std::expected<std::filesystem::path, std::string> executable_path();

// An environment variable; nothing when it is not set.
std::optional<std::string> env(std::string_view name);
// Every variable of the environment as (name, value), in its order.
std::vector<std::pair<std::string, std::string>> environment();

// Called when make_private_folder moved something aside.
using MovedAside = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Makes sure `path` is a folder that only the running account can use: created
// with mode 0700 when missing (parent folders are created as needed). Something
// already there that is not a real folder owned by the running account with no
// access for group or others (a file, a link, another account's folder, a folder
// open to others) is renamed aside as its name + ".untrusted-" + a time stamp,
// `on_moved` is told, and a new folder takes its place. The background
// service's runtime folder, a folder in it and one that holds it (as written
// or as links resolve) are never made, taken or moved: the service's sockets
// are there. Errors:
// "{path} is in the background service's runtime folder {folder}, which is the
// service's alone", "{path} holds the background service's runtime folder
// {folder}, which is the service's alone",
// "could not make {path}: {error}", "could not open {path}: {error}",
// "{path} is not ours, and could not be moved aside: {error}",
// "{path} keeps being replaced".
std::expected<void, std::string> make_private_folder(const std::filesystem::path& path,
                                                     const MovedAside& on_moved = {});

// Makes `path` a folder of the running account that no one else can use,
// keeping what is in it (the person's data folders): made with mode 0700 when
// missing, with any missing parent folders; a folder made by an older build
// with wider modes loses every access for group and others. Errors:
// "could not make {path}: {error}", "{path} is not a folder", "{path} belongs
// to another account", "could not protect {path}: {error}".
std::expected<void, std::string> own_private_folder(const std::filesystem::path& path);

// Takes every access for group and others from a file of the running account;
// nothing to do when the file is not there. Error: "could not protect {path}:
// {error}".
std::expected<void, std::string> keep_file_private(const std::filesystem::path& path);

// From now on every file and folder this process makes is private to its
// account (umask 077), when it runs as a person. The administrator's process
// keeps the mask it was given: the machine folders it makes are read by every
// person, and it makes its private files with their own modes.
void make_new_files_private();

// Whether `path`, links followed, is a real folder of the running account that
// neither its group nor others may write: a folder no other account can put
// files in or take them from. The shared /tmp and /var/tmp are not.
bool is_own_unshared_folder(const std::filesystem::path& path);

// The temporary folder this person's programs write to: $TMPDIR when it
// names an absolute folder, else /tmp (which other accounts may share).
std::filesystem::path temp_folder();

// The person's own temporary folder, where the environment names none that
// passes is_own_unshared_folder: $TMPDIR when it passes (a per-person
// /tmp/user/<uid> does), else "temp" in the runtime folder, made private on
// first use. Never a folder that several accounts share: what is cleaned from
// it must be this person's alone.
std::filesystem::path person_temp_folder();

}  // namespace app_lib::platform
