#include "service/update/files.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/fs.h"
#include "platform/process/launch.h"
#include "platform/system/paths.h"

namespace app_lib::update_service {
namespace {

namespace fs = std::filesystem;

// The most a state or outcome file may hold.
constexpr std::size_t kFileLimit = 65536;

template <class T>
FileRead<T> read_record(const fs::path& path) {
  auto text = platform::fs::read_text_up_to(path, kFileLimit);
  if (!text) {
    if (text.error().os_code == static_cast<int>(std::errc::no_such_file_or_directory)) return Absent{};
    return Unreadable{text.error().display()};
  }
  if (text->size() > kFileLimit) return Unreadable{fmt::format("over {} bytes", kFileLimit)};
  auto record = codec::from_text<T>(*text);
  if (!record) return Unreadable{record.error().display()};
  return std::move(*record);
}

template <class T>
std::expected<void, std::string> write_record(const fs::path& path, const T& record) {
  if (auto written = platform::fs::replace_file(path, codec::to_text(record)); !written)
    return std::unexpected(fmt::format("{}: {}", path.string(), written.error().display()));
  return {};
}

std::string random_suffix() {
  std::random_device seed;
  return fmt::format("{:08x}{:08x}", seed(), seed());
}

}  // namespace

std::string outcome_time(const DateTime& time) {
  return time.to_rfc3339_offset();
}

FileRead<UpdateServiceState> read_state(const fs::path& path) {
  return read_record<UpdateServiceState>(path);
}
FileRead<UpdateOutcome> read_outcome(const fs::path& path) {
  return read_record<UpdateOutcome>(path);
}

std::expected<void, std::string> write_state(const fs::path& path, const UpdateServiceState& state) {
  return write_record(path, state);
}
std::expected<void, std::string> write_outcome(const fs::path& path, const UpdateOutcome& outcome) {
  return write_record(path, outcome);
}

std::expected<void, std::string> remove_outcome(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.string(), IoError::from(ec).display()));
  return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out)
    return std::unexpected(
        fmt::format("{}: {}", path.string(), IoError::from_errno(errno ? errno : EIO).display()));
  return {};
}

std::expected<StagedJob, std::string> write_job(const fs::path& parent, const Job& job,
                                                std::span<const std::uint8_t> installer) {
  const std::string suffix = random_suffix();
  const fs::path folder = parent / ("CorvantisUpdate-" + suffix);
  std::uint32_t runner_pid = 0;
  if (auto made = platform::make_private_folder(folder); !made) return std::unexpected(made.error());
  auto staged = [&]() -> std::expected<void, std::string> {
    if (auto w = write_file(folder / "setup.exe", installer); !w) return w;
    const std::string text = codec::to_text(job);
    if (auto w = write_file(folder / kJobFileName,
                            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        !w)
      return w;
    std::error_code ec;
    fs::copy_file(job.app_exe, folder / "update-runner.exe", fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("copying {}: {}", job.app_exe, IoError::from(ec).display()));
    fs::permissions(folder / "update-runner.exe", fs::perms::owner_all, ec);
    fs::create_directory(folder / "tmp", ec);
    if (ec)
      return std::unexpected(fmt::format("{}: {}", (folder / "tmp").string(), IoError::from(ec).display()));
    auto started = platform::launch::start_and_let_run_in({.program = folder / "update-runner.exe",
                                                           .args = {"--update-runner", folder.string()},
                                                           .working_folder = folder},
                                                          "corvantis-update-runner-" + suffix);
    if (!started) return std::unexpected("starting the runner: " + started.error());
    runner_pid = *started;
    return {};
  }();
  if (!staged) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return std::unexpected(staged.error());
  }
  return StagedJob{folder, runner_pid};
}

}  // namespace app_lib::update_service
