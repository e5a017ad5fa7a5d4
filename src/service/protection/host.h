// The protection host: the one object inside the background service that owns
// what the service does for protection (its own database in its own private
// data folder, the quarantine vault, the file-hash cache, the rule engine and
// the model, the app state with the scan state and statistics) and the
// background threads that keep them going. The service main starts it once,
// hands it to the protection pipe's dispatcher and stops it once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "engine/vault/vault.h"
#include "service/protection/findings_reader.h"
#include "service/protection/host_sessions.h"
#include "service/protection/pipe_server.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::engine::cache {
class FileHashCache;
}
namespace app_lib::engine::yara {
class YaraEngine;
}
namespace app_lib::engine::ai {
struct AiEngine;
}
namespace app_lib::api {
class ApiClient;
}
namespace app_lib::state {
struct AppState;
}
namespace app_lib::network_cutoff {
class CutoffEngine;
}
namespace app_lib::fleet::locate {
class LocateSlot;
}
namespace app_lib::fleet {
struct FleetReportState;
}

namespace app_lib::protection_service::host {

inline constexpr std::string_view kHostTarget = "app_lib::protection_service::host";
inline constexpr std::string_view kFilterAddresses = "127.0.0.1:53 or [::1]:53";
inline constexpr std::string_view kNotStoppedInTime = "the monitors did not stop in time; leaving anyway";

// A boolean and a wake-all: raised by the service's control side (a session
// change, a stop), waited on by whoever must see it.
struct WakeSignal {
  std::mutex mutex;
  std::condition_variable raised_cv;
  bool raised = false;
  void raise();
};

// The paces of the host's loops. Tests shorten them.
struct HostTimings {
  std::chrono::milliseconds ticker{std::chrono::seconds(1)};
  std::chrono::milliseconds minute{std::chrono::seconds(60)};
  std::chrono::milliseconds reader_cycle{kReaderCycle};
};

// The record of the cut-off order last told to the signed-in sessions.
struct CutoffTold {
  std::string action_id;
  std::vector<std::uint32_t> sessions;
};

struct ProtectionHost : std::enable_shared_from_this<ProtectionHost> {
  std::filesystem::path data_folder;
  std::filesystem::path backups_folder;
  std::string filter_addresses_text{kFilterAddresses};

  std::shared_ptr<db::Database> database;
  std::shared_ptr<engine::vault::Vault> vault;
  std::shared_ptr<engine::cache::FileHashCache> file_cache;
  std::shared_ptr<engine::yara::YaraEngine> rules;
  std::shared_ptr<const engine::ai::AiEngine> model;
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<state::AppState> app_state;

  std::shared_ptr<UserSessions> sessions;
  std::shared_ptr<WakeSignal> wake;
  HostTimings timings;

  // The SID of the person whose scan runs; none for a scheduled scan.
  std::shared_ptr<Guarded<std::optional<std::string>>> scan_owner =
      std::make_shared<Guarded<std::optional<std::string>>>();
  pipe::Approvals approvals;

  // The status findings and the reader that keeps them fresh.
  ChangeSignal findings_wake;
  FindingsCache findings;
  FindingsRead read_findings;

  // The network cut-off's order in force (its action id), none when there is
  // none, and the end of an expired one. Empty until the cut-off is wired in.
  std::function<std::optional<std::string>()> cutoff_order;
  std::function<void()> end_expired_cutoff;
  Guarded<CutoffTold> cutoff_told;
  // The network cut-off's engine; none until the background starts.
  std::shared_ptr<network_cutoff::CutoffEngine> cutoff;
  // The console's locate question waiting for the desktop app (the fleet
  // client asks, the app's pipe requests answer); made with the dispatcher.
  std::shared_ptr<fleet::locate::LocateSlot> locate_slot;
  // The company report's state: its report-now and new-alert signals and
  // the readings it keeps between reports.
  std::shared_ptr<fleet::FleetReportState> fleet;

  // The service-side monitors' stop, run by the stop routine; empty while the
  // host runs none.
  std::function<void()> stop_monitors;

  // Whether this host's start turned on the mark of the process's own
  // sockets, which its stop then turns off.
  bool marks_own_sockets = false;

  std::atomic<bool> stopping{false};
  // Wakes the host's loops at once when stopping is set.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  // The host's background threads that have not ended yet.
  std::atomic<int> threads_running{0};
};

using DataFolderSource = std::function<std::expected<std::filesystem::path, std::string>()>;

struct StartInputs {
  DataFolderSource data_folder_source;
  std::shared_ptr<UserSessions> sessions;
  std::shared_ptr<WakeSignal> wake;
  // Sealing to this computer; the platform's machine seal when empty.
  engine::vault::SealOp seal;
  engine::vault::SealOp unseal;
  HostTimings timings;
};

// The service's data folder's name in the machine data folder.
inline constexpr std::string_view kServiceFolder = "service";

// The service's data folder on this computer: "service" in the machine data
// folder, made private to the service's account.
std::expected<std::filesystem::path, std::string> service_data_folder();

// Builds the host (every step of start but its background work); the error is
// the failing step's text ("database: ...").
std::expected<std::shared_ptr<ProtectionHost>, std::string> build(StartInputs inputs);

// Builds the host, turns on the mark of the process's own sockets and starts
// the host's background threads, or writes "protection did not start: " and
// the reason to the update-service log and gives none (leaving the mark as it
// was).
std::shared_ptr<ProtectionHost> start(StartInputs inputs);

// The stop routine: `stopping` set, every waiter woken, the findings reader
// told to end, the monitors stopped, and the mark that the start turned on
// turned off.
void stop(ProtectionHost& host);

// Runs the stop routine on a thread of its own and waits for it at most
// `time_limit`; when it takes longer, logs that the monitors did not stop in
// time and returns false (the routine keeps running).
bool stop_protection(const std::shared_ptr<ProtectionHost>& host, std::chrono::milliseconds time_limit);

// Tells the findings reader that something changed.
void raise_change_signal(ProtectionHost& host);

// Sleeps `duration` unless the host stops first; false once it stops.
bool pause_unless_stopping(ProtectionHost& host, std::chrono::milliseconds duration);

// Waits at most `limit` for the host's background threads to end; true when
// they did.
bool wait_for_threads(ProtectionHost& host, std::chrono::milliseconds limit);

}  // namespace app_lib::protection_service::host
