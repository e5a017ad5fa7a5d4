/*
 * Answers the health page from three sources: the protection service over ProtectionLink, readings
 * taken in this process, and a database setting that lists the drives seen before. The
 * device-health and memory-test commands ask the service first when the link is up, but part ways
 * when it fails: the health report is then read here, while the memory test hands the service's
 * error back. The connected-devices command reads the hardware here, then passes its USB drives
 * through three helpers in a fixed order. The local report, memory-test and device reads sit in
 * try blocks that turn a std::exception into error text.
 */
#include "app/commands/health.h"

#include <fmt/format.h>

#include "app/commands/guards.h"
#include "app/commands/guards_monitors.h"
#include "app/commands/settings.h"
#include "base/log.h"
#include "base/records/record.h"
#include "engine/connected_devices/connected.h"
#include "engine/device_health/memory_test.h"
#include "engine/fleet/report_state.h"
#include "platform/process/launch.h"
#include "store/db/settings.h"

namespace app_lib::commands::health {

namespace dh = engine::device_health;
namespace cd = engine::connected_devices;
using settings::ProtectionLink;

namespace {

// The list outlives a restart only under this name; with another key the stored list is not found
// and known_drives starts from nothing.
constexpr std::string_view kKnownDrivesKey = "device_health_known_drives";

auto health_log() {
  return log::logger("app_lib::commands::health");
}

std::shared_ptr<ProtectionLink> link_of(App& app) {
  return app.state<ProtectionLink>();
}

// The drives seen before, as the setting keeps them; unreadable counts as none.
cd::KnownDrives known_drives(db::Database& database) {
  cd::KnownDrives out;
  auto stored = db::sqlite::get_setting(database, kKnownDrivesKey);
  // Two cases end here with an empty list: the read failed, or the setting was never stored.
  if (!stored || !*stored) return out;
  auto parsed = codec::from_text<std::vector<std::pair<std::string, std::string>>>(**stored);
  // Text that does not parse leaves the list empty, and the next remember_drives then writes its
  // new list over that text.
  if (parsed) out = std::move(*parsed);
  return out;
}

}  // namespace

void remember_drives(App& app, std::vector<device_health::DriveItem>& drives) {
  auto database = app.state<db::Database>();
  // Without a database the drives go back unmarked; the command still answers with them.
  if (!database) return;
  auto known = known_drives(*database);
  // Marks the drives and updates the known list in one go, so the list must be stored after this
  // call. A failed store is ignored: the marks in this answer stand.
  cd::mark_known_drives(drives, known, dh::utc_offset_text(std::chrono::system_clock::now()));
  (void)db::sqlite::set_setting(*database, kKnownDrivesKey, codec::to_text(known));
}

device_health::DeviceHealth with_own_readings(device_health::DeviceHealth report) {
  // The camera part is rebuilt only when the report lists cameras; its camera list and access flag
  // are kept and the consent is read anew. Bluetooth is replaced whatever the report held.
  if (report.camera.listed) {
    report.camera = dh::camera_from_readings(report.camera.cameras, report.camera.access_allowed,
                                             dh::camera_consent(true));
  }
  report.network.bluetooth = dh::read_bluetooth();
  return report;
}

device_health::DisksReport usb_needs_check(App& app, device_health::DisksReport report) {
  std::vector<std::string> letters;
  for (const auto& d : report.drives) {
    // Example: E: has a file system and no flag, F: already has its flag, G: has no file system.
    // Only E: is asked about.
    if (!d.needs_check && d.file_system) letters.push_back(d.letter);
  }
  auto link = link_of(app);
  // With no letters to ask about, the service is not called at all; the report goes back as it
  // came.
  if (!link || letters.empty() || !link->is_up()) return report;
  auto answer = settings::ask_data_as<std::vector<std::pair<std::string, std::optional<bool>>>>(
      *link, protection_service::ops::UsbNeedsCheck{letters});
  if (!answer) {
    // A failed question costs only the flags, so it is logged and the rest of the report still
    // reaches the page.
    health_log()->warn("The protection service did not say whether the USB drives need a check: {}", answer.error());
    return report;
  }
  return cd::mark_needs_check(report, *answer);
}

std::optional<bool> usb_guard(App& app) {
  // While the link is up the service's module is the one that counts, and the app's own guard is
  // not looked at, even when the service names no such module.
  if (auto link = link_of(app); link && link->is_up()) {
    auto module = link->module_run("usb-guard");
    if (!module) return std::nullopt;
    return module->running;
  }
  auto guard = app.state<guards::SharedUsbGuard>();
  if (!guard) return std::nullopt;
  // The flag is read under the shared guard's own access; when that access fails the state is
  // unknown, which is not the same as stopped.
  auto running = guard->with([](guards::UsbGuard& g) { return g.running->load(); });
  if (!running) return std::nullopt;
  return *running;
}

ipc::Answer get_device_health(ipc::Invoke& call) {
  auto fresh = call.arg<bool>("fresh");
  if (!fresh) return std::unexpected(fresh.error());
  std::optional<device_health::DeviceHealth> report;
  if (call.app) {
    // Leaves the report empty when there is no app, no link, the link is down or the service
    // fails; an empty report is what starts the local reading below.
    if (auto link = link_of(*call.app); link && link->is_up()) {
      auto asked = settings::ask_data_as<device_health::DeviceHealth>(
          *link, protection_service::ops::DeviceHealth{*fresh});
      if (asked)
        report = std::move(*asked);
      else
        health_log()->warn("The protection service did not check device health ({}); checking here", asked.error());
    }
  }
  if (!report) {
    // The one cache of the app's report state, which the company report
    // reads too; a fresh reading goes to the console at once.
    auto state = call.state<app_lib::fleet::FleetReportState>("health");
    if (!state) return std::unexpected(state.error());
    try {
      report = (*state)->health->for_report(*fresh);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("The health check stopped: {}", e.what()));
    }
    if (*fresh) (*state)->raise_report_now();
  }
  // Both paths end here, so a report from the service also gets the camera consent and Bluetooth
  // as this process reads them.
  return codec::to_value(with_own_readings(std::move(*report)));
}

ipc::Answer memory_test(ipc::Invoke& call) {
  // Three wishes in one optional: absent asks whether a test is scheduled, true schedules one,
  // false cancels it.
  auto wanted = call.optional_arg<bool>("schedule");
  if (!wanted) return std::unexpected(wanted.error());
  if (call.app) {
    if (auto link = link_of(*call.app); link && link->is_up()) {
      auto asked = settings::ask_data_as<device_health::MemoryTest>(
          *link, protection_service::ops::MemoryTest{*wanted});
      // No local attempt follows a failed answer from the service, unlike in get_device_health.
      if (!asked) return std::unexpected(asked.error());
      return codec::to_value(*asked);
    }
  }
  const bool admin = platform::launch::running_elevated();
  // The test is on whether a value was given, not on which: false, a cancel, needs an
  // administrator as much as true does. Only the plain question passes without.
  if (!admin && *wanted) {
    return std::unexpected(
        std::string("Only an administrator may schedule the memory test, and Corvantis's background service "
                    "is not running to ask for one. Start the service, or schedule the test from the boot menu "
                    "when the computer next starts."));
  }
  try {
    // The single star looks at whether a value is there, the double star at the value itself; the
    // order matters, because the second is valid only once the first has held.
    const auto answer = !*wanted   ? engine::memory_diagnostic::scheduled(admin)
                        : **wanted ? engine::memory_diagnostic::schedule(admin)
                                   : engine::memory_diagnostic::cancel(admin);
    return codec::to_value(answer);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("The system did not answer: {}", e.what()));
  }
}

ipc::Answer get_connected_devices(ipc::Invoke& call) {
  device_health::ConnectedDevicesAnswer answer;
  try {
    answer.now = cd::read_all();
    if (call.app) {
      // The flags are filled in before remember_drives works on the same list in place. The drives
      // are moved out and assigned back, so nothing may read them in between.
      answer.now.usb_drives = usb_needs_check(*call.app, std::move(answer.now.usb_drives));
      remember_drives(*call.app, answer.now.usb_drives.drives);
      answer.now.usb_drives.usb_guard = usb_guard(*call.app);
    }
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("The check stopped: {}", e.what()));
  }
  if (call.app) {
    answer.arrivals = guards::recent_device_checks(*call.app);
    auto monitors = call.app->state<guards::GuardMonitors>();
    // True only when the monitors exist, the arrival one was made and it is running now; otherwise
    // the page is told that nobody is watching.
    answer.watching = monitors && monitors->arrival && monitors->arrival->running();
  }
  return codec::to_value(answer);
}

void register_commands(CommandTable& table) {
  // Each waits for the system (up to about 20 seconds for a whole report).
  table.add("get_device_health", CommandKind::Blocking, get_device_health);
  table.add("memory_test", CommandKind::Blocking, memory_test);
  table.add("get_connected_devices", CommandKind::Blocking, get_connected_devices);
}

}  // namespace app_lib::commands::health
