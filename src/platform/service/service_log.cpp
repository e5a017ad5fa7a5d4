#include "platform/service/service_log.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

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
  const auto mode = !ec && size > kLogMostBytes ? std::ios::trunc : std::ios::app;
  std::ofstream out(path, mode | std::ios::out | std::ios::binary);
  if (!out) return;
  std::string text(message);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  out << fmt::format("{:%Y-%m-%dT%H:%M:%S}Z [{}] {}\n", now, platform::processes::current_pid(), text);
}

}  // namespace app_lib::update_service
