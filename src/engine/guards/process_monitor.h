// The process monitor: looks at the running programs every 10 seconds (60 in
// Gaming Mode) and raises an alert for each well-known attack tool it finds
// (credential dumpers, remote executors, raw network tools), once for as long
// as that process runs. It alerts only; it never ends the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/guards/module.h"
#include "platform/process/process_watch.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::guards::process {

inline constexpr std::string_view kProcessTarget = "app_lib::monitor::process";

// The entry of the tool list that the file name is (case ignored), or none:
// the tools' Windows files and their Linux builds' executables.
std::optional<std::string_view> is_attack_tool(std::string_view file_name);

using ProcessKey = std::pair<std::uint32_t, std::uint64_t>;  // pid, start time

// One pass over the process list: the tool processes not alerted yet, after
// which `alerted` holds only the keys of tool processes still running.
std::vector<platform::process_watch::RunningProcess> new_tool_processes(
    const std::vector<platform::process_watch::RunningProcess>& processes, std::set<ProcessKey>& alerted);

struct ProcessSources {
  std::function<std::vector<platform::process_watch::RunningProcess>()> list;
  std::chrono::milliseconds pace{std::chrono::seconds(10)};
  std::chrono::milliseconds gaming_pace{std::chrono::seconds(60)};
};
ProcessSources host_process_sources();

class ProcessMonitor : public PollingModule {
 public:
  // `running` is the flag the status command reads; `gaming_mode` the app
  // state's flag, read once per cycle.
  ProcessMonitor(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> gaming_mode,
                 std::shared_ptr<db::Database> database, ProcessSources sources = host_process_sources());
  ~ProcessMonitor() override;

  std::string_view id() const override { return "process"; }
  // One look at the list (exposed for tests): alerts for the new tools.
  void pass(std::set<ProcessKey>& alerted);

 protected:
  void run() override;

 private:
  std::shared_ptr<std::atomic<bool>> gaming_mode_;
  std::shared_ptr<db::Database> database_;
  ProcessSources sources_;
};

}  // namespace app_lib::engine::guards::process
