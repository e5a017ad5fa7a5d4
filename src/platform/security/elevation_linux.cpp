#include "platform/security/elevation.h"

#include <cstdlib>
#include <thread>

#include "platform/process/process.h"

namespace app_lib::platform::elevation {
namespace {

constexpr const char* kAgent = "/usr/bin/pkexec";
// A stand-in agent may be named for test runs on machines without one; it
// decides nothing itself: the service still checks that the approving copy
// runs as an administrator in the asking person's session.
constexpr const char* kAgentVariable = "CORVANTIS_ELEVATION_AGENT";

std::string agent_program() {
  const char* named = std::getenv(kAgentVariable);
  if (named != nullptr && named[0] == '/') return named;
  return kAgent;
}
// The agent's own exit codes: the person dismissed the question, or may not.
constexpr std::int32_t kDismissed = 126;
constexpr std::int32_t kNotAuthorized = 127;

}  // namespace

std::expected<std::int32_t, std::string> run_elevated(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds wait) {
  ProcessCommand command{.program = agent_program(), .args = {program.string()}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected("could not ask for administrator permission: " + child.error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto status = child->exit_status();
    if (!status) return std::unexpected("could not ask for administrator permission: " + status.error());
    if (*status) {
      child->wait();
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
