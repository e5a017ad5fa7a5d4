// The update service's files: reading and writing its state and outcome
// files, counting its own tries at a version, and staging one update job for
// the update runner.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/records/datetime.h"
#include "base/records/update_files.h"

namespace app_lib::update_service {

inline constexpr std::string_view kJobFileName = "job.json";
inline constexpr std::string_view kOutcomeFileName = "update-outcome.json";
inline constexpr std::string_view kStateFileName = "update-service.json";

// The time text of the outcome's `at`: RFC 3339 in UTC, "+00:00", with as
// many fraction digits (none, 3, 6 or 9) as the time needs.
std::string outcome_time(const DateTime& time);

// A state or outcome file as it was read.
struct Absent {
  bool operator==(const Absent&) const = default;
};
struct Unreadable {
  std::string error;
  bool operator==(const Unreadable&) const = default;
};
template <class T>
using FileRead = std::variant<Absent, Unreadable, T>;

FileRead<UpdateServiceState> read_state(const std::filesystem::path& path);
FileRead<UpdateOutcome> read_outcome(const std::filesystem::path& path);

// Writes the whole record to "NAME.json.new", flushed, renamed over the file.
// Failure: "{path}: {error}".
std::expected<void, std::string> write_state(const std::filesystem::path& path,
                                             const UpdateServiceState& state);
std::expected<void, std::string> write_outcome(const std::filesystem::path& path,
                                               const UpdateOutcome& outcome);
std::expected<void, std::string> remove_outcome(const std::filesystem::path& path);

// Creates or empties the file and writes every byte. Failure: "{path}: {error}".
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// Stages one install in a fresh private folder "CorvantisUpdate-…" under
// `parent`: setup.exe (the installer), job.json, update-runner.exe (a copy of
// the job's app_exe) and an empty tmp, then starts the runner from it with
// "--update-runner" and the folder. Any failure removes the whole folder and
// gives its text ("copying {app_exe}: {error}", "starting the runner: {error}").
// The runner is started in a unit of its own where the service manager runs,
// so that a restart of the service by the installer does not end it.
struct StagedJob {
  std::filesystem::path folder;
  std::uint32_t runner_pid = 0;
};
std::expected<StagedJob, std::string> write_job(const std::filesystem::path& parent, const Job& job,
                                                std::span<const std::uint8_t> installer);

}  // namespace app_lib::update_service
