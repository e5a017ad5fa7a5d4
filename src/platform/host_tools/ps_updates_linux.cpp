// The update search answered by this computer's package archive: when its
// package lists were last brought in, and one line per package a simulated
// upgrade would bring (firmware packages as driver updates, the security
// archive's as critical), in the lines the update search prints.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/host_tools/scripts.h"
#include "platform/packages/package_manager_apt.h"
#include "platform/system/paths.h"

namespace app_lib::platform::host_tools {

namespace ps_updates_detail {

std::optional<std::time_t> modified(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim.tv_sec;
}

// The archive's state folder (env CORVANTIS_APT_STATE_DIR for tests).
std::filesystem::path apt_state() {
  if (auto set = env("CORVANTIS_APT_STATE_DIR"); set && !set->empty()) return *set;
  return "/var/lib/apt";
}

// The last successful refresh's mark, else the newest signed package list.
std::optional<std::time_t> last_check(const std::filesystem::path& state) {
  if (auto stamp = modified(state / "periodic" / "update-success-stamp")) return stamp;
  std::optional<std::time_t> newest;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(state / "lists", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().ends_with("InRelease")) continue;
    if (auto when = modified(it->path()); when && (!newest || *newest < *when)) newest = when;
  }
  return newest;
}

std::string local_time(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A field of a tab-separated line without tabs or line ends in it.
std::string field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace ps_updates_detail

namespace pud = ps_updates_detail;

int ps_updates(std::span<const std::string>, ToolIo& io) {
  const auto upgrades = package_manager::apt::simulated_upgrade();
  if (!upgrades) {
    io.out += "STATUS:ERROR\r\n";
    return 0;
  }
  if (auto when = pud::last_check(pud::apt_state())) io.out += "LAST:" + pud::local_time(*when) + "\r\n";
  for (const auto& u : *upgrades) {
    const std::string title = pud::field(u.name + " " + u.to);
    if (u.name.starts_with("firmware-")) {
      const std::string maker = pud::field(u.origin.substr(0, u.origin.find(':')));
      io.out += "DRV:" + title + "\tFIRMWARE\t" + pud::field(u.name) + "\t" + maker + "\t\r\n";
    } else {
      const bool security = u.origin.find("-Security") != std::string::npos;
      io.out += "SW:" + title + "\t\t" + (security ? "Critical" : "Optional") + "\r\n";
    }
  }
  io.out += "STATUS:OK\r\n";
  return 0;
}

}  // namespace app_lib::platform::host_tools
