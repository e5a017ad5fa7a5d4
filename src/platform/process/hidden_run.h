// Runs one outside tool to completion without a window, collects its standard
// output and gives up after a time limit. The only way the program runs the
// tools whose output it parses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.h"

namespace app_lib::hidden {

// Program path, arguments and creation flags. The caller sets kCreateNoWindow
// itself; the runner adds no flags.
using Command = platform::ProcessCommand;
using platform::kCreateNoWindow;

struct Output {
  // Every byte the program wrote to standard output, in order.
  std::vector<std::uint8_t> stdout_bytes;
  // Always empty: standard error is not collected.
  std::vector<std::uint8_t> stderr_bytes;
  // The program's exit code; a program ended by a signal reports 128 + the
  // signal's number.
  std::int32_t status = 0;
  // The program wrote more than the most that is read: `stdout_bytes` holds
  // the first of it, the program was ended then and `status` says nothing.
  bool cut_short = false;
};

// The most of a tool's standard output that is read unless the caller asks
// for less: far past what any tool the program parses writes.
inline constexpr std::size_t kMostOutputBytes = 64u << 20;

// Runs `command` and waits at most `limit` (checked every 200 ms, the exit
// before the deadline). Nothing when the program could not be started, waiting
// for it failed, or the limit passed; the program and everything it started are
// then ended. A program that ends but leaves something it started holding its
// output open past the limit counts as timed out too. At most `most` bytes of
// its output are kept: past them the reading stops at once, the program and
// everything it started are ended and the output is `cut_short`.
std::optional<Output> run_with_timeout(Command command, std::chrono::nanoseconds limit,
                                       std::size_t most = kMostOutputBytes);

// An exit status as the system words it: "exit code: " and the code in
// decimal, or in hexadecimal with "0x" when its top bit is set.
std::string exit_code_text(std::int32_t status);

// The full path of a Windows tool in the system folder, for example
// "bcdedit.exe" -> <system folder>/bcdedit.exe.
std::filesystem::path tool_path(std::string_view file_name);

}  // namespace app_lib::hidden
