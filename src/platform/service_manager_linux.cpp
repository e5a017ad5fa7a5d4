#include "platform/service_manager.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <system_error>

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
  return folders().runtime / "services" / (std::string(service_name) + ".pid");
}

}  // namespace

std::optional<std::uint32_t> running_process_id(std::string_view service_name) {
  if (!plain_word(service_name)) return std::nullopt;
  // A process id is at most 10 digits; no more than a first line of that is
  // taken, read as a regular file only (never through a link or from a fifo).
  auto read = fs::read_text_up_to(state_file(service_name), 11);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  if (text.size() > 10) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  // The process must live and run this program.
  std::error_code ec_theirs, ec_ours;
  const auto theirs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec_theirs);
  const auto ours = std::filesystem::read_symlink("/proc/self/exe", ec_ours);
  if (ec_theirs || ec_ours || theirs != ours) return std::nullopt;
  return pid;
}

std::expected<void, IoError> mark_running(std::string_view service_name) {
  if (!plain_word(service_name)) return std::unexpected(IoError::other("not a service name"));
  const auto path = state_file(service_name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec));
  return fs::replace_file(path, std::to_string(::getpid()) + "\n");
}

void mark_stopped(std::string_view service_name) {
  if (!plain_word(service_name)) return;
  std::error_code ignored;
  std::filesystem::remove(state_file(service_name), ignored);
}

}  // namespace app_lib::platform::service_manager
