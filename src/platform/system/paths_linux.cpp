#include "platform/system/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "platform/fs/file_care.h"
#include "platform/fs/fs.h"

namespace app_lib::platform {

namespace stdfs = std::filesystem;

namespace {

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// XDG base folders must be absolute; a relative value is ignored.
std::optional<stdfs::path> xdg_folder(const char* name) {
  auto value = env_nonempty(name);
  if (!value || (*value)[0] != '/') return std::nullopt;
  return stdfs::path(*value);
}

Guarded<std::optional<Folders>>& folder_slot() {
  static Guarded<std::optional<Folders>> slot;
  return slot;
}

// A folder that is the account's alone: a real folder (not a link) owned by
// it with no access for group or others.
bool owned_private_folder(const stdfs::path& path, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 077) == 0;
}

// Whether the account may keep its folders in `path`: nothing is there yet,
// or a real folder of its own is. Another account's folder never is, also
// where the environment names it (a shell of `su` keeps the person's).
bool not_anothers(const stdfs::path& path, uid_t uid) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The runtime folder of the running account, root's as a person's: never the
// service's. The session's runtime folder comes first, when it is the
// account's own and private; without it (a bare shell, su, ssh) the folder
// /run/user/<uid> is used when it is there and private, so that one app per
// account holds across them; otherwise a folder in the account's cache,
// which no one else can make first; with no home folder at all, one in /tmp.
stdfs::path account_runtime_folder() {
  const uid_t me = geteuid();
  if (auto xdg = xdg_folder("XDG_RUNTIME_DIR"); xdg && owned_private_folder(*xdg, me))
    return *xdg / "corvantis";
  const stdfs::path session = fmt::format("/run/user/{}", me);
  if (owned_private_folder(session, me)) return session / "corvantis";
  if (auto cache = xdg_folder("XDG_CACHE_HOME"); cache && not_anothers(*cache, me))
    return *cache / "corvantis" / "run";
  if (auto home = home_folder(); home && not_anothers(*home / ".cache", me))
    return *home / ".cache" / "corvantis" / "run";
  return fmt::format("/tmp/corvantis-{}", me);
}

}  // namespace

std::optional<std::string> env(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = ::environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

std::optional<stdfs::path> home_folder() {
  if (auto home = env_nonempty("HOME")) return stdfs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return stdfs::path(found->pw_dir);
}

Folders default_folders() {
  Folders f;
  f.data = env_nonempty("CORVANTIS_DATA_DIR").value_or("/var/lib/corvantis");
  if (auto root = env_nonempty("CORVANTIS_PLATFORM_ROOT")) {
    f.root = *root;
  } else {
    f.root = f.data / "platform";
  }
  if (auto tools = env_nonempty("CORVANTIS_TOOLS_DIR")) {
    f.tools = *tools;
  } else {
    f.tools = f.root / "tools";
  }
  if (auto runtime = env_nonempty("CORVANTIS_RUNTIME_DIR")) {
    f.runtime = *runtime;
  } else {
    f.runtime = account_runtime_folder();
  }
  f.service_runtime = env_nonempty("CORVANTIS_SERVICE_RUNTIME_DIR").value_or("/run/corvantis");
  if (auto config = env_nonempty("CORVANTIS_USER_CONFIG_DIR")) {
    f.user_config = *config;
  } else if (auto home = config_home()) {
    f.user_config = *home / "corvantis";
  }
  if (auto app_data = env_nonempty("CORVANTIS_APP_DATA_DIR")) {
    f.app_data = *app_data;
  } else if (auto data_home = local_app_data()) {
    f.app_data = *data_home / "corvantis";
  }
  if (auto user_root = env_nonempty("CORVANTIS_USER_PLATFORM_ROOT")) {
    f.user_root = *user_root;
  } else if (geteuid() != 0 && !f.user_config.empty()) {
    f.user_root = f.user_config / "platform";
  }
  return f;
}

stdfs::path user_state_root() {
  const Folders f = folders();
  return f.user_root.empty() ? f.root : f.user_root;
}

Folders folders() {
  auto result = folder_slot().with([](std::optional<Folders>& slot) {
    if (!slot) slot = default_folders();
    return *slot;
  });
  if (!result) return default_folders();
  return *result;
}

void set_folders(Folders value) {
  (void)folder_slot().with([&](std::optional<Folders>& slot) { slot = std::move(value); });
}

stdfs::path machine_data_folder(const stdfs::path& settings_file) {
  const stdfs::path fallback = "/var/lib/corvantis";
  struct stat seen {};
  if (::lstat(settings_file.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != 0 ||
      (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0 || seen.st_size > 65536)
    return fallback;
  std::ifstream in(settings_file, std::ios::binary);
  std::optional<std::string> named;
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
    const auto equals = line.find('=', first);
    if (equals == std::string::npos) continue;
    std::string key = line.substr(first, equals - first);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key != "CORVANTIS_DATA_DIR") continue;
    std::string value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The last assignment stands, as the service manager reads the file.
    named = value;
  }
  if (!named || named->empty() || (*named)[0] != '/') return fallback;
  return stdfs::path(*named).lexically_normal();
}

stdfs::path program_state_folder(const stdfs::path&) {
  return folders().data;
}

stdfs::path system_folder() {
  return folders().tools;
}

namespace {

struct KnownFolderNames {
  const char* key;
  const char* fallback;
};

KnownFolderNames names_of(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Desktop:
      return {"XDG_DESKTOP_DIR", "Desktop"};
    case KnownFolder::Documents:
      return {"XDG_DOCUMENTS_DIR", "Documents"};
    case KnownFolder::Downloads:
      return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case KnownFolder::Pictures:
      return {"XDG_PICTURES_DIR", "Pictures"};
    case KnownFolder::Videos:
      return {"XDG_VIDEOS_DIR", "Videos"};
    case KnownFolder::Music:
      return {"XDG_MUSIC_DIR", "Music"};
  }
  return {"", ""};
}

// The value of `key` in a user-dirs file: KEY="$HOME/Name" or KEY="/absolute".
// Nothing when the file does not set it (or sets it to something unusable);
// an empty path when it turns the folder off.
std::optional<stdfs::path> user_dirs_value(const stdfs::path& file, std::string_view key,
                                           const stdfs::path& home) {
  // A few hundred bytes; read as a regular file only, never through a link
  // or from a fifo.
  constexpr std::size_t kLimit = 64 * 1024;
  auto text = fs::read_text_up_to(file, kLimit);
  if (!text || text->size() > kLimit) return std::nullopt;
  std::istringstream in(*text);
  std::optional<stdfs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty() || text.front() == '#') continue;
    if (!text.starts_with(key) || text.substr(key.size(), 2) != "=\"") continue;
    text.remove_prefix(key.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        value += text[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || value == "$HOME/") {
      found = stdfs::path();
    } else if (value.starts_with("$HOME/")) {
      found = home / value.substr(6);
    } else if (value.starts_with("/")) {
      found = stdfs::path(value);
    }
    // The last line for a key wins, as the shell would read the file.
  }
  return found;
}

}  // namespace

std::optional<stdfs::path> known_folder(KnownFolder folder) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  auto names = names_of(folder);
  if (auto config = config_home()) {
    if (auto set = user_dirs_value(*config / "user-dirs.dirs", names.key, *home)) {
      if (set->empty() || set->lexically_normal() == home->lexically_normal()) return std::nullopt;
      return set;
    }
  }
  return *home / names.fallback;
}

namespace {

// The system's own start-up places: session autostart entries, services,
// timed jobs, login scripts and the old start scripts. Below the stand-in
// computer's folder when CORVANTIS_SYSTEM_TREE names one.
std::vector<stdfs::path> system_start_up_folders() {
  stdfs::path tree = "/";
  if (auto folder = env_nonempty("CORVANTIS_SYSTEM_TREE")) tree = *folder;
  std::vector<stdfs::path> out;
  for (const char* folder : {"etc/xdg/autostart", "etc/systemd/system", "etc/cron.d", "etc/profile.d", "etc/init.d"})
    out.push_back(tree / folder);
  return out;
}

// `path` lies inside `home` (or is it), compared on normalised text.
bool inside_folder(const stdfs::path& path, const stdfs::path& home) {
  const auto rel = path.lexically_normal().lexically_relative(home.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// A bounded read of a browser's settings file: never through a link.
std::optional<std::string> settings_text(const stdfs::path& file) {
  constexpr std::size_t kLimit = 8 * 1024 * 1024;
  auto text = fs::read_text_up_to(file, kLimit);
  if (!text || text->size() > kLimit) return std::nullopt;
  return std::move(*text);
}

// The profile folders below `base` that hold `file`, a few at most.
std::vector<stdfs::path> profile_files(const stdfs::path& base, const char* file) {
  constexpr std::size_t kMaxProfiles = 32;
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(base, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    if (out.size() >= kMaxProfiles) break;
    std::error_code type_ec;
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    out.push_back(entry.path() / file);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The value of a quoted string preference in a prefs.js text:
// user_pref("name", "value");
std::optional<std::string> pref_value(std::string_view text, std::string_view name) {
  const std::string key = fmt::format("user_pref(\"{}\",", name);
  std::optional<std::string> found;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '"') continue;
    std::string value;
    bool closed = false;
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        value += text[++i];
      } else if (text[i] == '"') {
        closed = true;
        break;
      } else {
        value += text[i];
      }
    }
    if (closed) found = std::move(value);
  }
  return found;
}

// The download folders the person's browsers are set to, inside `home`.
std::vector<stdfs::path> browser_download_folders(const stdfs::path& home) {
  std::vector<stdfs::path> out;
  for (const auto& prefs : profile_files(home / ".mozilla" / "firefox", "prefs.js")) {
    auto text = settings_text(prefs);
    if (!text) continue;
    if (auto dir = pref_value(*text, "browser.download.dir")) out.emplace_back(*dir);
  }
  for (const char* browser : {"google-chrome", "chromium"}) {
    for (const auto& prefs : profile_files(home / ".config" / browser, "Preferences")) {
      auto text = settings_text(prefs);
      if (!text) continue;
      auto json = nlohmann::json::parse(*text, nullptr, false);
      if (!json.is_object()) continue;
      auto download = json.find("download");
      if (download == json.end() || !download->is_object()) continue;
      auto dir = download->find("default_directory");
      if (dir != download->end() && dir->is_string()) out.emplace_back(dir->get<std::string>());
    }
  }
  std::erase_if(out, [&](const stdfs::path& dir) {
    std::error_code ec;
    return !dir.is_absolute() || !inside_folder(dir, home) || !stdfs::is_directory(dir, ec);
  });
  return out;
}

// A known folder of the person whose home is `home`, from their user-dirs
// file; values that leave the home folder are ignored.
std::optional<stdfs::path> known_folder_of(const stdfs::path& home, const stdfs::path& config, KnownFolder folder) {
  auto names = names_of(folder);
  if (auto set = user_dirs_value(config / "user-dirs.dirs", names.key, home)) {
    if (set->empty() || set->lexically_normal() == home.lexically_normal()) return std::nullopt;
    if (inside_folder(*set, home)) return set;
  }
  return home / names.fallback;
}

// The places of the person whose home is `home`. `own`: the person running
// this process, whose user-dirs file may name folders anywhere.
QuickScanPlaces places_for(const stdfs::path& home, const stdfs::path& config,
                           const std::vector<stdfs::path>& temp, bool own) {
  QuickScanPlaces places;
  auto add = [&](const stdfs::path& path) {
    places.person.push_back({path, is_start_up_folder(path)});
  };
  for (auto folder : {KnownFolder::Downloads, KnownFolder::Desktop, KnownFolder::Documents}) {
    if (auto found = own ? known_folder(folder) : known_folder_of(home, config, folder)) add(*found);
  }
  add(config / "autostart");
  for (const auto& place : temp) add(place);
  for (const auto& dir : browser_download_folders(home)) add(dir);
  add(config / "systemd" / "user");
  for (const auto& folder : system_start_up_folders()) places.system.push_back({folder, true});
  return places;
}

}  // namespace

bool is_start_up_folder(const stdfs::path& path) {
  const auto normal = path.lexically_normal();
  stdfs::path trimmed = normal.has_filename() ? normal : normal.parent_path();
  for (const auto& folder : system_start_up_folders()) {
    if (trimmed == folder) return true;
  }
  const auto name = trimmed.filename();
  const auto parent = trimmed.parent_path();
  if (name == "autostart") return true;
  return name == "user" && parent.filename() == "systemd";
}

namespace {

// The account's temporary places with `own` as its own temporary folder:
// that folder whole, then each entry the account owns of the shared ones.
std::vector<stdfs::path> temp_places_with(const stdfs::path& own, std::uint32_t uid) {
  std::vector<stdfs::path> places{own};
  for (const auto& shared : care::shared_temp_folders()) {
    auto entries = care::list(shared);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (care::is_own_entry(entry, uid)) places.push_back(shared / entry.name);
    }
  }
  return places;
}

// The own temporary folder of another account, as its app would choose it
// without a $TMPDIR of its own: "corvantis/temp" in its session's runtime
// folder when that is a private folder of the account, else in its cache's
// run folder.
stdfs::path person_temp_folder_of(std::uint32_t uid, const stdfs::path& home) {
  const stdfs::path session = fmt::format("/run/user/{}", uid);
  if (owned_private_folder(session, uid)) return session / "corvantis" / "temp";
  return home / ".cache" / "corvantis" / "run" / "temp";
}

}  // namespace

std::vector<stdfs::path> own_temp_places(std::uint32_t uid) {
  return temp_places_with(person_temp_folder(), uid);
}

QuickScanPlaces quick_scan_places() {
  auto home = home_folder();
  if (!home) {
    QuickScanPlaces places;
    for (const auto& folder : system_start_up_folders()) places.system.push_back({folder, true});
    return places;
  }
  return places_for(*home, config_home().value_or(*home / ".config"), own_temp_places(::geteuid()), true);
}

QuickScanPlaces quick_scan_places_of(const stdfs::path& home) {
  return places_for(home, home / ".config", {}, false);
}

QuickScanPlaces quick_scan_places_of(const stdfs::path& home, std::uint32_t uid) {
  return places_for(home, home / ".config", temp_places_with(person_temp_folder_of(uid, home), uid), false);
}

std::optional<stdfs::path> config_home() {
  if (auto xdg = xdg_folder("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<stdfs::path> cache_home() {
  if (auto xdg = xdg_folder("XDG_CACHE_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".cache";
  return std::nullopt;
}

std::optional<stdfs::path> local_app_data() {
  if (auto xdg = xdg_folder("XDG_DATA_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<stdfs::path, std::string> executable_path() {
  std::error_code ec;
  stdfs::path path = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(IoError::from(ec).display());
  return path;
}

namespace {

std::string time_suffix() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ns % 1'000'000'000);
}

// Renames `path` to a free name beside it; never replaces anything.
std::expected<stdfs::path, int> move_aside(const stdfs::path& path) {
  std::string base = path.string() + ".untrusted-" + time_suffix();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string target = attempt == 0 ? base : fmt::format("{}-{}", base, attempt);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return stdfs::path(target);
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// The error for a folder that is the background service's runtime folder,
// lies in it or holds it, as written or as its links resolve: the service's
// sockets are there, and no other process makes, moves or takes any of it.
std::optional<std::string> service_folder_fault(const stdfs::path& path) {
  const stdfs::path service = folders().service_runtime;
  if (service.empty()) return std::nullopt;
  std::error_code ec;
  const auto as_written = [&](const stdfs::path& p) { return stdfs::absolute(p, ec).lexically_normal(); };
  const auto resolved = [&](const stdfs::path& p) {
    return stdfs::weakly_canonical(p, ec).lexically_normal();
  };
  for (int pass = 0; pass < 2; ++pass) {
    ec.clear();
    const auto mine = pass == 0 ? as_written(path) : resolved(path);
    const auto theirs = pass == 0 ? as_written(service) : resolved(service);
    if (ec) continue;
    if (inside_folder(mine, theirs))
      return fmt::format("{} is in the background service's runtime folder {}, which is the service's alone",
                         path.string(), service.string());
    if (inside_folder(theirs, mine))
      return fmt::format("{} holds the background service's runtime folder {}, which is the service's alone",
                         path.string(), service.string());
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> make_private_folder(const stdfs::path& path, const MovedAside& on_moved) {
  const std::string shown = path.string();
  if (auto fault = service_folder_fault(path)) return std::unexpected(std::move(*fault));
  if (path.has_parent_path()) {
    // Folders missing on the way are made private too (a runtime folder
    // made on the way to its temporary folder would be open to all, and the
    // app's next start would find it not its own); those there are left as
    // they are.
    std::vector<stdfs::path> missing;
    for (stdfs::path at = path.parent_path(); at.has_relative_path(); at = at.parent_path()) {
      struct stat st {};
      if (lstat(at.c_str(), &st) == 0) break;
      missing.push_back(at);
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
      if (mkdir(at->c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("could not make {}: {}", shown, IoError::from_errno(errno).display()));
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return std::unexpected(
            fmt::format("could not open {}: {}", shown, IoError::from_errno(errno).display()));
      if (mkdir(path.c_str(), 0700) == 0) {
        // mkdir's mode is narrowed by the umask only, so 0700 stands as asked.
        return {};
      }
      if (errno == EEXIST) continue;
      return std::unexpected(
          fmt::format("could not make {}: {}", shown, IoError::from_errno(errno).display()));
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) return {};
    auto moved = move_aside(path);
    if (!moved) {
      return std::unexpected(fmt::format("{} is not ours, and could not be moved aside: {}", shown,
                                         IoError::from_errno(moved.error()).display()));
    }
    if (on_moved) on_moved(path, *moved);
  }
  return std::unexpected(fmt::format("{} keeps being replaced", shown));
}

std::expected<void, std::string> own_private_folder(const stdfs::path& path) {
  const std::string shown = path.string();
  // Missing folders are made for this account alone, parents included.
  stdfs::path walked;
  for (const auto& part : path) {
    walked /= part;
    if (mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(
          fmt::format("could not make {}: {}", shown, IoError::from_errno(errno).display()));
  }
  // A link the person made to a folder of theirs elsewhere is followed.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("could not make {}: {}", shown, IoError::from_errno(errno).display()));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", shown));
  if (st.st_uid != geteuid()) return std::unexpected(fmt::format("{} belongs to another account", shown));
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), st.st_mode & 07700) != 0)
    return std::unexpected(
        fmt::format("could not protect {}: {}", shown, IoError::from_errno(errno).display()));
  return {};
}

std::expected<void, std::string> keep_file_private(const stdfs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(
        fmt::format("could not protect {}: {}", path.string(), IoError::from_errno(errno).display()));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) == 0) return {};
  if (chmod(path.c_str(), st.st_mode & 07700) != 0)
    return std::unexpected(
        fmt::format("could not protect {}: {}", path.string(), IoError::from_errno(errno).display()));
  return {};
}

void make_new_files_private() {
  if (geteuid() != 0) ::umask(077);
}

bool is_own_unshared_folder(const stdfs::path& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

stdfs::path temp_folder() {
  return xdg_folder("TMPDIR").value_or(stdfs::path("/tmp"));
}

stdfs::path person_temp_folder() {
  if (auto tmpdir = env_nonempty("TMPDIR"); tmpdir && is_own_unshared_folder(*tmpdir)) return *tmpdir;
  const stdfs::path folder = folders().runtime / "temp";
  (void)make_private_folder(folder);
  return folder;
}

}  // namespace app_lib::platform
