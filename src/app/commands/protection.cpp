/*
 * Reports and switches the protection modules, which may run in a separate service or in the app.
 * Commands gather the shared state and a set of callbacks into a ProtectionContext, and the
 * functions below work from that. Running state comes from the service while its link is up, then
 * from the app's monitors, then from the flags of the guards. A toggle tells the service first,
 * then changes the monitor, the saved setting and the switch under the protection lock, and
 * answers with the new overview.
 */
#include "app/commands/protection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/app.h"
#include "app/commands/guards.h"
#include "app/commands/ransomware_folders.h"
#include "app/commands/settings.h"
#include "app/service_watch.h"
#include "base/log.h"
#include "base/shared.h"
#include "engine/device_health/areas.h"
#include "engine/realtime/watcher.h"
#include "net/pipe/link.h"
#include "store/db/database.h"
#include "store/db/findings.h"
#include "store/db/settings.h"

namespace app_lib::commands::protection {
namespace {

std::shared_ptr<spdlog::logger> protection_log() {
  return log::logger(kTarget);
}

// The ids set_running accepts. Any other id gets an error there, even when its switch is being
// turned off.
constexpr std::array<std::string_view, 5> kModuleIds = {"realtime", "ransomware", "usb-guard", "webcam",
                                                        "process"};

// Reads the running flag of a guard kept behind its own lock. A guard that is not registered, or
// an access that yields no value, counts as not running.
template <class Shared>
bool slot_flag(const std::shared_ptr<Shared>& shared) {
  if (!shared) return false;
  auto on = shared->with([](auto& monitor) { return monitor.running->load(); });
  return on && *on;
}

constexpr std::string_view kRealtimeHow =
    "Checks each file as it is created or changed in these folders, and asks Corvantis's threat database about "
    "programs and scripts. A known threat is moved to quarantine; anything else suspicious is reported for you "
    "to decide.";
constexpr std::string_view kRansomwareHow =
    "Warns when many different files in one of these folders change or are renamed within 10 seconds and then "
    "look encrypted, or when files are given an extension ransomware is known for. It alerts; it does not block.";
constexpr std::string_view kUsbHow =
    "Scans each new USB drive up to 6 folders deep and quarantines known threats. On a USB hard disk, only the "
    "kinds of file that can run are read.";
// The braces are filled in by module_coverage with the size of the allowed list. The text is
// formatted at run time, so a second placeholder would compile and then throw when the page asks
// for coverage.
constexpr std::string_view kWebcamHow =
    "Looks every 5 seconds at which programs have your camera or microphone open, and records programs that "
    "are not on the allowed list ({} allowed). An allowed program must be the unchanged file its system "
    "package installed, or it is recorded too. It alerts; it does not block.";
constexpr std::string_view kProcessHow =
    "Checks the running programs every 10 seconds (every 60 in Gaming Mode) for these attack tools, and records "
    "each one once while it runs.";

// The service's alert counts: {id: [count, latest or null]}; none when the
// answer does not read.
std::optional<AlertMap> read_alert_answer(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  AlertMap out;
  for (const auto& [id, value] : answer.items()) {
    // One malformed row rejects the whole answer, so the caller keeps its own counts and never
    // mixes in half of the service's. {"process": [3, null]} gives a count of 3 with no latest
    // alert; {"process": [3]} gives nothing.
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer()) return std::nullopt;
    db::sqlite::DetectionCount count;
    count.count = value[0].get<std::int64_t>();
    if (value[1].is_string()) count.latest = value[1].get<std::string>();
    out[id] = count;
  }
  return out;
}

ipc::Answer overview_answer(const std::expected<engine::scanner::Overview, std::string>& overview) {
  if (!overview) return std::unexpected(overview.error());
  return codec::to_value(*overview);
}

}  // namespace

// Ignores null, and a monitor with an id already present replaces the earlier one. Reading the id
// in the same statement as the move is fine: the pointer is emptied only inside the assignment,
// after the key has been worked out.
void MonitorSet::add(std::shared_ptr<ModuleMonitor> monitor) {
  if (!monitor) return;
  std::lock_guard lock(mutex_);
  monitors_[monitor->id()] = std::move(monitor);
}

// Hands out a shared pointer, so the monitor stays alive for the caller even if it is replaced
// meanwhile. The set's mutex is free again on return and is not held while a monitor starts or
// stops.
std::shared_ptr<ModuleMonitor> MonitorSet::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = monitors_.find(id);
  return it == monitors_.end() ? nullptr : it->second;
}

// Creates the set on first use, so whoever asks first, the code that adds monitors or a command,
// the others get the same one.
std::shared_ptr<MonitorSet> monitor_set(App& app) {
  return app.state_or_manage<MonitorSet>([] { return std::make_shared<MonitorSet>(); });
}

bool is_module_id(std::string_view id) {
  return std::find(kModuleIds.begin(), kModuleIds.end(), id) != kModuleIds.end();
}

// Only the app state and the database are required; without either there is no context. The rest
// may be absent, and the functions that use it test for that. The callbacks hold weak pointers, so
// they do not keep the app or the link alive and give empty, zero or false answers once it is
// gone.
std::optional<ProtectionContext> build_state(App& app) {
  ProtectionContext c;
  c.state = app.state<state::AppState>();
  c.database = app.state<db::Database>();
  if (!c.state || !c.database) return std::nullopt;
  c.monitors = monitor_set(app);
  c.link = app.state<settings::ProtectionLink>();
  std::weak_ptr<App> weak = app.weak_from_this();
  // The concrete link is looked up separately from the ProtectionLink above, because the cached
  // values and the refusal are read from this type. If it is not registered, the four callbacks
  // stay empty.
  auto concrete = app.state<protection_service::link::Link>();
  if (concrete) {
    std::weak_ptr<protection_service::link::Link> link = concrete;
    c.link_findings = [link]() -> std::optional<db::FindingSummary> {
      auto held = link.lock();
      // A cached summary counts only while the link is up. Otherwise the callback gives nothing
      // and status_findings reads the app's database.
      return held && held->is_up() ? held->cached_status() : std::nullopt;
    };
    c.link_folders = [link]() -> std::optional<std::vector<std::string>> {
      auto held = link.lock();
      return held && held->is_up() ? held->cached_folders() : std::nullopt;
    };
    c.refresh_link = [link] {
      if (auto held = link.lock()) protection_service::link::refresh_status(*held);
    };
    c.link_refusal = [link]() -> std::optional<std::string> {
      auto held = link.lock();
      // Unlike the cached values, the refusal is passed on without asking whether the link is up,
      // so it can still be shown when there is no connection.
      return held ? held->refusal() : std::nullopt;
    };
  }
  // The last resort of is_running, for modules with no entry in the monitor set. "realtime" has no
  // guard here, so without a monitor or the service it reads as stopped.
  c.slot_running = [weak](std::string_view id) {
    auto app = weak.lock();
    if (!app) return false;
    if (id == "usb-guard") return slot_flag(app->state<guards::SharedUsbGuard>());
    if (id == "webcam") return slot_flag(app->state<guards::SharedWebcamGuard>());
    if (id == "process") return slot_flag(app->state<guards::SharedProcessMonitor>());
    if (id == "ransomware") return slot_flag(app->state<ransomware_folders::SharedRansomwareShield>());
    return false;
  };
  c.camera_count = [] { return engine::device_health::camera_count_cached(); };
  c.microphone_count = [] { return engine::device_health::microphone_count_cached(); };
  c.shield_folders = [weak]() -> std::vector<std::string> {
    auto app = weak.lock();
    auto shield = app ? app->state<ransomware_folders::SharedRansomwareShield>() : nullptr;
    if (!shield) return {};
    auto texts = shield->with([](ransomware_folders::RansomwareShield& s) { return ransomware_folders::folder_texts(s); });
    return texts ? *texts : std::vector<std::string>{};
  };
  c.allowed_camera_apps = [weak]() -> std::size_t {
    auto app = weak.lock();
    auto guard = app ? app->state<guards::SharedWebcamGuard>() : nullptr;
    if (!guard) return 0;
    auto count = guard->with([](guards::WebcamGuard& g) -> std::size_t {
      auto list = guards::webcam_allow_list(g);
      return list ? list->size() : 0;
    });
    // Zero covers a missing guard, a failed access and an allowed list that could not be had, as
    // well as an empty list.
    return count ? *count : 0;
  };
  return c;
}

bool link_up(const ProtectionContext& context) {
  return context.link && context.link->is_up();
}

// No value means the app must answer for the module itself: the service does not run this id, the
// link is down, or the link has no state for it.
std::optional<protection_service::ModuleRun> service_run(const ProtectionContext& context, std::string_view id) {
  if (!run_by_service(id) || !link_up(context)) return std::nullopt;
  return context.link->module_run(id);
}

// The first source that knows the module decides. A monitor that is found but stopped gives false,
// and the guard's flag is then not asked.
bool is_running(const ProtectionContext& context, std::string_view id) {
  if (auto run = service_run(context, id)) return run->running;
  if (context.monitors) {
    if (auto monitor = context.monitors->find(id)) return monitor->running();
  }
  return context.slot_running ? context.slot_running(id) : false;
}

std::vector<ModuleInfo> module_infos(const std::vector<state::ModuleEntry>& modules,
                                     const ProtectionContext& context) {
  std::vector<engine::scanner::ModuleSwitch> switches;
  switches.reserve(modules.size());
  bool webcam_watching = false;
  for (const auto& m : modules) {
    const bool running = is_running(context, m.id);
    const auto run = service_run(context, m.id);
    // The service's switch wins over the app's while it reports the module. If the app holds off
    // and the service reports on and running, the row shows on and running.
    const bool enabled = run ? run->enabled : m.enabled;
    switches.push_back({m.id, m.label, enabled, running});
    if (m.id == "webcam" && enabled && running) webcam_watching = true;
  }
  // The devices are counted only for a note that can be shown, both kinds
  // at once so that their counts are known together.
  std::optional<std::uint32_t> cameras, microphones;
  if (webcam_watching && context.camera_count) cameras = context.camera_count();
  if (webcam_watching && context.microphone_count) microphones = context.microphone_count();
  return engine::scanner::module_rows(switches, cameras, microphones);
}

// Takes no lock itself: callers pass the Protection they already hold locked, so the switches
// cannot change while the overview is built from them.
engine::scanner::Overview overall_word(const state::Protection& protection, const ProtectionContext& context,
                                       const db::FindingSummary& findings) {
  auto overview = engine::scanner::overview_from_modules(module_infos(protection.modules, context), protection,
                                                         findings, is_running(context, "realtime"), !link_up(context));
  if (context.link_refusal) overview.service_refused = context.link_refusal();
  return overview;
}

// A missing database or a failed read gives an empty summary, so the status can still be answered.
// The log line is what tells a failed read from having no findings.
db::FindingSummary read_status(db::Database* database) {
  if (!database) return {};
  auto counts = db::sqlite::finding_counts(*database);
  if (!counts) {
    protection_log()->warn("Could not read the findings: {}", counts.error().display());
    return {};
  }
  return *counts;
}

db::FindingSummary status_findings(const ProtectionContext& context) {
  if (context.link_findings) {
    if (auto cached = context.link_findings()) return *cached;
  }
  return read_status(context.database.get());
}

std::optional<engine::scanner::Overview> status_from_app(App& app) {
  // Until the set-up ended the monitors are not all in place: a status built
  // now would read every module as stopped.
  if (app.setup_gate().starting()) return std::nullopt;
  auto context = build_state(app);
  if (!context) return std::nullopt;
  // The findings are fetched before the protection lock is taken, so a database read does not hold
  // up others who need the switches.
  const auto findings = status_findings(*context);
  auto overview = context->state->protection->with(
      [&](state::Protection& p) { return overall_word(p, *context, findings); });
  if (!overview) return std::nullopt;
  return *overview;
}

// Starts or stops the app's own monitor for a module; the saved switch is left to the caller.
// Repeating a call is harmless for a start, since a monitor that already runs is left alone.
std::expected<void, std::string> set_running(const ProtectionContext& context, std::string_view id, bool run) {
  // A module the service runs must not run in the app as well. Asked to start such a module while
  // the link is up, this stops the app's monitor instead and reports success.
  if (run && link_up(context) && run_by_service(id)) run = false;
  if (!is_module_id(id)) return std::unexpected(fmt::format("No monitor backs module {}", id));
  auto monitor = context.monitors ? context.monitors->find(id) : nullptr;
  // A module whose monitor is not part of this build changes only its switch.
  if (!monitor) return {};
  if (!run) {
    monitor->stop();
    return {};
  }
  if (monitor->running()) return {};
  auto started = monitor->start();
  if (started) return {};
  // Only these two modules hand a failed start back to the caller, which makes toggle_module give
  // up before saving. For the others the failure is logged and counts as success, so their switch
  // is still saved.
  if (id == "realtime") return std::unexpected(state::realtime_start_failed(started.error()));
  if (id == "ransomware") return std::unexpected(state::ransomware_start_failed(started.error()));
  protection_log()->warn("Module {} did not start: {}", id, started.error());
  return {};
}

void apply_switches(const ProtectionContext& context) {
  // Copies the list out, so the protection lock is not held while the monitors start. One module's
  // failure is logged and the loop goes on with the next.
  auto modules = context.state->protection->with([](state::Protection& p) { return p.modules; });
  if (!modules) return;
  for (const auto& m : *modules) {
    if (auto set = set_running(context, m.id, m.enabled); !set)
      protection_log()->warn("Module {}: {}", m.id, set.error());
  }
}

// Answers false when the app state or the database is not in place yet, in which case no monitor
// was touched. True does not mean that each module started.
bool apply_switches(App& app) {
  auto context = build_state(app);
  if (!context) return false;
  apply_switches(*context);
  return true;
}

std::expected<void, std::string> tell_service(const ProtectionContext& context, std::string_view id,
                                              bool enabled) {
  // With the link down, or for a module the app runs, there is nobody to tell and that counts as
  // success.
  if (!link_up(context) || !run_by_service(id)) return {};
  return protection_service::link::send_module_switch(*context.link, std::string(id), enabled);
}

// Writes one setting per module, for example module.webcam.enabled = "false". A failed write is
// only logged, so the switch still takes effect in the running app.
void save_switch(db::Database* database, std::string_view id, bool enabled) {
  if (!database) return;
  if (auto written = db::sqlite::set_setting(*database, fmt::format("module.{}.enabled", id),
                                             enabled ? "true" : "false");
      !written)
    protection_log()->warn("Could not save module {} = {}: {}", id, enabled, written.error().display());
}

// The order matters. The service is told first, so its refusal leaves the app's switch, setting
// and monitor as they were. The monitor comes next, so a failed start that is reported leaves the
// setting and the switch unchanged.
std::expected<engine::scanner::Overview, std::string> toggle_module(const ProtectionContext& context,
                                                                   std::string_view id, bool enabled,
                                                                   bool realtime_only) {
  if (auto told = tell_service(context, id, enabled); !told) return std::unexpected(told.error());
  const auto findings = status_findings(context);
  // The lock is held to the end, so two toggles cannot interleave and the returned overview
  // matches the switch just set.
  auto held = context.state->protection->lock();
  if (!held) return std::unexpected(held.error());
  state::Protection& p = **held;
  auto* module = p.find(id);
  // The real-time command also works when the list has no "realtime" row, since p.realtime below
  // holds that state as well.
  if (!module && !realtime_only) return std::unexpected(fmt::format("Unknown protection module: {}", id));
  if (auto set = set_running(context, id, enabled); !set) return std::unexpected(set.error());
  save_switch(context.database.get(), id, enabled);
  if (module) module->enabled = enabled;
  // Real-time protection is kept in two places, the module's row and this flag. Both toggle
  // commands come through here, which keeps them in step.
  if (id == "realtime") p.realtime = enabled;
  if (realtime_only)
    protection_log()->info("Real-time protection set to {}", enabled);
  else
    protection_log()->info("Module {} set to {}", id, enabled);
  return overall_word(p, context, findings);
}

Watcher coverage_lookup(const AlertMap& alerts, std::string id, std::vector<std::string> watches, std::string how) {
  Watcher w{std::move(id), std::move(watches), std::move(how), 0, std::nullopt};
  // Looks up w.id because the parameter id has been moved from. A module without an entry keeps 0
  // alerts and no latest one.
  if (auto it = alerts.find(w.id); it != alerts.end()) {
    // The clamp makes the narrowing to 32 bits harmless: -1 becomes 0 and 5000000000 becomes
    // 4294967295, where a bare cast would wrap around.
    w.alerts = static_cast<std::uint32_t>(std::clamp<std::int64_t>(it->second.count, 0, UINT32_MAX));
    w.last_alert = it->second.latest;
  }
  return w;
}

std::vector<Watcher> module_coverage(const ProtectionContext& context) {
  AlertMap alerts;
  if (context.database) {
    // If the counts cannot be read, the map stays empty and the modules show 0 alerts unless the
    // service supplies some.
    if (auto counts = db::sqlite::detection_counts(*context.database)) alerts = *counts;
  }
  if (link_up(context)) {
    auto answer = context.link->request(protection_service::Request(protection_service::ops::ModuleAlerts{}));
    if (answer) {
      if (auto service = read_alert_answer(*answer)) {
        // The app's counts for these three are dropped before the service's go in, so an id the
        // service leaves out shows 0 and not an older count. With 4 alerts for usb-guard here and
        // a service answer of {"realtime": [2, null]}, usb-guard shows 0, realtime 2, and webcam
        // keeps the app's count.
        for (auto id : {"realtime", "usb-guard", "process"}) alerts.erase(id);
        for (auto& [id, count] : *service) alerts[id] = count;
      }
    }
  }
  std::vector<std::string> realtime_folders;
  // An empty cached list is still an answer and is shown as no folders. Only when there is no
  // list, or the link is down, is the app's own monitor asked.
  if (auto folders = context.link_folders ? context.link_folders() : std::nullopt; folders && link_up(context)) {
    realtime_folders = *folders;
  } else if (auto monitor = context.monitors ? context.monitors->find("realtime") : nullptr) {
    // Only what the app's watcher watches now: none while it does not run,
    // and a folder that is not there yet only once it is watched.
    for (const auto& f : monitor->watched()) realtime_folders.push_back(text::from_path(f));
  }
  const std::size_t allowed = context.allowed_camera_apps ? context.allowed_camera_apps() : 0;
  std::vector<Watcher> out;
  // The rows come in a fixed order and are built for all five modules, whether or not they are
  // switched on.
  out.push_back(coverage_lookup(alerts, "realtime", std::move(realtime_folders), std::string(kRealtimeHow)));
  out.push_back(coverage_lookup(alerts, "ransomware", context.shield_folders ? context.shield_folders() : std::vector<std::string>{},
                                std::string(kRansomwareHow)));
  out.push_back(coverage_lookup(alerts, "usb-guard", {"USB sticks and USB hard disks, when they are plugged in"},
                                std::string(kUsbHow)));
  out.push_back(coverage_lookup(alerts, "webcam", {"Camera", "Microphone"}, fmt::format(fmt::runtime(kWebcamHow), allowed)));
  out.push_back(coverage_lookup(alerts, "process",
                                {"mimikatz.exe", "lazagne.exe", "psexec.exe", "psexec64.exe", "paexec.exe",
                                 "procdump.exe", "procdump64.exe", "nc.exe", "nc64.exe", "ncat.exe", "netcat.exe"},
                                std::string(kProcessHow)));
  return out;
}

namespace {

// Both a missing app and a context that cannot be built yet answer with the same text, so the page
// sees one "still starting" case.
std::expected<ProtectionContext, std::string> command_context(ipc::Invoke& call) {
  if (!call.app) return std::unexpected(std::string(kStillStarting));
  auto context = build_state(*call.app);
  if (!context) return std::unexpected(std::string(kStillStarting));
  return std::move(*context);
}

}  // namespace

ipc::Answer get_protection_status(ipc::Invoke& call) {
  auto context = command_context(call);
  if (!context) return std::unexpected(context.error());
  // Must come before the findings are read, because status_findings takes the cached summary that
  // this call renews.
  if (context->refresh_link) context->refresh_link();
  const auto findings = status_findings(*context);
  auto overview = context->state->protection->with(
      [&](state::Protection& p) { return overall_word(p, *context, findings); });
  return overview_answer(overview);
}

ipc::Answer toggle_protection_module(ipc::Invoke& call) {
  // The arguments are read before the context, so a bad argument is reported as such even while
  // the app is starting.
  auto id = call.arg<std::string>("moduleId");
  if (!id) return std::unexpected(id.error());
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto context = command_context(call);
  if (!context) return std::unexpected(context.error());
  return overview_answer(toggle_module(*context, *id, *enabled, false));
}

ipc::Answer toggle_real_time_protection(ipc::Invoke& call) {
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto context = command_context(call);
  if (!context) return std::unexpected(context.error());
  // Passing true lets the toggle go on without a module row and selects the log line for real-time
  // protection.
  return overview_answer(toggle_module(*context, "realtime", *enabled, true));
}

ipc::Answer get_module_coverage(ipc::Invoke& call) {
  auto context = command_context(call);
  if (!context) return std::unexpected(context.error());
  return codec::to_value(module_coverage(*context));
}

void register_commands(CommandTable& table) {
  // Each may ask the service or start a monitor: off the thread that delivers calls.
  table.add("get_protection_status", CommandKind::Blocking, get_protection_status);
  table.add("toggle_protection_module", CommandKind::Blocking, toggle_protection_module);
  table.add("toggle_real_time_protection", CommandKind::Blocking, toggle_real_time_protection);
  table.add("get_module_coverage", CommandKind::Blocking, get_module_coverage);
}

}  // namespace app_lib::commands::protection
