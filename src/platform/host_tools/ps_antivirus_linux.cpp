#include <fmt/format.h>

#include <set>

#include "platform/host_tools/scripts.h"
#include "platform/service/service_manager.h"
#include "platform/process/session_processes.h"

namespace app_lib::platform::host_tools {

namespace antivirus_script {

// The state the product record gives a scanner that runs and is up to date.
constexpr std::uint32_t kRunning = 397312;
// The program's background service, which holds its real-time protection.
constexpr std::string_view kOwnService = "CorvantisUpdate";
// Scanner daemons known by their process name.
constexpr std::string_view kScannerDaemons[] = {"clamd"};

}  // namespace antivirus_script

// The scanners that run on this computer, one "name|state" line each, as the
// product records list them: the program's own protection service while it
// runs, and scanner daemons found among the processes. Nothing is listed for
// a scanner that does not run: nothing here can tell it is installed.
int ps_antivirus(std::span<const std::string>, ToolIo& io) {
  namespace av = antivirus_script;
  if (platform::service_manager::running_process_id(av::kOwnService))
    io.out += fmt::format("Corvantis protection service|{}\r\n", av::kRunning);
  std::set<std::string> seen;
  for (const auto& process : platform::processes::list()) {
    for (auto daemon : av::kScannerDaemons)
      if (process.name == daemon && seen.insert(process.name).second)
        io.out += fmt::format("{}|{}\r\n", process.name, av::kRunning);
  }
  // An answer all the same, so that the check says no antivirus was reported
  // rather than that the question went unanswered.
  if (io.out.empty()) io.out += "No antivirus runs on this computer.\r\n";
  return 0;
}

}  // namespace app_lib::platform::host_tools
