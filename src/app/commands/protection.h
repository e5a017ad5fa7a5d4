// The protection status and the module switches: one entry per protection
// module with its state word, the overall word with the security score, and
// the commands that switch real-time protection and each module on and off.
//
// Each module is backed by a monitor behind the small `ModuleMonitor`
// interface (an id, start and stop, whether it runs, its last error). The
// desktop app registers its monitors in the `MonitorSet` (managed state); a
// module without a registered monitor reads its running flag from the older
// slot of its guard when there is one, and its switch changes only the
// setting. While the protection service answers, the app leaves the file
// watcher, the USB guard and the process monitor to it, and their state comes
// from the service's status.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/findings.h"
#include "base/records/pipe_pieces.h"
#include "engine/scanner/overview.h"
#include "engine/state.h"
#include "store/db/threat_log.h"

namespace app_lib {
class App;
}
namespace app_lib::db {
class Database;
}
namespace app_lib::commands::settings {
class ProtectionLink;
}

namespace app_lib::commands::protection {

inline constexpr std::string_view kTarget = "app_lib::commands::protection";
inline constexpr std::string_view kStillStarting = "Protection is still starting";

// One protection module's monitor, as the switches and the status use it.
class ModuleMonitor {
 public:
  virtual ~ModuleMonitor() = default;
  virtual std::string id() const = 0;
  // Starts the monitor; does nothing while it runs. The start's own error
  // text when it cannot start (it is then not running).
  virtual std::expected<void, std::string> start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // Why the last start failed; none after a good start.
  virtual std::optional<std::string> last_error() const = 0;
  // The folders it watches now; none while it does not run (or watches none).
  virtual std::vector<std::filesystem::path> watched() const { return {}; }
};

// The monitors by module id (managed state of the desktop app).
class MonitorSet {
 public:
  // Adds the monitor, replacing one of the same id.
  void add(std::shared_ptr<ModuleMonitor> monitor);
  std::shared_ptr<ModuleMonitor> find(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ModuleMonitor>, std::less<>> monitors_;
};

// The app's monitor set, registered on first use. Other monitors (USB guard,
// camera guard, process monitor) plug in with `monitor_set(app)->add(...)`.
std::shared_ptr<MonitorSet> monitor_set(App& app);

// The modules whose work the service takes over while it answers.
using protection_service::run_by_service;
// The five module ids in list order.
bool is_module_id(std::string_view id);

// What the status and the switches work with.
struct ProtectionContext {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<MonitorSet> monitors;
  std::shared_ptr<db::Database> database;
  // The service link; null when the app has none.
  std::shared_ptr<settings::ProtectionLink> link;
  // The running flag of a module without a registered monitor; false when
  // there is none.
  std::function<bool(std::string_view id)> slot_running;
  // The service's cached findings and folders; none when it gave none.
  std::function<std::optional<db::FindingSummary>()> link_findings;
  std::function<std::optional<std::vector<std::string>>()> link_folders;
  // The link's status refresh (nothing while it is down).
  std::function<void()> refresh_link;
  // Why the service refused this app, in the person's words; none when it
  // did not.
  std::function<std::optional<std::string>()> link_refusal;
  // How many cameras and microphones the system lists; none while not known.
  std::function<std::optional<std::uint32_t>()> camera_count;
  std::function<std::optional<std::uint32_t>()> microphone_count;
  // The shield's folders and the count of allowed camera apps, for coverage.
  std::function<std::vector<std::string>()> shield_folders;
  std::function<std::size_t()> allowed_camera_apps;
};

// The context from the app's managed state; none while the app is starting.
std::optional<ProtectionContext> build_state(App& app);

bool link_up(const ProtectionContext& context);
std::optional<protection_service::ModuleRun> service_run(const ProtectionContext& context, std::string_view id);
bool is_running(const ProtectionContext& context, std::string_view id);
std::vector<ModuleInfo> module_infos(const std::vector<state::ModuleEntry>& modules,
                                     const ProtectionContext& context);
engine::scanner::Overview overall_word(const state::Protection& protection, const ProtectionContext& context,
                                       const db::FindingSummary& findings);
db::FindingSummary read_status(db::Database* database);
// The findings for a status: the service's when it gave them, else the app's.
db::FindingSummary status_findings(const ProtectionContext& context);
std::optional<engine::scanner::Overview> status_from_app(App& app);

// Starts or stops the module's monitor in the app; while the service answers,
// the modules it runs are stopped here.
std::expected<void, std::string> set_running(const ProtectionContext& context, std::string_view id, bool run);
void apply_switches(const ProtectionContext& context);
// The same from the app handle; false while the app is starting.
bool apply_switches(App& app);
std::expected<void, std::string> tell_service(const ProtectionContext& context, std::string_view id,
                                              bool enabled);
void save_switch(db::Database* database, std::string_view id, bool enabled);

// The switch of one module, in the order: the service, the monitor, the
// setting and the list. The overview after it.
std::expected<engine::scanner::Overview, std::string> toggle_module(const ProtectionContext& context,
                                                                   std::string_view id, bool enabled,
                                                                   bool realtime_only);

// ---- Coverage ----

struct Watcher {
  std::string id;
  std::vector<std::string> watches;
  std::string how;
  std::uint32_t alerts = 0;
  std::optional<std::string> last_alert;
  bool operator==(const Watcher&) const = default;
};

using AlertMap = std::map<std::string, db::sqlite::DetectionCount>;
Watcher coverage_lookup(const AlertMap& alerts, std::string id, std::vector<std::string> watches, std::string how);
std::vector<Watcher> module_coverage(const ProtectionContext& context);

ipc::Answer get_protection_status(ipc::Invoke& call);
ipc::Answer toggle_protection_module(ipc::Invoke& call);
ipc::Answer toggle_real_time_protection(ipc::Invoke& call);
ipc::Answer get_module_coverage(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::protection

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::protection::Watcher> {
  using T = app_lib::commands::protection::Watcher;
  static constexpr std::string_view name = "Watcher";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("watches", &T::watches),
                                            field("how", &T::how), field("alerts", &T::alerts),
                                            field("last_alert", &T::last_alert)};
};
