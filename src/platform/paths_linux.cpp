#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/error.h"
#include "lib/guarded.h"

namespace app_lib::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// XDG base folders must be absolute; a relative value is ignored.
std::optional<fs::path> xdg_folder(const char* name) {
  auto value = env_nonempty(name);
  if (!value || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> config_home() {
  if (auto xdg = xdg_folder("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

Guarded<std::optional<Folders>>& folder_slot() {
  static Guarded<std::optional<Folders>> slot;
  return slot;
}

std::string errno_text(int code) {
  return IoError::from_errno(code).display();
}

}  // namespace

std::optional<std::string> env(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = env_nonempty("HOME")) return fs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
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
  } else if (geteuid() == 0) {
    f.runtime = "/run/corvantis";
  } else if (auto xdg = xdg_folder("XDG_RUNTIME_DIR")) {
    f.runtime = *xdg / "corvantis";
  } else {
    f.runtime = fs::path(fmt::format("/run/user/{}", geteuid())) / "corvantis";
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
  return f;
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

fs::path system_folder() {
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
std::optional<fs::path> user_dirs_value(const fs::path& file, std::string_view key, const fs::path& home) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<fs::path> found;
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
      found = fs::path();
    } else if (value.starts_with("$HOME/")) {
      found = home / value.substr(6);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
    // The last line for a key wins, as the shell would read the file.
  }
  return found;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder) {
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

std::optional<fs::path> local_app_data() {
  if (auto xdg = xdg_folder("XDG_DATA_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<fs::path, std::string> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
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
std::expected<fs::path, int> move_aside(const fs::path& path) {
  std::string base = path.string() + ".untrusted-" + time_suffix();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string target = attempt == 0 ? base : fmt::format("{}-{}", base, attempt);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return fs::path(target);
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<void, std::string> make_private_folder(const fs::path& path, const MovedAside& on_moved) {
  const std::string shown = path.string();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("could not make {}: {}", shown, IoError::from(ec).display()));
  }
  for (int pass = 0; pass < 3; ++pass) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return std::unexpected(fmt::format("could not open {}: {}", shown, errno_text(errno)));
      if (mkdir(path.c_str(), 0700) == 0) {
        // mkdir's mode is narrowed by the umask only, so 0700 stands as asked.
        return {};
      }
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("could not make {}: {}", shown, errno_text(errno)));
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) return {};
    auto moved = move_aside(path);
    if (!moved) {
      return std::unexpected(
          fmt::format("{} is not ours, and could not be moved aside: {}", shown, errno_text(moved.error())));
    }
    if (on_moved) on_moved(path, *moved);
  }
  return std::unexpected(fmt::format("{} keeps being replaced", shown));
}

}  // namespace app_lib::platform
