#include "platform/service/service_log.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/log.h"
#include "platform/system/paths.h"
#include "platform/process/session_processes.h"

namespace app_lib::update_service {
namespace {

struct LogFolder {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
};

LogFolder& log_folder() {
  static LogFolder held;
  return held;
}

std::filesystem::path folder_in_force() {
  auto& held = log_folder();
  std::lock_guard lock(held.mutex);
  if (held.folder) return *held.folder;
  return platform::folders().data;
}

}  // namespace

void set_log_folder(const std::filesystem::path& folder) {
  auto& held = log_folder();
  std::lock_guard lock(held.mutex);
  if (!held.folder) held.folder = folder;
}

void forget_log_folder() {
  auto& held = log_folder();
  std::lock_guard lock(held.mutex);
  held.folder.reset();
}

void log_line(std::string_view message) {
  const std::filesystem::path folder = folder_in_force();
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto path = folder / kLogFileName;
  const auto size = std::filesystem::file_size(path, ec);
  #ifdef _WIN32
  const int start_over = !ec && size > kLogMostBytes ? _O_TRUNC : 0;
#else
  const int start_over = !ec && size > kLogMostBytes ? O_TRUNC : 0;
#endif
  // Only its owner reads it: the lines name accounts, files and refusals.
  // (On Windows the service's data folder's own access list keeps others
  // out, and the C library's open knows no links or modes.)
#ifdef _WIN32
  const int fd = ::_open(path.string().c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | start_over,
                         _S_IREAD | _S_IWRITE);
  if (fd < 0) return;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | start_over, 0600);
  if (fd < 0) return;
  struct stat st {};
  // One left wider by an older build is narrowed.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
#endif
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z [{}] {}\n", now, platform::processes::current_pid(),
                                       log::escape_controls(message));
  for (std::string_view rest = line; !rest.empty();) {
    const auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace app_lib::update_service
