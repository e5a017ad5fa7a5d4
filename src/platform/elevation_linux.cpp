/*
 * Runs a program as administrator by passing it and its arguments to pkexec, then polls the child
 * every 50 ms until it exits or the wait is over.
 */
#include "platform/elevation.h"

#include <thread>

#include "platform/process.h"

namespace app_lib::platform::elevation {
namespace {

constexpr const char* kAgent = "/usr/bin/pkexec";
// The agent's own exit codes: the person dismissed the question, or may not.
constexpr std::int32_t kDismissed = 126;
constexpr std::int32_t kNotAuthorized = 127;

}  // namespace

std::expected<std::int32_t, std::string> run_elevated(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds wait) {
  ProcessCommand command{.program = kAgent, .args = {program.string()}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected("could not ask for administrator permission: " + child.error());
  // The clock starts at launch, so the time the person takes to answer the question counts too.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto status = child->exit_status();
    if (!status) return std::unexpected("could not ask for administrator permission: " + status.error());
    // Empty while the child still runs. Checked before the deadline, so an exit during the last
    // sleep still counts.
    if (*status) {
      child->wait();
      // pkexec passes on the program's own exit code, so a program run here must not use 126 or
      // 127 for its results.
      if (**status == kDismissed || **status == kNotAuthorized)
        return std::unexpected(std::string("Administrator permission was not given."));
      return **status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill_group();
      child->wait();
      return std::unexpected(std::string("the elevated copy did not finish in time"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace app_lib::platform::elevation
