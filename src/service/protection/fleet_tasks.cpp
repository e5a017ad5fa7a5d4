#include "service/protection/fleet_tasks.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/threat_db.h"
#include "base/shared.h"
#include "engine/cutoff/console_actions.h"
#include "engine/cutoff/engine.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/report_loop.h"
#include "engine/quarantine/quarantine.h"
#include "engine/scanner/overview.h"
#include "engine/security_checks/runner.h"
#include "engine/state.h"
#include "net/api/fleet.h"
#include "net/api/threat.h"
#include "platform/devices/device.h"
#include "platform/service/service_log.h"
#include "service/protection/dispatch.h"
#include "service/protection/host.h"
#include "service/protection/problem_sender.h"
#include "service/protection/requests_uninstall_lock.h"
#include "service/protection/requests_web.h"

namespace app_lib::protection_service::host {

WaitingStep next_waiting_step(WaitingPoll& poll, const WaitingAsked& asked, bool cut_off,
                              std::optional<bool> on_mains) {
  WaitingStep step;
  if (asked.kind == WaitingAsked::Kind::Failed) {
    if (poll.unanswered == 0)
      step.log_line = fmt::format("anything waiting? not answered, asked again each time round: {}", asked.failure);
    ++poll.unanswered;
  } else if (poll.unanswered > 0) {
    step.log_line = fmt::format("anything waiting? answered again, after {} unanswered", poll.unanswered);
    poll.unanswered = 0;
  }
  if (asked.kind == WaitingAsked::Kind::Answer) {
    poll.interval = asked.check_every ? std::clamp(*asked.check_every, kShortestAsk, kLongestAsk) : kFirstAsk;
    step.report_now = asked.waiting;
  } else if (asked.kind == WaitingAsked::Kind::Refused) {
    poll.refused = true;
  }
  std::uint64_t seconds = poll.interval;
  if (cut_off) {
    seconds = kWhileCutOff;
  } else if (poll.refused) {
    seconds = kAfterRefusal;
  } else if (on_mains == false) {
    seconds *= 2;
  }
  step.next = std::chrono::seconds(seconds);
  return step;
}

std::function<bool(std::string_view path)> report_filter(std::span<const UserProfile> profiles,
                                                         std::span<const std::string> joiners) {
  std::vector<PathScope> scopes;
  scopes.reserve(joiners.size());
  for (const auto& sid : joiners) scopes.push_back(PathScope::for_caller(profiles, sid, false));
  return any_scope_allows(std::move(scopes));
}

namespace fleet_tasks_detail {

constexpr std::string_view kMachineSid = "S-1-5-18";

std::chrono::milliseconds paced(const fleet::ReportTimings& timings, std::chrono::seconds wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait) * timings.shortest.count() / 60'000;
}

WaitingAsked asked_of(const api::fleet::WaitingAnswer& answer) {
  using K = api::fleet::WaitingAnswer::Kind;
  switch (answer.kind) {
    case K::Answer:
      return {WaitingAsked::Kind::Answer, answer.waiting.waiting, answer.waiting.check_every, {}};
    case K::Gone:
      return {WaitingAsked::Kind::Gone, false, std::nullopt, {}};
    case K::Refused:
      return {WaitingAsked::Kind::Refused, false, std::nullopt, {}};
    case K::Failed:
      break;
  }
  return {WaitingAsked::Kind::Failed, false, std::nullopt, answer.text};
}

void run_waiting_poll(ProtectionHost& host) {
  const auto timings = fleet::ReportTimings::paced();
  WaitingPoll poll;
  if (!pause_unless_stopping(host, paced(timings, std::chrono::seconds(kFirstAsk)))) return;
  while (!host.stopping.load()) {
    const auto token = fleet::device_token(*host.database);
    if (!token) {
      if (!pause_unless_stopping(host, paced(timings, std::chrono::seconds(kFirstAsk)))) return;
      continue;
    }
    const auto asked = asked_of(api::fleet::waiting(*host.api, *token));
    const bool cut_off = host.cutoff && host.cutoff->is_cut_off();
    const auto step = next_waiting_step(poll, asked, cut_off, platform::device::on_mains_power());
    if (step.log_line) log::logger(kHostTarget)->info("{}", *step.log_line);
    if (step.report_now && host.fleet) host.fleet->raise_report_now();
    if (!pause_unless_stopping(host, paced(timings, step.next))) return;
  }
}

Caller machine_caller() { return Caller{std::string(kMachineSid), 0, true, 0}; }

std::vector<UserProfile> host_profiles(ProtectionHost& host) {
  return host.sessions ? host.sessions->user_profiles() : std::vector<UserProfile>{};
}

// The protection state a report carries (the service's modules, findings and
// counters), the web protection and cut-off summaries, and the filter of
// rows by who joined.
std::optional<fleet::ReportInputs> company_report_state(ProtectionHost& host, DispatchParts& parts, WebHost* web) {
  if (!host.database || !host.app_state) return std::nullopt;
  fleet::ReportInputs inputs;
  inputs.db = host.database.get();
  inputs.state = host.fleet;
  if (auto stats = host.app_state->stats->with([](state::AppStats& s) { return s; })) inputs.stats = *stats;
  const auto profiles = host_profiles(host);
  const auto everything = PathScope::for_caller(profiles, kMachineSid, true);
  if (parts.status) {
    const Status status = parts.status(machine_caller(), everything);
    engine::scanner::ModuleFacts facts;
    for (const auto& m : status.modules) facts.primary.push_back({m.id, m.enabled, m.running});
    if (auto protection = host.app_state->protection->with([](state::Protection& p) { return p; }))
      inputs.protection = engine::scanner::build_overview(*protection, facts, status.findings, false);
  }
  inputs.check_folders = {vulnerability::temp_folder()};
  if (web) inputs.web_protection = web->report_summary();
  if (host.cutoff) inputs.network_cutoff = host.cutoff->console_report(true);
  const auto joiners = fleet::joined_by(*host.database);
  inputs.admits = [filter = report_filter(profiles, joiners)](const db::ThreatLogEntry& row) {
    return filter(row.path);
  };
  inputs.app_open = host.sessions && !host.sessions->app_sessions().empty();
  return inputs;
}

fleet_actions::ActionContext service_action_context(const std::shared_ptr<ProtectionHost>& host,
                                                    const std::shared_ptr<DispatchParts>& parts) {
  fleet_actions::ActionContext context;
  context.db = host->database.get();
  context.state = host->fleet;
  context.scan_state = host->app_state->scan;
  const std::weak_ptr<ProtectionHost> weak = host;
  context.begin_scan = [weak, parts](std::string_view kind,
                                     const std::optional<std::vector<std::filesystem::path>>& folders)
      -> std::expected<void, std::string> {
    auto held = weak.lock();
    if (!held) return std::unexpected(std::string("the service is stopping"));
    std::optional<std::vector<std::string>> texts;
    if (folders) {
      texts.emplace();
      for (const auto& f : *folders) texts->push_back(f.string());
    }
    const auto everything = PathScope::for_caller(host_profiles(*held), kMachineSid, true);
    return start_scan(*parts, std::string(kind), std::move(texts), machine_caller(), everything);
  };
  if (host->sessions) {
    std::vector<std::filesystem::path> folders;
    for (const auto& f : with_system_places(host->sessions->quick_scan_folders())) folders.emplace_back(f);
    context.quick_scan_folders = std::move(folders);
  }
  context.scan_owner = host->scan_owner;
  context.quarantine_reported = [weak](std::string_view id) -> std::expected<std::string, std::string> {
    auto held = weak.lock();
    if (!held || !held->vault) return std::unexpected(std::string("the service's quarantine is not open"));
    auto item = commands::quarantine::quarantine_reported(id, *held->app_state->scan, *held->app_state->stats,
                                                          *held->database, *held->vault);
    if (!item) return std::unexpected(item.error());
    return std::string("quarantined");
  };
  context.locate_slot = host->locate_slot;
  if (auto sessions = host->sessions) {
    fleet::locate::SessionsLocator locator;
    locator.signed_in = [sessions] {
      std::vector<std::pair<std::uint32_t, std::string>> out;
      for (const auto& s : sessions->signed_in_sessions()) out.emplace_back(s.id, s.sid);
      return out;
    };
    locator.app_sessions = [sessions] { return sessions->app_sessions(); };
    locator.open_app = [sessions](std::uint32_t session) { return sessions->open_app_in_session(session); };
    context.locator = std::move(locator);
  }
  context.cutoff = host->cutoff;
  return context;
}

fleet::ReportHooks service_report_hooks(const std::shared_ptr<ProtectionHost>& shared,
                                        const std::shared_ptr<DispatchParts>& parts,
                                        const std::shared_ptr<WebHost>& web) {
  const std::weak_ptr<ProtectionHost> weak = shared;
  fleet::ReportHooks hooks;
  hooks.inputs = [weak, parts, web]() -> std::optional<fleet::ReportInputs> {
    auto host = weak.lock();
    if (!host) return std::nullopt;
    return company_report_state(*host, *parts, web.get());
  };
  hooks.before_pass = [weak](fleet::ReportInputs& inputs) {
    auto host = weak.lock();
    if (!host || !host->api || !host->app_state || !host->app_state->threat_facts) return;
    if (auto facts = api::threat::health(*host->api)) {
      (void)host->app_state->threat_facts->with([&](state::ThreatFacts& stored) {
        stored.signature_count = facts->signatures;
        stored.count_text = text::grouped_digits(facts->signatures);
        if (facts->last_success_at) stored.last_update = *facts->last_success_at;
      });
    }
    auto kept = host->app_state->threat_facts->with([](state::ThreatFacts& f) { return f.count_text; });
    if (kept && !kept->empty()) inputs.definitions = *kept;
  };
  hooks.after_ack = [web, lock_folder = shared->data_folder](const fleet::ReportAck& ack) {
    // The company's uninstall password, then its web protection decision.
    uninstall_lock::apply_acknowledged_lock(lock_folder, ack.uninstall_lock,
                                            [](const std::string& line) { update_service::log_line(line); });
    if (web) web->apply_company_decision(ack.web_protection);
  };
  hooks.after_pass = [weak](const network_cutoff::ReportPass& pass) {
    auto host = weak.lock();
    if (!host || !host->cutoff) return;
    if (pass.enrolment_cleared && host->cutoff->is_cut_off())
      update_service::log_line(std::string(network_cutoff::kCompanyGone));
    auto released = network_cutoff::after_report_pass(*host->cutoff, pass, DateTime::now());
    if (released && !*released) update_service::log_line("network cut-off: " + released->error());
  };
  hooks.action_context = [weak, parts]() -> std::optional<fleet_actions::ActionContext> {
    auto host = weak.lock();
    if (!host || !host->database || !host->app_state) return std::nullopt;
    return service_action_context(host, parts);
  };
  hooks.log_line = [](std::string_view line) { update_service::log_line(std::string(line)); };
  return hooks;
}

}  // namespace fleet_tasks_detail

void start_fleet_tasks(ProtectionHost& host, const std::shared_ptr<DispatchParts>& parts,
                       const std::shared_ptr<WebHost>& web) {
  if (!host.database || !host.api) return;
  if (!host.fleet) host.fleet = std::make_shared<fleet::FleetReportState>();
  auto shared = host.shared_from_this();
  auto hooks = fleet_tasks_detail::service_report_hooks(shared, parts, web);
  (void)requests_web_detail::start_host_thread(
      host, "fleet-report", [shared, hooks](const std::function<bool()>&) {
        fleet::run_report_loop(shared->fleet, *shared->database, *shared->api, hooks, shared->stopping);
      });
  // The problems the service recorded go out signed with the device token.
  start_problem_sender(shared);
  (void)requests_web_detail::start_host_thread(host, "fleet-waiting", [shared](const std::function<bool()>&) {
    fleet_tasks_detail::run_waiting_poll(*shared);
  });
  // A monitor alert recorded in the database has the report go out soon.
  (void)requests_web_detail::start_host_thread(host, "fleet-alerts", [shared](const std::function<bool()>& keep_going) {
    while (keep_going()) {
      if (shared->database->alert_signal().wait_for(std::chrono::seconds(1))) shared->fleet->raise_new_alert();
    }
  });
}

}  // namespace app_lib::protection_service::host
