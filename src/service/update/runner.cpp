#include "service/update/runner.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/build_info.h"
#include "base/records/codec_base.h"
#include "engine/updates/installer_check.h"
#include "platform/fs/fs.h"
#include "platform/packages/package.h"
#include "platform/service/service_log.h"
#include "platform/system/paths.h"
#include "service/update/helpers.h"
#include "service/update/lifecycle.h"
#include "service/update/state.h"

namespace app_lib::update_service {
namespace {

namespace fs = std::filesystem;

// The job's files are small except the installer, which the service took at
// most kInstallerMost of.
constexpr std::uintmax_t kJobFileMost = 65536;

// A job file's bytes, read without following a link and without reading
// more than `most` (and a chunk) of a file that is larger.
std::expected<std::string, std::string> read_bounded(const fs::path& path, std::uintmax_t most) {
  auto text = platform::fs::read_text_up_to(path, static_cast<std::size_t>(most));
  if (!text) return std::unexpected(path.string() + ": " + text.error().display());
  if (text->size() > most) return std::unexpected(fmt::format("{}: more than {} bytes", path.string(), most));
  return std::move(*text);
}

void fill_in(RunnerParts& parts) {
  if (!parts.is_local_system) parts.is_local_system = win::is_local_system;
  if (!parts.executable) parts.executable = platform::executable_path;
  if (!parts.app_sessions) parts.app_sessions = app_lib::win::app_processes_by_session;
  if (!parts.wait_for_process) parts.wait_for_process = win::wait_for_process;
  if (!parts.start_installer) {
    parts.start_installer = [](const fs::path& job_folder, std::string_view installer_name)
        -> std::expected<std::unique_ptr<StartedInstaller>, std::string> {
      auto started = platform::package::start_install(job_folder, installer_name);
      if (!started) return std::unexpected(started.error());
      class Started final : public StartedInstaller {
       public:
        explicit Started(platform::package::RunningInstall run) : run_(std::move(run)) {}
        std::expected<std::optional<int>, std::string> exit_status() override { return run_.exit_status(); }

       private:
        platform::package::RunningInstall run_;
      };
      return std::make_unique<Started>(std::move(*started));
    };
  }
  if (!parts.ensure_service_running) parts.ensure_service_running = win::ensure_service_running;
  if (!parts.start_in_session) parts.start_in_session = win::start_in_session;
  if (!parts.sleep) parts.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!parts.installed_record) parts.installed_record = platform::installed_packages::package_record;
  if (!parts.delete_at_reboot) parts.delete_at_reboot = win::delete_at_reboot;
  if (!parts.log) parts.log = [](std::string_view line) { log_line(line); };
  if (!parts.state_folder) parts.state_folder = platform::program_state_folder;
  if (!parts.limit)
    parts.limit = std::chrono::duration_cast<std::chrono::milliseconds>(build::update_timings().runner_limit);
}

// Adds the sessions seen now (but never the job's own) to the sorted list.
void add_sessions(std::vector<std::uint32_t>& list, const std::optional<std::vector<std::uint32_t>>& seen,
                  std::uint32_t own) {
  if (!seen) return;
  for (const std::uint32_t s : *seen) {
    if (s != own) list.push_back(s);
  }
  std::ranges::sort(list);
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

struct Installed {
  std::string outcome;
  bool still_running = false;
};

// How an installer that ended with `code` left the program, by the package
// database's record of what is installed now: the package manager's exit
// code alone can say failed when the new version is in place, or done when
// it is not.
std::string judged(int code, const ServiceConfig& config, const Job& job, RunnerParts& parts) {
  const auto record = parts.installed_record(platform::package::package_name(config.product_name));
  const std::string ended =
      code == 0 ? "the installer ended" : fmt::format("the installer ended with code {}", code);
  if (record && record->version == job.version) {
    if (!record->needs_repair) {
      if (code != 0) parts.log(fmt::format("runner: {}, and dpkg holds {} installed", ended, job.version));
      return "installed";
    }
    return fmt::format("{}, and dpkg holds {} half set up: it needs repair", ended, job.version);
  }
  if (code != 0) return ended;
  if (!record) return ended + ", and dpkg holds no version of it";
  return fmt::format("{}, and dpkg still holds version {}", ended, record->version);
}

Installed run_installer(const fs::path& job_folder, const ServiceConfig& config, const Job& job,
                        std::vector<std::uint32_t>& sessions, RunnerParts& parts) {
  const std::string name = platform::package::installer_file_name(config.product_name, job.version);
  // The package manager wants a file named as a package; the staged installer
  // is linked under that name in the job's own temporary folder.
  std::error_code ec;
  const fs::path staged = job_folder / "tmp" / name;
  fs::remove(staged, ec);
  fs::create_hard_link(job_folder / "setup.exe", staged, ec);
  if (ec) return {"the installer did not finish: " + staged.string() + ": " + ec.message()};
  auto started = parts.start_installer(job_folder, name);
  if (!started) return {"the installer did not finish: " + started.error()};
  const auto limit = *parts.limit;
  const auto polls = std::max<std::int64_t>(1, limit / parts.poll);
  for (std::int64_t i = 0; i < polls; ++i) {
    auto status = (*started)->exit_status();
    if (!status) return {"the installer did not finish: " + status.error()};
    if (*status) return {judged(**status, config, job, parts)};
    parts.sleep(parts.poll);
    add_sessions(sessions, parts.app_sessions(job.app_exe), job.session);
  }
  // One last look: an installer that ended during the last pause has ended.
  if (auto status = (*started)->exit_status(); status && *status)
    return {judged(**status, config, job, parts)};
  return {"the installer did not finish: " + still_running_text(limit), true};
}

void clean_up(const fs::path& job_folder, RunnerParts& parts) {
  std::error_code ignored;
  fs::remove(job_folder / "setup.exe", ignored);
  fs::remove(job_folder / kJobFileName, ignored);
  fs::remove_all(job_folder / "tmp", ignored);
  // A running program's file can be removed here, so the runner's copy of
  // itself and the folder go at once; what cannot go now (a folder the
  // installer left something in) is left to the next start to delete.
  for (const fs::path& last : {job_folder / "update-runner.exe", job_folder}) {
    if (!fs::remove(last, ignored) && fs::exists(fs::symlink_status(last, ignored)))
      (void)parts.delete_at_reboot(last);
  }
  // The private folder the service made around the job, once it is empty.
  const fs::path parent = job_folder.parent_path();
  if (parent.filename().string().starts_with("CorvantisUpdate-")) fs::remove(parent, ignored);
}

}  // namespace

std::string still_running_text(std::chrono::milliseconds limit) {
  if (limit.count() % 60000 == 0) return fmt::format("still running after {} minutes", limit.count() / 60000);
  return fmt::format("still running after {} seconds", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

int run_runner(const std::vector<std::string>& args, const ServiceConfig& config, RunnerParts parts) {
  fill_in(parts);
  // 1. Guards: a silent end.
  if (args.size() < 3 || args[2].empty()) return 0;
  const fs::path job_folder = args[2];
  auto executable = parts.executable();
  if (!executable || !win::same_path(executable->parent_path().string(), job_folder.string())) return 0;
  if (!parts.is_local_system()) return 0;

  // 2. The job; one that cannot be read is left as it is.
  auto job_text = read_bounded(job_folder / kJobFileName, kJobFileMost);
  if (!job_text) return 0;
  auto decoded = codec::from_text<Job>(*job_text);
  if (!decoded) return 0;
  const Job job = std::move(*decoded);

  // 3. The log beside the service's.
  const fs::path state_folder = parts.state_folder(job.app_exe);
  set_log_folder(state_folder);

  // 4. The installer checked again, as the service checked it.
  std::optional<std::string> outcome;
  auto installer = read_bounded(job_folder / "setup.exe", kInstallerMost);
  if (!installer) {
    outcome = "not installing: " + installer.error();
  } else {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(installer->data()),
                                              installer->size());
    const update_pipe::Request request{job.version, job.signature, bytes.size(), job.in_the_tray};
    if (auto checked =
            updates::check_installer(config.updater_public_key, config.product_name, config.version, request, bytes);
        !checked)
      outcome = "not installing: " + checked.error();
  }

  // 5. The asking app closes first.
  if (job.wait_pid != 0) parts.wait_for_process(job.wait_pid, std::chrono::seconds(20));

  // 6. Where else the app runs.
  std::vector<std::uint32_t> others;
  add_sessions(others, parts.app_sessions(job.app_exe), job.session);

  // 7. The record of this attempt.
  UpdateOutcome record = new_outcome(job.version, config.version, job.in_the_tray);

  // 8. The install.
  bool still_running = false;
  if (!outcome) {
    if (job.session == 0 && !others.empty()) {
      outcome = "put off: an app had been opened";
    } else {
      parts.log(fmt::format("runner: installing {} over {} (also open in sessions [{}])", job.version,
                           config.version, fmt::join(others, ", ")));
      auto installed = run_installer(job_folder, config, job, others, parts);
      outcome = std::move(installed.outcome);
      still_running = installed.still_running;
    }
  }

  // 9, 10. The log and the record.
  parts.log(fmt::format("runner: {} {}", job.version, *outcome));
  record.how = *outcome;
  write_outcome(record, state_folder);

  // 11. The service runs again.
  if (auto ensured = parts.ensure_service_running(service_name(config.product_name)); !ensured)
    parts.log("runner: " + ensured.error());

  // An installer still at work keeps its files, and the apps wait for it.
  if (still_running) return 0;

  // 12. The app again where it was open.
  std::vector<std::pair<std::uint32_t, bool>> restarts;
  if (job.session != 0) restarts.emplace_back(job.session, job.in_the_tray);
  for (const std::uint32_t s : others) restarts.emplace_back(s, true);
  for (const auto& [session, minimized] : restarts) {
    const std::vector<std::string> app_args =
        minimized ? std::vector<std::string>{"--minimized"} : std::vector<std::string>{};
    if (auto started = parts.start_in_session(session, job.app_exe, app_args); !started)
      parts.log("runner: " + started.error());
  }

  // 13. The job folder.
  clean_up(job_folder, parts);
  return 0;
}

}  // namespace app_lib::update_service
