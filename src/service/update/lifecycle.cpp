#include "service/update/lifecycle.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/context.h"
#include "net/pipe/pipe_settings.h"
#include "platform/process/heap.h"
#include "platform/packages/install_folder.h"
#include "platform/system/paths.h"
#include "platform/service/service_log.h"
#include "platform/service/service_manager.h"
#include "platform/process/stop_request.h"
#include "service/protection/host_dispatch.h"
#include "platform/service/user_sessions.h"
#include "service/update/helpers.h"
#include "service/update/by_itself.h"
#include "service/update/install_hooks.h"
#include "service/update/service_side.h"
#include "service/update/session_watch.h"

namespace app_lib::update_service {
namespace {

namespace host = protection_service::host;

std::shared_ptr<host::ProtectionHost> start_service_host(std::shared_ptr<host::WakeSignal> sessions) {
  host::StartInputs inputs;
  inputs.data_folder_source = host::service_data_folder;
  inputs.sessions = host::system_sessions();
  inputs.wake = std::move(sessions);
  return host::start(std::move(inputs));
}

// The runner of the last accepted install, shared by the update pipe and the
// task that updates by itself.
std::shared_ptr<RunnerSlot> service_runner_slot() {
  static const auto slot = std::make_shared<RunnerSlot>();
  return slot;
}

// The task that updates by itself; it ends with the stop, and the service's
// main waits for it.
struct ByItselfTask {
  std::mutex mutex;
  std::thread thread;
  ~ByItselfTask() {
    if (thread.joinable()) thread.detach();
  }
};

ByItselfTask& by_itself_task() {
  static ByItselfTask task;
  return task;
}

void start_by_itself(const ServiceConfig& config, const std::filesystem::path&,
                     const std::shared_ptr<host::ProtectionHost>& host, const StopSignal& stop) {
  auto executable = platform::executable_path();
  if (!executable) return;
  auto side = make_service_side(config, *executable, service_runner_slot(), host);
  auto& task = by_itself_task();
  std::lock_guard lock(task.mutex);
  if (task.thread.joinable()) return;
  task.thread = std::thread([side = std::move(side), folder = platform::program_state_folder(*executable),
                             version = config.version, &stop]() mutable {
    by_itself::run(folder, version, std::move(side), stop);
  });
}

void join_by_itself() {
  auto& task = by_itself_task();
  std::lock_guard lock(task.mutex);
  if (task.thread.joinable()) task.thread.join();
}

}  // namespace

ServiceConfig service_config(const AppContext& context) {
  return {context.product_name, context.version, context.updater_pubkey};
}

std::string service_name(std::string_view product_name) {
  return protection_service::pipe::pipe_settings(product_name).service_name;
}

void StopSignal::send() {
  {
    std::lock_guard lock(mutex_);
    sent_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool StopSignal::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sent_; });
}

void StopSignal::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sent_; });
}

bool in_program_folder(std::string_view executable, std::string_view folder) {
  return platform::in_program_folder(executable, folder);
}

std::expected<std::string, std::string> program_folder() {
  return platform::installed_program_folder();
}

std::expected<void, std::string> serve_update_pipe(const ServiceConfig& config,
                                                   const std::filesystem::path& executable,
                                                   const StopSignal& stop) {
  auto server = start_pipe_server(config, executable, service_runner_slot(), install_hooks());
  if (!server) return std::unexpected(server.error());
  stop.wait();
  (*server)->stop();
  return {};
}

std::expected<void, std::string> service_body(const ServiceConfig& config, const StopSignal& stop,
                                              std::shared_ptr<host::WakeSignal> sessions,
                                              ServiceParts parts) {
  if (!parts.executable) parts.executable = platform::executable_path;
  if (!parts.program_folder) parts.program_folder = update_service::program_folder;
  if (!parts.start_host) parts.start_host = start_service_host;
  if (!parts.serve_update_pipe) parts.serve_update_pipe = serve_update_pipe;
  if (!parts.start_updating_by_itself) parts.start_updating_by_itself = start_by_itself;

  auto executable = parts.executable();
  if (!executable) return std::unexpected(executable.error());
  // A copy started from anywhere else never serves a pipe and never starts
  // protection.
  const auto folder = parts.program_folder();
  if (!folder)
    return std::unexpected("the program's folder is not known (" + folder.error() + "), so " +
                           executable->string() + " does not serve");
  if (!in_program_folder(executable->string(), *folder))
    return std::unexpected(executable->string() + " is not in the program's folder " + *folder +
                           ", so it does not serve");

  auto protection = parts.start_host(std::move(sessions));
  if (executable->has_parent_path())
    parts.start_updating_by_itself(config, executable->parent_path(), protection, stop);

  const auto settings = protection_service::pipe::pipe_settings(config.product_name);
  std::unique_ptr<protection_service::pipe::PipeServer> protection_pipe;
  if (protection) {
    auto served =
        protection_service::pipe::serve(settings.protection_pipe, host::make_dispatcher(*protection));
    if (served) {
      protection_pipe = std::move(*served);
    } else {
      log_line("protection stopped answering: " + served.error());
    }
  }

  auto result = parts.serve_update_pipe(config, *executable, stop);

  // No request reaches the host once it stops.
  protection_pipe.reset();
  if (protection) (void)host::stop_protection(protection, kHostStopLimit);
  return result;
}

namespace {
// A service that cannot do its work: the reason goes to its log and to the
// standard error, and the exit code says it failed.
int failed(const std::string& said) {
  log_line(said);
  std::fprintf(stderr, "%s\n", said.c_str());
  return 1;
}
}  // namespace

int run_service(const ServiceConfig& config, ServiceParts parts) {
  platform::return_large_blocks_at_once();
  const std::string name = service_name(config.product_name);
  StopSignal stop;
  auto sessions = std::make_shared<host::WakeSignal>();
  auto watch = platform::stop_request::Watch::start([&stop](int) { stop.send(); });
  if (!watch) return failed("could not register with the service manager: " + watch.error());
  // A second service would take the first one's pipes and record: it does
  // not start. Nor does a service whose runtime folder others could change.
  auto marked = platform::service_manager::mark_running(name);
  if (!marked) return failed("not started: " + marked.error().display());
  win::run_pending_deletes();
  // The host hears of sign-ins and sign-outs through the session signal.
  std::thread session_watch([&stop, sessions] {
    watch_sessions(stop, *sessions, platform::sessions::session_ids);
  });
  auto body = service_body(config, stop, sessions, std::move(parts));
  stop.send();
  session_watch.join();
  join_by_itself();
  // The service manager and whoever started it by hand learn why it ended.
  if (!body) return failed("stopped: " + body.error());
  return 0;
}

}  // namespace app_lib::update_service
