/*
 * Runs the security checks side by side, scores their rows and carries out the automatic fixes.
 * `report` chains `temp_folder`, `check_list`, `run_all` and `summarize`; `run_all` collects rows
 * into slots by list position and hands them to `run_checks`, which turns empty slots into Unknown
 * rows. The check threads and the runner share one `Inbox`, guarded by its mutex and held by
 * shared pointer, so a check that ends late still has somewhere to write after the runner has
 * returned. The fixes are a separate path: `fix` chooses by check id, reaches system tools through
 * a `FixTool`, and returns one sentence as value or error.
 */
#include "engine/security_checks/runner.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/optimizer/junk.h"
#include "platform/process/launch.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/process/thread.h"
#include "platform/system/paths.h"
#include "platform/system/places.h"

namespace app_lib::vulnerability {

namespace security_runner_impl {

constexpr std::string_view kTarget = "app_lib::engine::vulnerability";

// One finished check on its way to the runner. `index` is its place in the list, so rows may
// arrive in any order and still land in their own slot. `took` is measured on the check's thread
// and leaves out the time the row then waits to be picked up.
struct Arrival {
  std::size_t index = 0;
  std::optional<SecurityCheck> row;
  std::chrono::steady_clock::duration took{};
};

// The runner's channel: each check thread adds its row; the runner waits for
// the next one until its deadline. A thread that ends without a row still
// marks itself gone, so the runner knows when no row can come any more.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Arrival> arrived;
  // Threads counted in but not yet counted out. Zero here together with an empty `arrived` means
  // that no further row can come; that holds only while both are read and changed under `mutex`.
  std::size_t running = 0;
};

CheckDefinition definition(std::string_view id, std::string_view category, std::string_view name,
                           std::string_view severity, std::function<SecurityCheck()> check) {
  return CheckDefinition{std::string(id), std::string(category), std::string(name), std::string(severity),
                         std::move(check)};
}

// 1 gives "1 temporary item"; 0 and 5 give "0 temporary items" and "5 temporary items".
std::string items_phrase(std::size_t n) {
  return fmt::format("{} temporary item{}", n, n == 1 ? "" : "s");
}

}  // namespace security_runner_impl

namespace sri = security_runner_impl;

// The order here is the order of the rows in the report, since slots are matched by position. The
// ids are compared exactly in `fix` and `merge_security_report`, so an id changed only here would
// lose its fix.
std::vector<CheckDefinition> check_list(std::vector<std::filesystem::path> folders,
                                        engine::firewall::ReadingRoute firewall) {
  std::vector<CheckDefinition> list;
  list.push_back(sri::definition("os_version", "Operating System", "OS Version", "medium", check_os_version));
  // A definition's check takes no arguments, so the route is moved into the closure. The closure
  // owns it, and a copy goes along to the check's thread, which may outlive the caller.
  list.push_back(sri::definition("firewall", "Network", "Firewall Status", "critical",
                                 [firewall = std::move(firewall)] { return check_firewall(firewall); }));
  list.push_back(
      sri::definition("disk_encryption", "Data Protection", "Disk Encryption", "high", check_disk_encryption));
  list.push_back(sri::definition("antivirus", "Security", "Antivirus Protection", "critical", check_antivirus));
  list.push_back(
      sri::definition("auto_updates", "Operating System", "Automatic Updates", "high", check_auto_updates));
  list.push_back(
      sri::definition("password_policy", "Authentication", "Password Policy", "medium", check_password_policy));
  list.push_back(sri::definition("remote_desktop", "Network", "Remote Desktop", "medium", check_remote_desktop));
  list.push_back(sri::definition("guest_account", "Authentication", "Guest Account", "low", check_guest_account));
  list.push_back(sri::definition("secure_boot", "Security", "Secure Boot", "high", check_secure_boot));
  list.push_back(sri::definition("debugger", "Security", "Debugger Detection", "medium", check_debugger));
  list.push_back(sri::definition("temp_files", "System", "Temporary Files", "low",
                                 [folders = std::move(folders)] { return check_temp_files(folders); }));
  list.push_back(sri::definition("open_shares", "Network", "Network Shares", "medium", check_open_shares));
  return list;
}

// `results` may be shorter than `checks`; a slot past its end counts as empty. `timed_out` speaks
// for the whole run: when set, each empty slot gets the time limit's text, otherwise the text for
// a check that stopped.
std::vector<SecurityCheck> run_checks(const std::vector<CheckDefinition>& checks,
                                      const std::vector<std::optional<SecurityCheck>>& results, bool timed_out,
                                      std::uint32_t limit_seconds) {
  std::vector<SecurityCheck> rows;
  rows.reserve(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (i < results.size() && results[i]) {
      rows.push_back(*results[i]);
      continue;
    }
    const auto& d = checks[i];
    // Unknown adds no points but still counts in the total, and it is the one status that
    // `merge_security_report` lets a newer row replace.
    SecurityCheck row{d.id, d.category, d.name, {}, CheckStatus::Unknown, d.severity, std::nullopt};
    if (timed_out) {
      log::logger(sri::kTarget)->warn("Vulnerability check {} did not answer within {} s", d.id, limit_seconds);
      row.description =
          fmt::format("{} did not answer within {} seconds. Run the check again later.",
                                    platform::places().system, limit_seconds);
    } else {
      log::logger(sri::kTarget)->warn("Vulnerability check {} stopped with an error", d.id);
      row.description = "This check stopped with an error, so it says nothing about this computer.";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The wait ends in one of three ways: every slot is filled, no thread is left that could still
// deliver, or the deadline passes with nothing queued. The thread that calls this blocks until
// then.
std::vector<SecurityCheck> run_all(const std::vector<CheckDefinition>& list, std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  // Fixed before the first thread starts, so the time spent starting threads counts against the
  // limit as well.
  const auto deadline = start + limit;
  auto inbox = std::make_shared<sri::Inbox>();
  for (std::size_t i = 0; i < list.size(); ++i) {
    {
      std::lock_guard lock(inbox->mutex);
      // Counted in before the start, because the new thread may finish and count itself out before
      // `spawn_detached` returns.
      ++inbox->running;
    }
    // The thread gets its own copies of the inbox pointer, the index and the check function. It
    // must not refer to `list` or to locals of this call, since it may still be running when both
    // are gone.
    auto started = platform::thread::spawn_detached(
        "check-" + list[i].id, [inbox, i, check = list[i].check] {
          const auto begun = std::chrono::steady_clock::now();
          std::optional<SecurityCheck> row;
          try {
            // An empty function is not called: the row stays empty, as it does for a check that
            // throws.
            if (check) row = check();
          } catch (...) {
            // The exception must stop here: the count below has to go down for a throwing check
            // too, or the runner would wait for it until the deadline.
            row.reset();
          }
          const auto took = std::chrono::steady_clock::now() - begun;
          {
            std::lock_guard lock(inbox->mutex);
            // The row and the count change under one lock, so the runner can't see zero running
            // threads while a row is still about to be added.
            if (row) inbox->arrived.push_back({i, std::move(row), took});
            --inbox->running;
          }
          inbox->changed.notify_all();
        });
    if (!started) {
      log::logger(sri::kTarget)
          ->warn("Vulnerability check {} could not start: {}", list[i].id, started.error().display());
      // A thread that never started can't count itself out, so it is done here. Its slot stays
      // empty and becomes an Unknown row.
      std::lock_guard lock(inbox->mutex);
      --inbox->running;
    }
  }

  std::vector<std::optional<SecurityCheck>> slots(list.size());
  std::size_t filled = 0;
  bool timed_out = false;
  std::unique_lock lock(inbox->mutex);
  while (filled < list.size()) {
    // Waiting is only for an empty queue. Rows that are already queued are taken without looking
    // at the clock, even when the deadline has passed meanwhile.
    if (inbox->arrived.empty()) {
      if (inbox->running == 0) break;
      // The wait gives up the lock while it sleeps, which lets threads deliver. It returns false
      // only when the deadline has passed and the condition still doesn't hold, so a row that
      // comes in at the last moment is not lost.
      if (!inbox->changed.wait_until(lock, deadline, [&] { return !inbox->arrived.empty() || inbox->running == 0; })) {
        timed_out = true;
        break;
      }
      // Waking may mean a row or merely that the last thread ended without one; the top of the
      // loop tells them apart.
      continue;
    }
    auto arrival = std::move(inbox->arrived.back());
    inbox->arrived.pop_back();
    // A second row for a filled slot is dropped, so `filled` counts distinct slots and can be
    // compared with the size of the list.
    if (arrival.index >= slots.size() || slots[arrival.index]) continue;
    // `row` is set in every arrival, since a thread without a row pushes nothing. The id is read
    // here, before the row is moved into its slot below.
    if (arrival.took >= std::chrono::seconds(3)) {
      log::logger(sri::kTarget)
          ->warn("Vulnerability check {} took {:.1f} s", arrival.row->id,
                 std::chrono::duration<double>(arrival.took).count());
    }
    slots[arrival.index] = std::move(arrival.row);
    ++filled;
  }
  // Released before the rows are built, so late threads can finish. What they add is read by
  // nobody and goes away with the last pointer to the inbox.
  lock.unlock();
  // The cast cuts off fractions: a limit of 1500 ms is named as 1 second in the texts, the default
  // as 20.
  return run_checks(list, slots, timed_out,
                    static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

// `front()` needs a list with at least one entry, so this relies on `usable_temp_roots` never
// returning an empty one.
std::filesystem::path temp_folder() {
  // As Windows finds a person's Temp folder: TMP, then TEMP; here only a folder
  // of the person's own, never the shared temporary folder.
  return optimizer::usable_temp_roots({"TMP", "TEMP"}).front();
}

// With 12 rows, 8 Pass, 2 Warning, 1 Fail and 1 Unknown make 8 * 10 + 2 * 5 = 90 points, and 90 *
// 100 / 120 gives a score of 75. An Unknown row therefore lowers the score as much as a Fail.
SecurityChecks summarize(std::vector<SecurityCheck> checks) {
  SecurityChecks report;
  std::uint64_t points = 0;
  for (const auto& check : checks) {
    switch (check.status) {
      case CheckStatus::Pass:
        ++report.passed;
        points += 10;
        break;
      case CheckStatus::Warning:
        ++report.warnings;
        points += 5;
        break;
      case CheckStatus::Fail:
        ++report.critical;
        break;
      case CheckStatus::Unknown:
        ++report.not_checked;
        break;
    }
  }
  report.total_checks = checks.size();
  // The empty case is split off because it would divide by zero. The division rounds down: 7 Pass
  // among 12 rows is 7000 / 120, a score of 58. The size has to be read before `checks` is moved
  // below.
  report.score = checks.empty() ? 0 : static_cast<std::uint32_t>(points * 100 / (report.total_checks * 10));
  report.checks = std::move(checks);
  return report;
}

// A replaced row keeps its place in the report. Once a row has a known status, a later entry in
// `newer` with the same id no longer changes it.
SecurityChecks merge_security_report(SecurityChecks report, std::span<const SecurityCheck> newer) {
  for (const auto& fresh : newer) {
    for (auto& old : report.checks) {
      if (old.id == fresh.id && old.status == CheckStatus::Unknown) {
        old = fresh;
        break;
      }
    }
  }
  return summarize(std::move(report.checks));
}

SecurityChecks report(engine::firewall::ReadingRoute firewall) {
  return summarize(run_all(check_list({temp_folder()}, std::move(firewall))));
}

// ---- Fixes ----

std::expected<ToolRun, std::string> run_fix_tool(std::string_view tool, const std::vector<std::string>& args) {
  const auto program = hidden::tool_path(tool);
  // A program that is not there cannot be started: that is said with the
  // system's own words, as a start failure is.
  if (auto facts = platform::fs::facts_of(program); !facts) return std::unexpected(facts.error().display());
  hidden::Command command;
  command.program = program;
  command.args = args;
  command.creation_flags = hidden::kCreateNoWindow;
  auto ran = hidden::run_with_timeout(std::move(command), kFixToolLimit);
  // A run without a result is passed on as a ToolRun with no exit code, not as an error, so
  // callers word it as a fix that failed and not as a command that could not be run.
  if (!ran) return ToolRun{std::nullopt, {}};
  // The raw bytes are made valid UTF-8 first, because callers search this text and put parts of it
  // into their sentences.
  return ToolRun{ran->status, text::lossy_utf8(std::string_view(
                                  reinterpret_cast<const char*>(ran->stdout_bytes.data()), ran->stdout_bytes.size()))};
}

std::expected<std::string, std::string> clean_temp_folder(const std::filesystem::path& folder) {
  const auto done = optimizer::clean_temp_root(folder, std::chrono::steady_clock::now() + optimizer::kCleanBudget);
  // Tested first: with nothing tried, `removed` is 0 too, and the next test would report an empty
  // folder as a failure. Further down, 3 removed of 5 tried gives "Removed 3 of 5 temporary
  // items."
  if (done.tried == 0) return std::string("The Temp folder was already empty.");
  if (done.removed == 0)
    return std::unexpected(fmt::format(
        "None of the {} could be removed: they are in use or locked. Close other programs and try again.",
        sri::items_phrase(done.tried)));
  if (done.removed < done.tried)
    return fmt::format("Removed {} of {}. The rest are in use by programs that are open.", done.removed,
                       sri::items_phrase(done.tried));
  return fmt::format("Removed {}.", sri::items_phrase(done.tried));
}

std::expected<std::string, std::string> turn_on_auto_updates(const FixTool& tool,
                                                             std::string_view after_install) {
  (void)tool("sc", {"config", "wuauserv", "start=", "demand"});
  auto ran = tool("sc", {"start", "wuauserv"});
  if (!ran) return std::unexpected("Failed to run command: " + ran.error());
  // The update service is this computer's unattended upgrades (APT's
  // periodic settings and the daily timer).
  if (ran->exit_code && *ran->exit_code == 0)
    return std::string("Automatic updates have been turned on: unattended-upgrades runs every day.");
  // sc says why on its own output: 1056 is "already running", 1060 "no such
  // service", 5 "access denied".
  if (ran->exit_code && (ran->output.find("already been started") != std::string::npos ||
                         ran->output.find("1056") != std::string::npos))
    return std::string("Automatic updates are already on.");
  // From here on the output alone decides, so a run that has no exit code is judged by whatever it
  // managed to print.
  if (ran->output.find("1060") != std::string::npos)
    return std::unexpected(
        std::string(
            "unattended-upgrades is not installed: install it (sudo apt install unattended-upgrades)") +
        std::string(after_install));
  if (ran->output.find("Access is denied") != std::string::npos)
    return std::unexpected(
        std::string("Turning on automatic updates needs the administrator's (root's) rights."));
  // The tool's own explanation follows its status line.
  for (auto line : tool_lines(ran->output)) {
    const std::string_view said = text::trim_ascii(line);
    // Status lines such as "[SC] StartService FAILED 1058:" and blank lines are passed over; the
    // first other line becomes the reason in the sentence.
    if (!said.empty() && !said.starts_with("[SC]"))
      return std::unexpected("Failed to turn on automatic updates: " + std::string(said));
  }
  // Reached when the output held no line of explanation, as when the tool printed nothing.
  return std::unexpected(
      std::string("Failed to turn on automatic updates: APT's settings or its daily timer "
                  "did not change."));
}

// Ids are compared exactly and one that matches no branch ends at the last return. `temp` is used
// by the temp_files fix alone; `tool` runs the commands of the other five.
std::expected<std::string, std::string> fix(std::string_view check_id, const std::filesystem::path& temp,
                                            const FixTool& tool) {
  // One tool run whose exit code decides: 0 gives `done`, anything else (the
  // time limit passing too) gives `failed`.
  const auto one = [&](std::string_view program, const std::vector<std::string>& args, std::string_view done,
                       std::string_view failed) -> std::expected<std::string, std::string> {
    auto ran = tool(program, args);
    if (!ran) return std::unexpected("Failed to run command: " + ran.error());
    if (ran->exit_code && *ran->exit_code == 0) return std::string(done);
    // Already the administrator: asking to run as one again would not help.
    if (platform::launch::running_elevated()) {
      // Keeps the first sentence of `failed` with its full stop: "Failed to switch off the guest
      // account." Each text passed to `one` must contain ". ", because without it npos + 1 wraps
      // to 0 and nothing would be kept.
      std::string said(failed.substr(0, failed.find(". ") + 1));
      // The first line of the tool's output. When there is no line break, npos as the length takes
      // the whole output.
      std::string why(text::trim_ascii(std::string_view(ran->output).substr(0, ran->output.find('\n'))));
      return std::unexpected(why.empty() ? said : said + " The system said: " + why);
    }
    return std::unexpected(std::string(failed));
  };
  if (check_id == "firewall")
    return one("netsh", {"advfirewall", "set", "allprofiles", "state", "on"},
               "The firewall has been switched on for every network.",
               "Failed to enable firewall. It needs the administrator's (root's) rights, or Corvantis's "
               "background service to switch it on with an administrator's approval.");
  if (check_id == "auto_updates") return turn_on_auto_updates(tool, ", then press Fix again.");
  if (check_id == "guest_account")
    return one("net", {"user", "Guest", "/active:no"}, "Guest account has been disabled.",
               "Failed to switch off the guest account. It needs the administrator's (root's) rights.");
  if (check_id == "remote_desktop") {
    // The value 1 makes Windows refuse Remote Desktop connections. "/f" overwrites an existing
    // value without asking; the tool runs hidden, so nobody could answer a question.
    auto ran = tool("reg", {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v",
                            "fDenyTSConnections", "/t", "REG_DWORD", "/d", "1", "/f"});
    if (!ran) return std::unexpected("Failed to run command: " + ran.error());
    if (ran->exit_code && *ran->exit_code == 0) return std::string("Remote Desktop has been disabled.");
    // The tool says why on its first line ("ERROR: ..."), such as the servers
    // that still listen.
    std::string why(text::trim_ascii(std::string_view(ran->output).substr(0, ran->output.find('\n'))));
    // Cuts the 7 characters of the prefix, so "ERROR: Access is denied." ends up as "Failed to
    // disable Remote Desktop: Access is denied."
    if (why.starts_with("ERROR: ")) why.erase(0, 7);
    return std::unexpected(why.empty() ? std::string("Failed to disable Remote Desktop.")
                                       : "Failed to disable Remote Desktop: " + why);
  }
  if (check_id == "password_policy")
    return one("net", {"accounts", "/minpwlen:8"}, "Minimum password length set to 8 characters.",
               "Failed to set the password policy. It needs the administrator's (root's) rights.");
  if (check_id == "temp_files") return clean_temp_folder(temp);
  return std::unexpected(
      fmt::format("No automatic fix available for '{}'. Please follow the recommendation.", check_id));
}

std::expected<std::string, std::string> fix(std::string_view check_id) {
  return fix(check_id, temp_folder());
}

}  // namespace app_lib::vulnerability
