#include "platform/service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/paths.h"

namespace app_lib::platform::service_manager {
namespace {

bool plain_word(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path state_file(std::string_view service_name) {
  return folders().service_runtime / "services" / (std::string(service_name) + ".pid");
}

template <class N>
std::optional<N> number(std::string_view digits) {
  N n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

// When the process started, in clock ticks since boot: field 22 of its stat
// line. Together with the id it names one process, never a later one that
// got the same id.
std::optional<std::uint64_t> start_time(std::uint32_t pid) {
  auto line = fs::read_text_up_to(fmt::format("/proc/{}/stat", pid), 4096);
  if (!line) return std::nullopt;
  // The fields after the command name, which stands in parentheses: the
  // first of them is field 3.
  const auto close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*line).substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) return number<std::uint64_t>(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// Whether the process runs this same program file. A process of another
// account may not be looked at; `unreadable` is then the answer.
bool runs_this_program(std::uint32_t pid, bool unreadable) {
  struct stat theirs {};
  struct stat ours {};
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &theirs) != 0) return errno == EACCES && unreadable;
  if (::stat("/proc/self/exe", &ours) != 0) return false;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

}  // namespace

std::optional<std::uint32_t> running_process_id(std::string_view service_name) {
  if (!plain_word(service_name)) return std::nullopt;
  // "{pid} {start time}" on the first line; a pid is at most 10 digits and a
  // start time at most 20.
  auto text = fs::read_text_up_to(state_file(service_name), 64);
  if (!text || text->size() > 64) return std::nullopt;
  std::string_view line = *text;
  if (const auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  const auto blank = line.find(' ');
  const auto pid = number<std::uint32_t>(line.substr(0, blank));
  if (!pid || *pid == 0) return std::nullopt;
  // With a start time recorded the record names exactly one process; a
  // record without one counts only for a process whose program is seen.
  const bool timed = blank != std::string_view::npos;
  if (timed) {
    const auto recorded = number<std::uint64_t>(line.substr(blank + 1));
    if (!recorded || start_time(*pid) != recorded) return std::nullopt;
  } else if (!start_time(*pid)) {
    return std::nullopt;
  }
  if (!runs_this_program(*pid, timed)) return std::nullopt;
  return pid;
}

std::expected<void, IoError> mark_running(std::string_view service_name) {
  if (!plain_word(service_name)) return std::unexpected(IoError::other("not a service name"));
  const auto path = state_file(service_name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto started = start_time(pid);
  if (!started) return std::unexpected(IoError::other("this process's start time cannot be read"));
  if (auto written = fs::replace_file(path, fmt::format("{} {}\n", pid, *started)); !written) return written;
  // Every account's processes ask whether the service runs.
  if (::chmod(path.c_str(), 0644) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

void mark_stopped(std::string_view service_name) {
  if (!plain_word(service_name)) return;
  std::error_code ignored;
  std::filesystem::remove(state_file(service_name), ignored);
}

}  // namespace app_lib::platform::service_manager
