#include "service/protection/host_dispatch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <memory>
#include <string_view>

#include "base/log.h"
#include "engine/cutoff/engine.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/joining.h"
#include "engine/fleet/report_state.h"
#include "engine/fleet/sections.h"
#include "engine/fleet/status.h"
#include "engine/guards/guard_state.h"
#include "engine/state.h"
#include "service/protection/act_as_user.h"
#include "service/protection/data_move.h"
#include "service/protection/dispatch.h"
#include "service/protection/fleet_tasks.h"
#include "service/protection/guards_service.h"
#include "service/protection/modules.h"
#include "service/protection/requests_backup.h"
#include "service/protection/requests_cutoff.h"
#include "service/protection/requests_device.h"
#include "service/protection/requests_firewall.h"
#include "service/protection/requests_fleet.h"
#include "service/protection/requests_software.h"
#include "service/protection/requests_uninstall_lock.h"
#include "service/protection/requests_watching.h"
#include "service/protection/requests_web.h"

namespace app_lib::protection_service::host {

namespace {

// The requests by which an app moves its data into the service.
constexpr std::array<std::string_view, 11> kDataMoveOps = {
    "import_status", "import_quarantine", "import_threats", "mark_reviewed",
    "record_alert",  "import_scans",      "import_schedule", "import_fleet",
    "import_stats",  "import_done",       "import_exclusions"};

// The fleet requests over the service's own fleet client.
std::shared_ptr<FleetRequests> fleet_requests_of(ProtectionHost& host, const std::shared_ptr<WebHost>& web) {
  auto fleet = std::make_shared<FleetRequests>();
  fleet->database = host.database;
  const std::shared_ptr<db::Database> database = host.database;
  if (!database) return fleet;
  fleet->base_status = [database](const std::string& sid) { return fleet::status_from_settings(*database, sid); };
  fleet->web_on = [web] { return web && web->web_mode() == web_protection::Mode::On; };
  const std::weak_ptr<ProtectionHost> weak = host.weak_from_this();
  fleet->enroll = [database, weak](const std::string& key) -> std::expected<void, std::string> {
    auto held = weak.lock();
    if (!held || !held->api) return std::unexpected(std::string("the service's connection is not ready"));
    auto joined = fleet::enroll(*database, *held->api, key);
    if (!joined) return std::unexpected(joined.error());
    return {};
  };
  fleet->leave = [database, weak] {
    auto held = weak.lock();
    if (held && held->api) (void)fleet::leave(*database, *held->api);
  };
  fleet->cut_off = [weak] {
    auto held = weak.lock();
    return held && held->cutoff && held->cutoff->is_cut_off();
  };
  fleet->enrolled = [database] { return fleet::device_token(*database).has_value(); };
  fleet->wake_report = [state = host.fleet] {
    if (state) state->raise_report_now();
  };
  if (const std::shared_ptr<UserSessions> sessions = host.sessions)
    fleet->account_name = [sessions](const std::string& sid) { return sessions->account_name(sid); };
  return fleet;
}

}  // namespace

std::string not_served_text(const Request& request) {
  return fmt::format("the protection service does not answer {} yet", request_op_name(request));
}

std::shared_ptr<DispatchParts> dispatch_parts_of(ProtectionHost& host) {
  auto parts = std::make_shared<DispatchParts>();
  parts->database = host.database;
  if (host.app_state) parts->state = host.app_state;
  parts->vault = host.vault;
  parts->rules = host.rules;
  parts->cache = host.file_cache;
  parts->model = host.model;
  parts->api = host.api;
  parts->scan_owner = host.scan_owner;
  // The drives trusted before the service last stopped stay trusted.
  if (host.database) (void)commands::guards::load_usb_trusted_drives(parts->usb, *host.database);

  const std::shared_ptr<UserSessions> sessions = host.sessions;
  if (sessions) {
    parts->profiles = [sessions] { return sessions->user_profiles(); };
    parts->session_scan_folders = [sessions](std::uint32_t session, bool administrator) {
      return with_system_places(
          session_quick_folders(*sessions, session, administrator ? TempPlaces::LeftOut : TempPlaces::PersonsOwn));
    };
  }

  // Files go back as whose they were (or, where that was never read, with
  // the asking person's own rights), never with root's powers over files.
  auto acting = std::make_shared<const ActAsUser>();
  parts->restore_writer = [acting](std::uint32_t session, const std::string& account,
                                   const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   const platform::user_access::FileOrigin& origin) {
    return acting->restore_user_file(session, account, path.string(), bytes, origin);
  };

  // A change makes the host's status findings stale and its reader read them again.
  const std::weak_ptr<ProtectionHost> weak = host.weak_from_this();
  parts->after_change = [weak] {
    if (auto held = weak.lock()) held->findings.mark_changed(held->findings_wake);
  };

  auto place = std::make_shared<ImportPlace>();
  place->database = host.database.get();
  place->vault = host.vault.get();
  place->acting = acting.get();
  place->stats = parts->state && parts->state->stats ? parts->state->stats.get() : nullptr;
  // An enrolment the app made alone is the service's to hold from now on.
  if (std::shared_ptr<db::Database> database = host.database) {
    place->take_over_enrollment = [database](const fleet::FleetHandOver& handed) {
      return fleet::take_over_app_enrollment(*database, handed);
    };
    place->queue_reviewed = [database](std::string_view id) { fleet::queue_reviewed_finding(*database, id); };
  }
  if (!host.fleet) host.fleet = std::make_shared<fleet::FleetReportState>();
  place->wake_fleet = [state = host.fleet] { state->raise_report_now(); };
  for (const std::string_view op : kDataMoveOps) {
    parts->more_handlers[std::string(op)] = [place, acting](const Request& request, const Caller& caller,
                                                            const PathScope& scope) -> Handled {
      if (place->database == nullptr || place->stats == nullptr)
        return std::unexpected(std::string("the service's database is not open"));
      auto answered = handle_data_move(*place, request, caller, scope);
      if (!answered) return std::unexpected(not_served_text(request));
      return std::move(*answered);
    };
  }

  // Device health, battery use, the memory test, the drives' check flag and
  // the app's hand-overs.
  auto device = std::make_shared<DeviceRequests>();
  device->database = host.database;
  device->usage_folder = host.data_folder / "usage";
  if (host.database) device->ledger = start_socket_ledger(device->usage_folder);
  if (!host.locate_slot) host.locate_slot = device->locate_slot;
  device->locate_slot = host.locate_slot;
  // The company report and the device_health request read one health cache;
  // a fresh reading asked for goes to the console at once.
  device->health = host.fleet->health;
  device->wake_report = [state = host.fleet] { state->raise_report_now(); };
  add_device_handlers(*parts, device);
  // The uninstall password lock kept in the service's data folder.
  const std::shared_ptr<uninstall_lock::UninstallLockParts> lock = uninstall_lock::parts_of(host);
  uninstall_lock::add_uninstall_lock_handlers(*parts, lock);
  // The service's own monitors follow their switches: the file watcher, then
  // the USB guard and the process monitor, whose switches and running flags
  // are chained onto the watcher's.
  add_module_handlers(*parts, host);
  if (host.database) {
    auto guards = commands::guards::make_service_guards(*parts);
    guards->start_switched_on(*parts);
    host.stop_monitors = [before = std::move(host.stop_monitors), guards] {
      if (before) before();
      guards->stop_all();
    };
    parts->switch_module = [guards, earlier = parts->switch_module](const std::string& id, bool enabled) {
      if (auto guard = guards->module(id)) {
        if (!enabled) {
          guard->stop();
        } else if (auto started = guard->start(); !started) {
          log::logger("app_lib::protection_service::host")->warn("{} did not start: {}", id, started.error());
        }
      }
      if (earlier) earlier(id, enabled);
    };
    if (auto earlier = parts->status) {
      parts->status = [guards, earlier](const Caller& caller, const PathScope& scope) {
        Status status = earlier(caller, scope);
        for (auto& m : status.modules)
          if (auto guard = guards->module(m.id)) m.running = guard->running();
        return status;
      };
    }
  }
  // The network cut-off's status, release code and trial.
  add_cutoff_handlers(*parts, host);
  // The local DNS filter and its control.
  const std::shared_ptr<WebHost> web = add_web_protection_handlers(*parts, host);
  // Software updates for everyone and their job.
  add_software_handlers(*parts, host);
  // Watching removals and their undo, and the watching reading kept for the company.
  add_watching_handlers(*parts, host);
  // The people's versioned file backups in the service's backup vault.
  add_backup_handlers(*parts, host);
  // The firewall's changes, made as root once approved.
  add_firewall_handlers(*parts);
  // The company enrolment and what the people hand over for its reports; the
  // report task and the waiting poll.
  const std::shared_ptr<FleetRequests> fleet = fleet_requests_of(host, web);
  add_fleet_handlers(*parts, fleet);
  start_fleet_tasks(host, parts, web);

  // The hooks of the families wired here, for the look at what is left
  // unserved; the memory test and the drives' check flag are the system's
  // own readings when empty.
  parts->family_hooks = {
      {"data_move.database", place->database != nullptr},
      {"data_move.vault", place->vault != nullptr},
      {"data_move.stats", place->stats != nullptr},
      {"data_move.take_over_enrollment", static_cast<bool>(place->take_over_enrollment)},
      {"data_move.queue_reviewed", static_cast<bool>(place->queue_reviewed)},
      {"data_move.wake_fleet", static_cast<bool>(place->wake_fleet)},
      {"device.database", device->database != nullptr},
      {"device.health", device->health != nullptr},
      {"device.battery", device->battery != nullptr},
      {"device.memory_test", static_cast<bool>(device->memory_test), true},
      {"device.needs_check", static_cast<bool>(device->needs_check), true},
      {"device.wake_report", static_cast<bool>(device->wake_report)},
      {"device.ledger", device->ledger != nullptr},
      {"device.locate_slot", device->locate_slot != nullptr},
      {"uninstall_lock.enrolled", static_cast<bool>(lock->enrolled)},
      {"uninstall_lock.profile", static_cast<bool>(lock->profile)},
      {"fleet.database", fleet->database != nullptr},
      {"fleet.base_status", static_cast<bool>(fleet->base_status)},
      {"fleet.web_on", static_cast<bool>(fleet->web_on)},
      {"fleet.enroll", static_cast<bool>(fleet->enroll)},
      {"fleet.leave", static_cast<bool>(fleet->leave)},
      {"fleet.cut_off", static_cast<bool>(fleet->cut_off)},
      {"fleet.enrolled", static_cast<bool>(fleet->enrolled)},
      {"fleet.wake_report", static_cast<bool>(fleet->wake_report)},
      {"fleet.account_name", static_cast<bool>(fleet->account_name)},
  };
  return parts;
}

Dispatcher make_dispatcher(ProtectionHost& host) {
  const std::shared_ptr<DispatchParts> parts = dispatch_parts_of(host);
  // A request kind or a hook the start left out shows in the service's log.
  const Unserved left = unserved_of(*parts);
  const auto logger = log::logger(kHostTarget);
  if (!left.ops.empty())
    logger->warn("The protection service answers no {} requests", fmt::join(left.ops, ", "));
  if (!left.hooks.empty())
    logger->warn("The protection service's requests find these parts not wired in: {}", fmt::join(left.hooks, ", "));
  if (left.ops.empty() && left.hooks.empty())
    logger->info("The protection service answers all {} kinds of request with every part wired in", kOpCount);
  // The host stays alive while its dispatcher is held.
  return [held = host.shared_from_this(), dispatch = make_request_dispatcher(parts)](
             const Request& request, const Caller& caller) { return dispatch(request, caller); };
}

}  // namespace app_lib::protection_service::host
