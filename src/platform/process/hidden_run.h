// Runs one outside tool to completion without a window, collects its standard
// output and gives up after a time limit. The only way the program runs the
// tools whose output it parses.
#pragma once

#include <chrono>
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
};

// Runs `command` and waits at most `limit` (checked every 200 ms, the exit
// before the deadline). Nothing when the program could not be started, waiting
// for it failed, or the limit passed; the program and everything it started are
// then ended. A program that ends but leaves something it started holding its
// output open past the limit counts as timed out too.
std::optional<Output> run_with_timeout(Command command, std::chrono::nanoseconds limit);

// An exit status as the system words it: "exit code: " and the code in
// decimal, or in hexadecimal with "0x" when its top bit is set.
std::string exit_code_text(std::int32_t status);

// The full path of a Windows tool in the system folder, for example
// "bcdedit.exe" -> <system folder>/bcdedit.exe.
std::filesystem::path tool_path(std::string_view file_name);

}  // namespace app_lib::hidden
