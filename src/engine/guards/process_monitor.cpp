/*
 * Matches the names of running processes against a fixed tool list and turns each new match into a
 * log warning and, when there is a database, a threat record. The worker's loop waits, then calls
 * `pass`, which takes the process list from the sources and lets `new_tool_processes` pick out
 * what was not alerted before. The set of alerted keys belongs to the loop, so it starts empty
 * with each run of the worker.
 */
#include "engine/guards/process_monitor.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::guards::process {

namespace {

// The Windows files of the tools, then the Linux builds' executables of the
// same tools: LaZagne's standalone build, ProcDump for Linux, and netcat as
// Debian installs it (nc is a link to one of its two builds, and the process's
// file is the build itself) and as Nmap's ncat.
constexpr std::array<std::string_view, 18> kAttackTools = {
    "mimikatz.exe", "lazagne.exe",    "psexec.exe",     "psexec64.exe", "paexec.exe", "procdump.exe",
    "procdump64.exe", "nc.exe",       "nc64.exe",       "ncat.exe",     "netcat.exe", "lazagne",
    "procdump",     "nc",             "nc.openbsd",     "nc.traditional", "ncat",     "netcat"};

auto process_log() {
  return log::logger(kProcessTarget);
}

}  // namespace

// The whole name has to match: "NC.EXE" gives "nc.exe", while "sync" gives none. The view returned
// points into the constant table, so it outlives `file_name`.
std::optional<std::string_view> is_attack_tool(std::string_view file_name) {
  const auto lower = text::ascii_lower(file_name);
  for (auto tool : kAttackTools)
    if (tool == lower) return tool;
  return std::nullopt;
}

std::vector<platform::process_watch::RunningProcess> new_tool_processes(
    const std::vector<platform::process_watch::RunningProcess>& processes, std::set<ProcessKey>& alerted) {
  std::vector<platform::process_watch::RunningProcess> out;
  std::set<ProcessKey> this_pass;
  for (const auto& p : processes) {
    // The start time is part of the key because a pid can be reused: pid 40 started at 900 and a
    // later pid 40 started at 950 are two processes, and both are alerted.
    const ProcessKey key{p.pid, p.started};
    this_pass.insert(key);
    if (!is_attack_tool(p.name)) continue;
    if (alerted.insert(key).second) out.push_back(p);
  }
  // Tools that ended are forgotten, so a later start is alerted again.
  std::erase_if(alerted, [&](const ProcessKey& k) { return !this_pass.contains(k); });
  return out;
}

ProcessSources host_process_sources() {
  ProcessSources sources;
  sources.list = [] { return platform::process_watch::running_processes(platform::SystemTree::host()); };
  return sources;
}

ProcessMonitor::ProcessMonitor(std::shared_ptr<std::atomic<bool>> running,
                               std::shared_ptr<std::atomic<bool>> gaming_mode,
                               std::shared_ptr<db::Database> database, ProcessSources sources)
    : PollingModule(std::move(running)),
      gaming_mode_(std::move(gaming_mode)),
      database_(std::move(database)),
      sources_(std::move(sources)) {}

// Ends the worker while this class's members still exist; left to the base destructor, `run` could
// still be using them after they were destroyed.
ProcessMonitor::~ProcessMonitor() {
  stop();
}

void ProcessMonitor::pass(std::set<ProcessKey>& alerted) {
  const auto processes =
      sources_.list ? sources_.list() : std::vector<platform::process_watch::RunningProcess>{};
  for (const auto& p : new_tool_processes(processes, alerted)) {
    // Has a value here, since `new_tool_processes` returns only processes whose name matched.
    const auto tool = *is_attack_tool(p.name);
    const std::string path = p.path ? *p.path : fmt::format("PID: {}", p.pid);
    process_log()->warn("Attack tool running: {} (PID {}) at {}", tool, p.pid, path);
    if (!database_) continue;
    scanner::ThreatInfo alert;
    alert.id = new_uuid();
    alert.name = fmt::format("Process.Suspicious.{}", p.name);
    alert.path = path;
    alert.severity = "high";
    alert.threat_type = "Suspicious Process";
    alert.detected_at = DateTime::now().to_rfc3339();
    alert.verdict = "suspicious";
    if (auto written = db::sqlite::record_threat(*database_, alert, std::nullopt, "alerted"); !written)
      set_error(written.error().display());
  }
}

void ProcessMonitor::run() {
  process_log()->info("Process monitor started");
  std::set<ProcessKey> alerted;
  const auto& running = *running_flag();
  while (running.load()) {
    const bool gaming = gaming_mode_ && gaming_mode_->load();
    // The wait comes first, so the first look happens one full pace after the start. A change of
    // Gaming Mode counts from the next wait on.
    if (!wait_while_running(running, gaming ? sources_.gaming_pace : sources_.pace)) break;
    pass(alerted);
  }
  process_log()->info("Process monitor stopped");
}

}  // namespace app_lib::engine::guards::process
