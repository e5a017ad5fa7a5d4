// The background service's life (`--update-service`): the configuration taken
// from the app configuration, the service main that the service manager runs,
// the stop by SIGTERM or SIGINT, and the service body that starts the pieces
// of the service in order (the protection host and its pipe, the update pipe,
// updating by itself) and stops them again. Every line goes to
// update-service.log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/packages/install_folder.h"
#include "service/protection/host.h"
#include "service/update/pipe_server.h"

namespace app_lib {
struct AppContext;
}

namespace app_lib::update_service {

inline constexpr std::chrono::seconds kHostStopLimit{5};
// Where the machine's program folder is recorded, and this system's own when
// no folder is recorded there.
inline constexpr std::string_view kCurrentVersionKey = platform::kProgramFolderKey;
inline constexpr std::string_view kProgramFilesValue = platform::kProgramFolderValue;
inline constexpr std::string_view kDefaultProgramFolder = platform::kDefaultProgramFolder;

// The service's configuration (ServiceConfig) is the update pipe server's:
// set once by the role's entry before the service starts; read-only after.

ServiceConfig service_config(const AppContext& context);

// The product's name without spaces, and "Update".
std::string service_name(std::string_view product_name);

// The service's stop: one boolean that turns true once, with a wake-all.
class StopSignal {
 public:
  void send();
  bool sent() const;
  // Waits until it is sent or the time is up; true when it was sent.
  bool wait_for(std::chrono::milliseconds limit) const;
  void wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool sent_ = false;
};

// Whether the executable lies inside the program folder, both compared with a
// leading "\\?\" removed and ASCII letters lower-cased, the folder with its
// trailing separators replaced by one: the executable's text must be longer
// than the folder's and begin with it.
bool in_program_folder(std::string_view executable, std::string_view folder);

// The machine's program folder: the recorded value, or this system's own when
// none is recorded; the error when the record cannot be read.
std::expected<std::string, std::string> program_folder();

// The service's pieces that the body starts. Empty members take this build's
// own: the host started in the service's data folder with this computer's
// sessions, the update pipe server that waits for the stop, and the task that
// updates by itself (by_itself.h).
struct ServiceParts {
  std::function<std::shared_ptr<protection_service::host::ProtectionHost>(
      std::shared_ptr<protection_service::host::WakeSignal> sessions)>
      start_host;
  // Serves the update pipe until the stop; the error ends the service.
  std::function<std::expected<void, std::string>(
      const ServiceConfig&, const std::filesystem::path& executable, const StopSignal& stop)>
      serve_update_pipe;
  // Starts updating by itself; it ends when the stop is sent.
  std::function<void(const ServiceConfig&, const std::filesystem::path& program_folder,
                     const std::shared_ptr<protection_service::host::ProtectionHost>& host,
                     const StopSignal& stop)>
      start_updating_by_itself;
  std::function<std::expected<std::filesystem::path, std::string>()> executable;
  std::function<std::expected<std::string, std::string>()> program_folder;
};

// Serves the update pipe until the stop, then stops it ("stopping" logged
// once), with the installer check and the runner's start of install_hooks.h.
std::expected<void, std::string> serve_update_pipe(const ServiceConfig& config,
                                                   const std::filesystem::path& executable,
                                                   const StopSignal& stop);

// The service body: the program-folder check, the host, the protection pipe
// served with the host's dispatcher, the update pipe until the stop, then the
// protection pipe closed and the host stopped (waiting at most 5 seconds). Its
// result is the update pipe server's.
std::expected<void, std::string> service_body(const ServiceConfig& config, const StopSignal& stop,
                                              std::shared_ptr<protection_service::host::WakeSignal> sessions,
                                              ServiceParts parts = {});

// The service main: the stop requests watched, the service recorded as
// running, the body run and the record removed. The exit code of the
// process: 0 after a stop; 1 when the service could not start or its body
// failed, with the reason ("stopped: " and the body's error) written to the
// log and to the standard error.
int run_service(const ServiceConfig& config, ServiceParts parts = {});

}  // namespace app_lib::update_service
