// The company thread of the desktop app: the fleet status read once a minute
// (from the service when linked, else from this app's own settings), its plan
// published to the usage counter, and the working hours' figures gathered and
// handed over once an hour.
#include <chrono>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/managed_state.h"
#include "engine/fleet/status.h"
#include "engine/usage/report_parts.h"
#include "engine/usage/sharing.h"
#include "net/pipe/protection_link.h"
#include "platform/process/session_processes.h"

namespace app_lib::usage_company {

namespace sharing_thread_detail {

auto thread_log() {
  return log::logger("app_lib::usage_company::on_windows");
}

void write_line(bool warn, const std::string& line) {
  if (warn)
    thread_log()->warn("{}", line);
  else
    thread_log()->info("{}", line);
}

// Until when other people used this computer: someone else with processes
// running counts as signed in now; this account unknown counts the same.
std::optional<std::int64_t> others_until_now(std::int64_t now) {
  const auto self = platform::processes::self();
  if (!self || !self->user_sid) return INT64_MAX;
  std::set<std::string> others;
  for (const auto& p : platform::processes::list()) {
    if (!p.user_sid || *p.user_sid == *self->user_sid) continue;
    const std::string& sid = *p.user_sid;
    if (sid.size() > 8 && (sid.starts_with("S-1-5-21-") || sid.starts_with("S-1-12-1-"))) others.insert(sid);
  }
  std::vector<engine::usage::company::ProfileTimes> profiles;
  for (std::size_t i = 0; i < others.size(); ++i) profiles.push_back({now, std::nullopt});
  return engine::usage::company::latest_sign_out(profiles);
}

}  // namespace sharing_thread_detail

void on_windows(std::weak_ptr<ManagedState> app) {
  namespace td = sharing_thread_detail;
  const auto database_of = [&app]() -> std::optional<std::shared_ptr<db::Database>> {
    auto held = app.lock();
    if (!held) return std::nullopt;
    return held->state<db::Database>();
  };
  const auto link_of = [&app]() -> std::shared_ptr<commands::settings::ProtectionLink> {
    auto held = app.lock();
    return held ? held->state<commands::settings::ProtectionLink>() : nullptr;
  };
  std::optional<std::shared_ptr<db::Database>> database;
  while ((database = database_of()) && !*database) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!database) return;
  database->reset();
  std::this_thread::sleep_for(std::chrono::seconds(60));

  // The app's own ledger, the one the counter's internet thread reads too.
  auto ledger = usage_counter::app_ledger(app);
  if (!ledger) return;
  ThreadState state;
  for (;;) {
    database = database_of();
    if (!database) return;
    if (*database) {
      auto& db = **database;
      const auto link = link_of();
      const auto up = [link] { return link && link->is_up(); };
      PassDeps deps;
      deps.link_up = up;
      deps.log = td::write_line;
      deps.fleet_status = [&]() -> std::optional<fleet::FleetStatus> {
        if (!up()) return fleet::company_status(db);
        auto asked =
            commands::settings::ask_data_as<fleet::FleetStatus>(*link, protection_service::ops::FleetStatus{});
        if (!asked) return std::nullopt;
        return std::move(*asked);
      };
      deps.hand_over = [&](const UsageSend& usage) -> std::expected<bool, std::string> {
        return commands::settings::ask_data_as<bool>(
            *link, protection_service::ops::FleetUsage{usage});
      };
      deps.gather = [&](const UsagePlan& plan, std::int64_t now, std::int32_t offset, GatherCache& cache) {
        GatherSources sources;
        sources.ledger = ledger.get();
        sources.others_until = [now] { return td::others_until_now(now); };
        if (up()) {
          sources.battery = [&](std::int64_t from, std::int64_t to) {
            auto asked = commands::settings::ask_data_as<app_lib::usage::BatteryAnswer>(
                *link, protection_service::ops::UsageBattery{from, to});
            return asked ? std::move(*asked) : app_lib::usage::BatteryAnswer{};
          };
        }
        sources.log = td::write_line;
        return gather(db, plan, now, offset, cache, sources);
      };
      const auto now = commands::usage::system_now();
      pass(state, db, deps, now, commands::usage::system_utc_offset(now));
    }
    database.reset();
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
}

}  // namespace app_lib::usage_company
