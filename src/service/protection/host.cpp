#include "service/protection/host.h"

#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/one_message.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/report_state.h"
#include "engine/rules/engine.h"
#include "engine/scanner/paths.h"
#include "engine/state.h"
#include "net/api/client.h"
#include "net/api/machine_proxy.h"
#include "net/error_report/store.h"
#include "platform/system/folders.h"
#include "platform/system/paths.h"
#include "platform/security/seal.h"
#include "platform/service/service_log.h"
#include "platform/net/socket_mark.h"
#include "platform/process/thread.h"
#include "service/protection/host_checks.h"
#include "service/protection/requests_cutoff.h"
#include "service/protection/requests_firewall.h"
#include "service/protection/service_log.h"
#include "service/protection/status_findings.h"
#include "service/update/helpers.h"
#include "store/db/database.h"
#include "store/db/stats.h"

namespace app_lib::protection_service::host {
namespace {

std::shared_ptr<spdlog::logger> host_logger() {
  return log::logger(kHostTarget);
}

engine::vault::SealOp machine_seal(bool sealing) {
  return [sealing](std::span<const std::uint8_t> bytes) -> std::expected<engine::vault::Bytes, std::string> {
    auto done = sealing ? update_service::win::seal_for_machine(bytes)
                        : platform::seal::unprotect_data(platform::seal::Scope::Machine, bytes, {});
    if (!done) return std::unexpected(done.error());
    return engine::vault::Bytes(done->begin(), done->end());
  };
}

// Starts one of the host's loops on a detached thread that holds its own
// reference to the host; the count of running threads goes down when it ends.
std::expected<void, IoError> spawn_loop(const std::shared_ptr<ProtectionHost>& host, std::string name,
                                        std::function<void(ProtectionHost&)> body) {
  host->threads_running.fetch_add(1);
  auto started = platform::thread::spawn_detached(std::move(name), [host, body = std::move(body)] {
    body(*host);
    {
      std::lock_guard lock(host->stop_mutex);
      host->threads_running.fetch_sub(1);
    }
    host->stop_cv.notify_all();
  });
  if (!started) host->threads_running.fetch_sub(1);
  return started;
}

// A thread the host cannot do without: the process ends when it cannot be made.
void spawn_needed(const std::shared_ptr<ProtectionHost>& host, std::string name,
                  std::function<void(ProtectionHost&)> body) {
  if (auto started = spawn_loop(host, std::move(name), std::move(body)); !started) {
    update_service::log_line("failed to spawn thread: " + started.error().display());
    std::terminate();
  }
}

void start_background(const std::shared_ptr<ProtectionHost>& host) {
  spawn_needed(host, "host-ticker", run_ticker);
  // The findings reader is the one thread the host can go without: status
  // answers then read their findings themselves.
  host->findings.reader_running.store(true);
  auto reader = spawn_loop(host, "status-findings", [](ProtectionHost& h) {
    ReaderParts parts;
    parts.cache = &h.findings;
    parts.wake = &h.findings_wake;
    parts.stopping = &h.stopping;
    parts.read = h.read_findings;
    parts.cycle = h.timings.reader_cycle;
    run_reader(parts);
  });
  if (!reader) {
    host->findings.reader_running.store(false);
    host_logger()->warn("Status findings will be read on each status: {}", reader.error().display());
  }
  engine::cache::start_cleaner(host->file_cache, host->database,
                               std::shared_ptr<const std::atomic<bool>>(host, &host->stopping));
  // The packet filter is made to hold what the firewall's store says, so the
  // two agree from the start on: a restart of the service mends a packet
  // filter flushed or changed since.
  check_firewall_table(true);
  // The cut-off's block is put back (or a stray one removed) before the
  // minute check starts looking at it.
  start_cutoff(*host);
  spawn_needed(host, "host-minute", run_minute);
}

}  // namespace

void WakeSignal::raise() {
  {
    std::lock_guard lock(mutex);
    raised = true;
  }
  raised_cv.notify_all();
}

std::expected<std::filesystem::path, std::string> service_data_folder() {
  return app_lib::paths::program_data(kServiceFolder);
}

std::expected<std::shared_ptr<ProtectionHost>, std::string> build(StartInputs inputs) {
  auto host = std::make_shared<ProtectionHost>();
  auto folder = inputs.data_folder_source ? inputs.data_folder_source() : service_data_folder();
  if (!folder) return std::unexpected(folder.error());
  host->data_folder = *folder;
  service_log::start(host->data_folder);
  error_report::load_store(host->data_folder);

  auto client = api::ApiClient::create(api::machine_proxy::read(), true);
  if (!client) return std::unexpected("API client: " + client.error().display());
  host->api = *client;

  host->backups_folder = host->data_folder / "backups";
  std::error_code ignored;
  std::filesystem::create_directories(host->backups_folder, ignored);
  engine::scanner::register_own_folder(host->backups_folder);
  if (auto canonical = std::filesystem::canonical(host->backups_folder, ignored); !ignored)
    engine::scanner::register_own_folder(canonical);

  auto database = db::Database::open(host->data_folder);
  if (!database) return std::unexpected("database: " + database.error().display());
  host->database = *database;
  // A company enrolment an older release kept in the clear is sealed for the
  // service's account before anything reads it.
  fleet::store_sealed_token(*host->database);
  // The fallback id of this computer, kept where every account's app reads
  // it, so that the console knows the computer by one id whoever joins it.
  fleet::keep_service_machine_seed(*host->database, fleet::machine_seed_file());
  host->fleet = std::make_shared<fleet::FleetReportState>();
  // The status findings reader (and a status without an entry) counts the
  // caller's findings within the caller's scope, among the rows the caller sees.
  host->read_findings = [held = host->database](const FindingsKey& key, const PathScope& scope) {
    return read_finding_summary(*held, scope, row_owner(key));
  };
  auto cache = engine::cache::FileHashCache::open(*host->database);
  if (!cache) return std::unexpected("file cache: " + cache.error().display());
  host->file_cache = *cache;
  auto vault = engine::vault::Vault::load_or_create_key(host->data_folder,
                                                        inputs.seal ? inputs.seal : machine_seal(true),
                                                        inputs.unseal ? inputs.unseal : machine_seal(false));
  if (!vault) return std::unexpected("vault: " + vault.error());
  host->vault = *vault;

  host->app_state = state::AppState::make();
  auto stats = db::sqlite::app_stats(*host->database);
  if (!stats) return std::unexpected("stats: " + stats.error().display());
  if (auto kept = host->app_state->stats->with([&](state::AppStats& s) { s = *stats; }); !kept)
    return std::unexpected("stats: " + kept.error());

  host->rules = engine::yara::YaraEngine::create(host->data_folder / engine::yara::kRulesFolderName);
  host->model = std::make_shared<engine::ai::AiEngine>(engine::ai::load_model(host->data_folder / "models"));

  host->sessions = inputs.sessions ? std::move(inputs.sessions) : system_sessions();
  host->wake = inputs.wake ? std::move(inputs.wake) : std::make_shared<WakeSignal>();
  host->timings = inputs.timings;
  return host;
}

std::shared_ptr<ProtectionHost> start(StartInputs inputs) {
  std::shared_ptr<ProtectionHost> host;
  try {
    auto built = build(std::move(inputs));
    if (!built) {
      update_service::log_line("protection did not start: " + built.error());
      return nullptr;
    }
    host = std::move(*built);
    // The service's own connections carry its mark while the host runs, which
    // the network cut-off lets through to the console where it stops
    // everything else.
    if (!platform::socket_mark::marking_own_sockets()) {
      platform::socket_mark::mark_own_sockets(true);
      host->marks_own_sockets = true;
    }
    start_background(host);
    return host;
  } catch (const std::exception& e) {
    update_service::log_line(fmt::format("protection panicked while starting: {}", e.what()));
  } catch (...) {
    update_service::log_line("protection panicked while starting");
  }
  // No host is given: what its start began ends here.
  if (host) stop(*host);
  return nullptr;
}

void stop(ProtectionHost& host) {
  {
    std::lock_guard lock(host.stop_mutex);
    host.stopping.store(true);
  }
  host.stop_cv.notify_all();
  if (host.wake) host.wake->raise();
  if (host.fleet) host.fleet->wake.wake_for_stop();
  raise_change_signal(host);
  if (host.stop_monitors) host.stop_monitors();
  if (host.marks_own_sockets) {
    platform::socket_mark::mark_own_sockets(false);
    host.marks_own_sockets = false;
  }
}

bool stop_protection(const std::shared_ptr<ProtectionHost>& host, std::chrono::milliseconds time_limit) {
  auto [sender, receiver] = OneMessage<bool>::make();
  auto done = std::make_shared<OneMessage<bool>::Sender>(std::move(sender));
  auto started = platform::thread::spawn_detached("host-stop", [host, done] {
    stop(*host);
    (void)done->send(true);
  });
  if (!started) {
    // No thread for it: the routine runs here, without a limit.
    stop(*host);
    return true;
  }
  if (!receiver.wait_for(time_limit)) {
    update_service::log_line(std::string(kNotStoppedInTime));
    return false;
  }
  return true;
}

void raise_change_signal(ProtectionHost& host) {
  host.findings_wake.raise();
}

bool pause_unless_stopping(ProtectionHost& host, std::chrono::milliseconds duration) {
  std::unique_lock lock(host.stop_mutex);
  return !host.stop_cv.wait_for(lock, duration, [&] { return host.stopping.load(); });
}

bool wait_for_threads(ProtectionHost& host, std::chrono::milliseconds limit) {
  std::unique_lock lock(host.stop_mutex);
  return host.stop_cv.wait_for(lock, limit, [&] { return host.threads_running.load() == 0; });
}

}  // namespace app_lib::protection_service::host
