// Whether one of the program's services runs, and its process id, as the
// system's service manager would tell it. A running service keeps a state
// file in the service's runtime folder with its process id and start time; a
// query believes it only while that very process lives and runs this same
// program (when the querying account may look at it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::service_manager {

// Why no service of that name serves this process: none runs, or one runs
// from `other_program`, a program file other than this process's (known only
// when its record names that very process and this account may look at it).
struct NotRunning {
  std::optional<std::filesystem::path> other_program;
  std::uint32_t pid = 0;  // the other program's process, when known
};

// The process id of the running service of that name, or why there is none:
// no state file, an unreadable one, a process that ended, or a process that
// runs another program.
std::expected<std::uint32_t, NotRunning> service_process(std::string_view service_name);

// The same without the reason.
std::optional<std::uint32_t> running_process_id(std::string_view service_name);

// Whether the file of this device and inode is this process's own program
// file (read once: it does not change while the process runs).
bool is_this_program(std::uint64_t device, std::uint64_t inode);

// The running service of that name as `service_process` finds it, found once
// and then watched: while the process found has not ended, still runs the
// program it ran, and its record is the same file, unchanged, asking again
// reads neither the record nor the process's files (a service that starts
// again writes a new record, and the process found has ended). Safe from any
// thread.
class WatchedService {
 public:
  explicit WatchedService(std::string service_name);
  ~WatchedService();
  WatchedService(const WatchedService&) = delete;
  WatchedService& operator=(const WatchedService&) = delete;

  std::expected<std::uint32_t, NotRunning> process();

  struct Found;

 private:
  std::string name_;
  std::mutex mutex_;
  std::unique_ptr<Found> found_;
};

// Opens a folder of the service's runtime folder, made (mode 0755) when it
// is missing, as one that no other account can change: no link anywhere on
// its way, owned by this process's account and writable by no other. A
// missing folder is made in its parent as opened with no link on the way,
// never through one (a missing parent is made the same way). One
// that others may read and enter gets mode 0755, so that every account can
// reach what the service puts there. Errors: "{folder} is not the service's
// own folder (owned by uid {u}, mode {o})", or the system's (a link on the
// way gives the system's error for too many levels of links).
std::expected<platform::fs::Directory, IoError> open_own_folder(const std::filesystem::path& folder);

// The running service's hold on its record: while it is kept, the record
// names this process and no second service of the same name can take it;
// dropping it removes the record.
class RunningMark {
 public:
  RunningMark(platform::fs::Directory folder, int lock, std::string record)
      : folder_(std::move(folder)), lock_(lock), record_(std::move(record)) {}
  RunningMark(RunningMark&& other) noexcept;
  RunningMark& operator=(RunningMark&&) = delete;
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark();

 private:
  platform::fs::Directory folder_;
  int lock_ = -1;
  std::string record_;
};

// Records the calling process as the running service of that name, in the
// "services" folder of the service's runtime folder (both as
// `open_own_folder` opens them), and holds a lock beside the record. When
// another process holds it: "the service already runs as process {pid}".
std::expected<RunningMark, IoError> mark_running(std::string_view service_name);

}  // namespace app_lib::platform::service_manager
