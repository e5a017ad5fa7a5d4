#include "platform/service/service_log.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/log.h"
#include "platform/fs/log_file.h"
#include "platform/process/session_processes.h"
#include "platform/system/paths.h"

namespace app_lib::update_service {
namespace {

struct LogFolder {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
  // The file of the folder last written to, kept open until the folder in
  // force changes.
  std::filesystem::path file_path;
  std::shared_ptr<platform::LogFile> file;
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

std::shared_ptr<platform::LogFile> file_in(const std::filesystem::path& folder) {
  auto& held = log_folder();
  std::lock_guard lock(held.mutex);
  auto path = folder / kLogFileName;
  if (!held.file || held.file_path != path) {
    // Only its owner reads it: the lines name accounts, files and refusals,
    // so a file left wider by an older build is narrowed.
    held.file = std::make_shared<platform::LogFile>(path, kLogMostBytes, platform::OthersAccess::Narrowed);
    held.file_path = std::move(path);
  }
  return held.file;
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
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  file_in(folder)->append(fmt::format("{:%Y-%m-%dT%H:%M:%S}Z [{}] {}\n", now,
                                      platform::processes::current_pid(), log::escape_controls(message)));
}

}  // namespace app_lib::update_service
