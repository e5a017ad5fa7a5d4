#include "app/commands/quick_fix_run.h"

#include <algorithm>
#include <exception>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/quick_fix_console.h"
#include "app/commands/settings.h"
#include "base/log.h"
#include "base/shared.h"
#include "net/api/client.h"
#include "platform/process/launch.h"
#include "platform/process/session_processes.h"
#include "platform/system/paths.h"
#include "store/db/activity.h"
#include "store/db/quick_fix_runs.h"

namespace app_lib::commands::quick_fixes {

namespace {

std::atomic<bool> quick_fix_running{false};

// Clears the running flag however the run ends.
struct QuickFixFlagRelease {
  ~QuickFixFlagRelease() { quick_fix_running.store(false); }
};

std::shared_ptr<spdlog::logger> quick_fix_log() {
  return log::logger("app_lib::commands::quick_fixes");
}

}  // namespace

// ---- The runner ----

FixWork system_fix_work(const std::shared_ptr<App>& app) {
  return [app](std::size_t index) -> Outcome {
    if (index == 0)
      return fix_offered(0) ? graphics_outcome(send_key_chord(graphics_chord()))
                            : graphics_no_restart_outcome();
    if (index == 2)
      return windows_folder_set() ? restart_explorer(system_explorer_world())
                                  : restart_desktop_shell(system_shell_world());
    auto link = app ? app->state<commands::settings::ProtectionLink>() : nullptr;
    if (link && link->is_up()) {
      auto outcome = commands::settings::ask_data_as<Outcome>(*link, protection_service::ops::FlushDns{});
      if (outcome) return *outcome;
      quick_fix_log()->warn("The protection service did not flush the DNS cache ({}); trying from the app",
                            outcome.error());
    }
    return flush_dns_outcome(platform::launch::running_elevated(), probe_name(api::base_url()),
                             system_dns_steps());
  };
}

std::expected<Outcome, std::string> run(const std::shared_ptr<App>& app, std::size_t index,
                                        const FixWork& work) {
  bool idle = false;
  if (!quick_fix_running.compare_exchange_strong(idle, true))
    return std::unexpected(std::string(kQuickFixBusy));
  QuickFixFlagRelease release;
  Outcome outcome;
  try {
    outcome = work(index);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("The quick fix stopped unexpectedly: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("The quick fix stopped unexpectedly"));
  }
  const std::string id(kQuickFixActions[index]);
  if (app) {
    if (auto database = app->state<db::Database>()) {
      auto added =
          db::activity::add(*database, "quick_fix." + id, outcome.status, outcome.done, outcome.message);
      if (!added)
        quick_fix_log()->warn("Quick fix {} ran, but it could not be recorded: {}", id,
                              added.error().display());
    }
    auto link = app->state<commands::settings::ProtectionLink>();
    auto database = app->state<db::Database>();
    if (link && link->is_up()) {
      // The service fills in the account the fix ran for, and answers whether
      // it kept the run (it keeps none for an account that did not join).
      if (auto run_record = db::sqlite::quick_fix_run_new(id, outcome, std::nullopt)) {
        auto sent = commands::settings::read_answer<std::optional<bool>>(
            link->request(protection_service::ops::FleetQuickFix{*run_record}));
        if (!sent)
          quick_fix_log()->warn(
              "The protection service did not take the quick fix for the company's console: {}",
              sent.error());
      }
    } else if (database) {
      // Without the service the app keeps the run itself, for its own account.
      if (auto run_record = db::sqlite::quick_fix_run_new(id, outcome, std::nullopt))
        (void)remember_quick_fix_run(*database, std::move(*run_record), own_account_user());
    }
  }
  return outcome;
}

ipc::Answer run_quick_fix(ipc::Invoke& call) {
  auto action = call.arg<std::string>("action");
  if (!action) return std::unexpected(action.error());
  auto index = fix_index(*action);
  if (!index) return std::unexpected(fmt::format("There is no quick fix called {}.", *action));
  auto outcome = run(call.app, *index, system_fix_work(call.app));
  if (!outcome) return std::unexpected(outcome.error());
  return codec::to_value(*outcome);
}

void register_run_commands(CommandTable& table) {
  // The fixes wait for seconds: blocking work, never on a command worker.
  table.add("run_quick_fix", CommandKind::Blocking, run_quick_fix);
}

}  // namespace app_lib::commands::quick_fixes
