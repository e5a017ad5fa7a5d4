/*
 * Makes one pass of the fall-back check and builds the task that has the system repeat it.
 * `run_once` reaches the network, the clock and the wait through a `Probe`, so its steps can run
 * without any of them; `system_probe` gives the real ones. `system_task` hands over the folder as
 * an argument and some environment values, because the check runs as a process of its own and
 * shares no memory with the service.
 */
#include "engine/web_protection/fallback.h"

#include <fstream>
#include <thread>

#include "engine/web_protection/self_test.h"
#include "platform/system/paths.h"
#include "platform/service/scheduled_check.h"

namespace app_lib::web_protection::fallback {

namespace fallback_detail {

constexpr int kTries = 3;
constexpr std::chrono::seconds kBetweenTries{2};
constexpr std::chrono::seconds kTryTime{2};
// What the service's environment says about where it keeps its things; the
// check runs with the same.
constexpr std::string_view kCarried[] = {"CORVANTIS_DATA_DIR", "CORVANTIS_PLATFORM_ROOT", "CORVANTIS_WEB_RESOLV_CONF",
                                         "CORVANTIS_SYSTEMD_UNIT_DIR"};

void log_took_back(const std::filesystem::path& folder, const DateTime& now) {
  const auto log = folder / kLogFile;
  std::error_code ec;
  // For a missing file `file_size` returns the largest value and sets `ec`, so the size test alone
  // would pass; `!ec` keeps the removal to a log that was really measured.
  if (std::filesystem::file_size(log, ec) > kLogMost && !ec) std::filesystem::remove(log, ec);
  std::ofstream out(log, std::ios::app | std::ios::binary);
  out << now.to_rfc3339_seconds_z() << kTookBackText << "\n";
}

}  // namespace fallback_detail

Probe system_probe() {
  return Probe{
      [](const asio::ip::udp::endpoint& server) { return test_lookup(server, fallback_detail::kTryTime); },
      [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); },
      [] { return DateTime::now(); },
  };
}

bool run_once(redirect::Redirect& redirect, const std::filesystem::path& folder, const Probe& probe) {
  // Without the rule there is nothing to take back, and the filter is not asked.
  if (!redirect.read_state().rule_present) return false;
  const auto pointed = redirect.pointed_at();
  const asio::ip::address server = pointed.empty() ? asio::ip::address(asio::ip::address_v4::loopback()) : pointed.front();
  // One answer ends the check. If each try uses its full 2 seconds, three tries with their waits
  // come to 3 * (2 + 2) = 12 seconds.
  for (int attempt = 0; attempt < fallback_detail::kTries; ++attempt) {
    if (probe.filter_answers(asio::ip::udp::endpoint(server, 53))) return false;
    probe.sleep(fallback_detail::kBetweenTries);
  }
  (void)redirect.take_back(false);
  fallback_detail::log_took_back(folder, probe.now());
  return true;
}

redirect::FallbackTask system_task(const std::filesystem::path& folder) {
  redirect::FallbackTask task;
  task.present = [] { return platform::scheduled_check::installed(kCheckName); };
  // The folder is captured by value, as the task is used after this call has returned.
  task.install = [folder]() -> std::expected<void, std::string> {
    auto program = platform::executable_path();
    if (!program) return std::unexpected(program.error());
    platform::scheduled_check::ScheduledCheck check;
    check.name = std::string(kCheckName);
    check.description = std::string(redirect::kFallbackDescription);
    check.program = *program;
    check.args = {std::string(kRoleArgument), folder.string()};
    // Variables that are unset or empty are left out of the check's environment.
    for (const auto name : fallback_detail::kCarried)
      if (auto value = platform::env(name); value && !value->empty()) check.env.emplace_back(name, *value);
    return platform::scheduled_check::install(check);
  };
  task.remove = [] { return platform::scheduled_check::remove(kCheckName); };
  return task;
}

}  // namespace app_lib::web_protection::fallback
