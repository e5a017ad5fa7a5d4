#include "app/commands/guards_monitors.h"

#include "app/commands/health.h"
#include "app/commands/settings.h"
#include "app/notify/notify.h"
#include "base/log.h"
#include "base/records/record.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/connected_devices/connected.h"
#include "engine/rules/engine.h"
#include "engine/state.h"
#include "engine/vault/vault.h"

namespace app_lib::commands::guards {

namespace {

namespace ga = engine::guards;

// A copy of a guard's shared parts, taken under its outer lock.
template <class Value, class Shared>
std::optional<Value> shared_parts(const std::shared_ptr<Shared>& shared) {
  if (!shared) return std::nullopt;
  auto held = shared->lock();
  if (!held) return std::nullopt;
  return **held;
}

}  // namespace

std::shared_ptr<ga::GuardModule> GuardMonitors::module(std::string_view id) const {
  if (id == kUsbModuleId) return usb;
  if (id == "webcam") return webcam;
  if (id == kProcessModuleId) return process;
  return nullptr;
}

ga::device_arrival::ArrivalHooks desktop_arrival_hooks(const std::shared_ptr<App>& app) {
  namespace cd = engine::connected_devices;
  const std::weak_ptr<App> weak = app;
  ga::device_arrival::ArrivalHooks hooks;
  hooks.read_usb_drives = [] { return cd::read_usb_drives(cd::Timeout(10)); };
  hooks.read_sound_devices = [] { return cd::read_sound_devices(cd::Timeout(10)); };
  hooks.read_displays = [] { return cd::read_displays(cd::Timeout(10)); };
  hooks.needs_check = [weak](device_health::DisksReport report) {
    auto held = weak.lock();
    return held ? health::usb_needs_check(*held, std::move(report)) : report;
  };
  hooks.remember_known = [weak](std::vector<device_health::DriveItem>& drives) {
    if (auto held = weak.lock()) health::remember_drives(*held, drives);
  };
  hooks.usb_guard_running = [weak]() -> std::optional<bool> {
    auto held = weak.lock();
    return held ? health::usb_guard(*held) : std::nullopt;
  };
  hooks.notify = [weak](const std::string& title, const std::string& body) {
    if (auto held = weak.lock()) notify::show(*held, title, body, "/health");
  };
  hooks.emit = [weak](const device_health::DeviceArrival& check) {
    if (auto held = weak.lock()) held->emit("app://device-checked", codec::to_value(check));
  };
  hooks.source = ga::device_arrival::feed_from_kernel;
  return hooks;
}

std::shared_ptr<GuardMonitors> register_guard_monitors(const std::shared_ptr<App>& app) {
  auto monitors = std::make_shared<GuardMonitors>();
  auto database = app->state<db::Database>();
  auto app_state = app->state<state::AppState>();

  if (auto usb = shared_parts<UsbGuard>(app->state<SharedUsbGuard>()); usb && app_state) {
    engine::scanner::ScanTools tools;
    tools.database = database;
    tools.vault = app->state<engine::vault::Vault>();
    tools.cache = app->state<engine::cache::FileHashCache>();
    tools.rules = app->state<engine::yara::YaraEngine>();
    tools.model = app->state<engine::ai::AiEngine>();
    monitors->usb = std::make_shared<ga::usb::UsbGuardMonitor>(*usb, std::move(tools), app_state->stats);
  }
  if (auto webcam = shared_parts<WebcamGuard>(app->state<SharedWebcamGuard>()))
    monitors->webcam = std::make_shared<ga::webcam::CameraGuard>(*webcam, database);
  if (auto process = shared_parts<ProcessMonitorState>(app->state<SharedProcessMonitor>());
      process && app_state)
    monitors->process =
        std::make_shared<ga::process::ProcessMonitor>(process->running, app_state->gaming_mode, database);

  monitors->arrival_state = std::make_shared<ga::device_arrival::ArrivalState>();
  monitors->arrival = std::make_shared<ga::device_arrival::DeviceArrivalWatch>(monitors->arrival_state,
                                                                               desktop_arrival_hooks(app));
  (void)monitors->arrival->start();
  app->manage(monitors);
  start_switched_on(*app, *monitors);
  return monitors;
}

void start_switched_on(App& app, const GuardMonitors& monitors) {
  auto app_state = app.state<state::AppState>();
  if (!app_state) return;
  auto modules = app_state->protection->with([](const state::Protection& p) { return p.modules; });
  if (!modules) return;
  auto link = app.state<settings::ProtectionLink>();
  const bool service_protects = link && link->is_up();
  for (const auto& m : *modules) {
    auto module = monitors.module(m.id);
    if (!module || !m.enabled) continue;
    // The USB guard and the process monitor run in the service while it answers.
    if (service_protects && m.id != "webcam") continue;
    if (auto started = module->start(); !started)
      log::logger("app_lib::commands::guards")->warn("{} did not start: {}", m.id, started.error());
  }
}

std::vector<device_health::DeviceArrival> recent_device_checks(App& app) {
  auto monitors = app.state<GuardMonitors>();
  if (!monitors || !monitors->arrival_state) return {};
  return ga::device_arrival::recent_checks(*monitors->arrival_state);
}

std::vector<UsbDriveRow> usb_drive_rows(const std::vector<ga::usb::UsbDrive>& drives) {
  std::vector<UsbDriveRow> out;
  out.reserve(drives.size());
  for (const auto& d : drives) out.push_back({d.root, d.identity, d.name, d.fixed});
  return out;
}

ipc::Answer get_usb_drives(ipc::Invoke&) {
  const auto sources = ga::usb::host_usb_sources();
  return codec::to_value(usb_drive_rows(ga::usb::list_usb_drives(sources.volumes())));
}

void register_monitor_commands(CommandTable& table) {
  // Reads the mount table and the device tree.
  table.add("get_usb_drives", CommandKind::Blocking, get_usb_drives);
}

}  // namespace app_lib::commands::guards
