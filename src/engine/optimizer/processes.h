// Ending a process the person chose from the slowness diagnosis, guarded so
// that only the very process the person saw is ended, never a part of Windows
// or of Corvantis, nor anything Corvantis started; and the rows of the
// diagnosis that say which processes may be ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::optimizer {

// Whether `path` lies inside `folder`: compared in lower case, the folder's
// trailing separators trimmed, the separator after it required. The host's
// own separator "/" counts as "\".
bool is_under_folder(std::string_view path, std::string_view folder);

// The folder of this program's executable, as text; none when it cannot be read.
std::optional<std::string> own_folder_text();
// This process's id (0 when it cannot be read).
std::uint32_t own_pid();

// SystemRoot, else windir, else empty.
std::string windows_folder();

// False for the first process (id 1, or 0), this program, a process without a
// program path, and programs under the Windows folder or the program's own
// folder.
bool may_end_process(const std::optional<std::string>& program_path, std::string_view windows_folder,
                     const std::optional<std::string>& own_folder, std::uint32_t pid, std::uint32_t own_pid);

// Walks up at most eight parents; true when one of them is `own_pid`.
bool started_by(std::uint32_t pid, const std::map<std::uint32_t, std::uint32_t>& parents,
                std::uint32_t own_pid);

// Ends the process and waits for it: true when it ended within the wait,
// false when it still ran, or the system's error text.
std::expected<bool, std::string> terminate_pid(std::uint32_t pid, std::chrono::milliseconds wait);

EndProcessResult end_process(std::uint32_t pid, const std::string& name, std::uint64_t started_at);

// One process of a snapshot, as the diagnosis reads it.
struct SnapshotProcess {
  std::uint32_t pid = 0;
  std::string name;
  std::optional<std::uint32_t> parent;
  std::optional<std::string> path;
  std::uint64_t memory_bytes = 0;
  std::uint64_t started_at = 0;
  // Processor use in percent of one core.
  double cpu_percent = 0;
};

std::vector<ProcessInfo> process_info_rows(const std::vector<SnapshotProcess>& snapshot,
                                           std::uint32_t processors, std::string_view windows_folder,
                                           const std::optional<std::string>& own_folder,
                                           const std::map<std::uint32_t, std::uint32_t>& parents,
                                           std::uint32_t own_pid);

}  // namespace app_lib::optimizer
