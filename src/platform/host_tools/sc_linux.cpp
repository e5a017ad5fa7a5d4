#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "platform/host_tools/host_files.h"
#include "platform/host_tools/scripts.h"
#include "platform/packages/auto_updates.h"
#include "platform/process/hidden_run.h"
#include "platform/registry/registry_store.h"
#include "platform/system/paths.h"

namespace app_lib::platform::host_tools {

namespace update_service {

namespace au = platform::auto_updates;

// The settings file unattended-upgrades' own set-up writes (dpkg-reconfigure).
constexpr std::string_view kPeriodicFile = "/etc/apt/apt.conf.d/20auto-upgrades";
constexpr std::string_view kPeriodicOn =
    "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n";
constexpr std::string_view kTimer = "apt-daily-upgrade.timer";

bool both_on(const au::Settings& s) {
  return au::periodic_on(s.update_lists) && au::periodic_on(s.unattended_upgrade);
}

// systemctl with `args`, below the host root when one is set (only the unit
// files change there; nothing is started).
bool systemctl(std::vector<std::string> args) {
  if (auto root = env("CORVANTIS_HOST_ROOT"); root && !root->empty()) {
    std::erase(args, std::string("--now"));
    args.insert(args.begin(), "--root=" + *root);
  }
  auto ran = hidden::run_with_timeout(hidden::Command{"/bin/systemctl", args, hidden::kCreateNoWindow, std::nullopt},
                                      std::chrono::seconds(30));
  return ran && ran->status == 0;
}

// What stands in the way of the update service: not root, or no
// unattended-upgrades to run; the exit code of `sc` for it.
std::optional<int> refused(ToolIo& io) {
  if (::geteuid() != 0) {
    io.out += "[SC] OpenService FAILED 5:\n\nAccess is denied.\n";
    return 5;
  }
  const auto settings = au::read(host_file("/"));
  if (!settings.installed.value_or(false)) {
    io.out += "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service: "
              "unattended-upgrades is not installed.\n";
    return 1060;
  }
  return std::nullopt;
}

// "config wuauserv start= demand": APT's two periodic settings turned on.
int config(ToolIo& io) {
  if (auto code = refused(io)) return *code;
  if (!both_on(au::read(host_file("/")))) {
    const auto file = host_file(kPeriodicFile);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto written = registry::store::replace_file(file, kPeriodicOn, false); !written) {
      io.out += fmt::format("[SC] ChangeServiceConfig FAILED: {}\n", written.error().display());
      return 1;
    }
  }
  io.out += "[SC] ChangeServiceConfig SUCCESS\n";
  return 0;
}

// "start wuauserv": the daily timer unmasked, enabled and started; a later
// settings file that still turns the job off is said.
int start(ToolIo& io) {
  if (auto code = refused(io)) return *code;
  auto settings = au::read(host_file("/"));
  if (both_on(settings) && settings.timer == au::Timer::Enabled) {
    io.out += "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n";
    return 1056;
  }
  if (settings.timer != au::Timer::Enabled) {
    (void)systemctl({"unmask", std::string(kTimer)});
    (void)systemctl({"enable", "--now", std::string(kTimer)});
  }
  settings = au::read(host_file("/"));
  if (!both_on(settings) || settings.timer != au::Timer::Enabled) {
    io.out += both_on(settings) ? "[SC] StartService FAILED 1058:\n\nThe timer apt-daily-upgrade.timer could not be "
                                  "turned on.\n"
                                : "[SC] StartService FAILED 1058:\n\nAPT's settings still turn unattended upgrades "
                                  "off (a later file in /etc/apt/apt.conf.d).\n";
    return 1058;
  }
  io.out += "SERVICE_NAME: wuauserv\n        STATE              : 2  START_PENDING\n";
  return 0;
}

}  // namespace update_service

// The update service is this computer's unattended upgrades: configuring it
// turns on APT's periodic settings, starting it turns on the daily timer.
int sc(std::span<const std::string> args, ToolIo& io) {
  const bool update_service = args.size() >= 2 && args[1] == "wuauserv";
  if (update_service && args[0] == "config" && args.size() == 4 && args[2] == "start=" && args[3] == "demand")
    return update_service::config(io);
  if (update_service && args[0] == "start" && args.size() == 2) return update_service::start(io);
  return not_on_this_computer("service of that name: its updates come from its package manager", io);
}

}  // namespace app_lib::platform::host_tools
