// The update runner (`--update-runner JOB_FOLDER`): the short-lived process
// that installs one staged update. It checks the staged installer again,
// waits for the asking app to close, runs the installer, records the outcome,
// makes sure the service runs, starts the app again where it was open and
// cleans the job folder. Its exit code is always 0: the outcome is in the log
// and the outcome record.
//
// Whether an installer that ended installed the update is told by the package
// database's record of the installed version, not by the installer's exit
// code alone.
//
// An installer still running when the time is up is left to finish: nothing
// of the job is removed under it and the apps are not started again, since
// stopping the package manager midway would leave the program half installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/update_files.h"
#include "platform/packages/installed_packages.h"
#include "service/update/pipe_server.h"

namespace app_lib::update_service {

// A started installer, asked without waiting whether it has ended.
class StartedInstaller {
 public:
  virtual ~StartedInstaller() = default;
  // Nothing while it runs, its exit code once it has ended, or the text of a
  // failed question.
  virtual std::expected<std::optional<int>, std::string> exit_status() = 0;
};

// What the runner does to the system; empty members take this host's own.
struct RunnerParts {
  std::function<bool()> is_local_system;
  std::function<std::expected<std::filesystem::path, std::string>()> executable;
  // Sessions with a copy of the program running; none when they cannot be listed.
  std::function<std::optional<std::vector<std::uint32_t>>(std::string_view program)> app_sessions;
  std::function<void(std::uint32_t pid, std::chrono::milliseconds limit)> wait_for_process;
  // Starts the installer staged as `<job>/tmp/<installer_name>`.
  std::function<std::expected<std::unique_ptr<StartedInstaller>, std::string>(
      const std::filesystem::path& job_folder, std::string_view installer_name)>
      start_installer;
  std::function<std::expected<void, std::string>(std::string_view service_name)> ensure_service_running;
  std::function<std::expected<void, std::string>(std::uint32_t session, const std::filesystem::path& program,
                                                 const std::vector<std::string>& args)>
      start_in_session;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The package database's record of the installed package of this name:
  // what an installer that ended left in place.
  std::function<std::optional<platform::installed_packages::PackageRecord>(std::string_view package)>
      installed_record;
  // Has a file or folder of the job that cannot go now deleted at the next start.
  std::function<std::expected<void, std::string>(const std::filesystem::path& path)> delete_at_reboot;
  // Where the runner's lines go; the service's log when empty.
  std::function<void(std::string_view line)> log;
  // Where the log and the outcome record go for the app at this path.
  std::function<std::filesystem::path(const std::filesystem::path& app_exe)> state_folder;
  std::chrono::milliseconds poll{500};
  // How long the installer is watched; this build's runner limit when unset.
  std::optional<std::chrono::milliseconds> limit;
};

// "still running after 15 minutes", or in seconds when the limit is not whole minutes.
std::string still_running_text(std::chrono::milliseconds limit);

// The runner; `args` are the process's arguments ("--update-runner" second).
// Always 0.
int run_runner(const std::vector<std::string>& args, const ServiceConfig& config, RunnerParts parts = {});

}  // namespace app_lib::update_service
