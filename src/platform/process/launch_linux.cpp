#include "platform/process/launch.h"

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/process/thread.h"

namespace app_lib::platform::launch {

namespace {

std::expected<std::uint32_t, std::string> start_reaped(const ProcessCommand& command) {
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected(child.error());
  const auto pid = static_cast<std::uint32_t>(child->pid());
  auto owned = std::make_shared<ChildProcess>(std::move(*child));
  auto reaper = thread::spawn_detached("launched", [owned] {
    OutputPipe output = owned->take_output();
    (void)output.read_all();
    for (;;) {
      auto status = owned->exit_status();
      if (!status || *status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    owned->wait();
  });
  // Without a reaper thread the program is left running unreaped rather than
  // ended here.
  if (!reaper) new std::shared_ptr<ChildProcess>(std::move(owned));
  return pid;
}

}  // namespace

std::expected<void, std::string> start_and_let_run(const ProcessCommand& command) {
  auto started = start_reaped(command);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<std::uint32_t, std::string> start_and_let_run_in(const ProcessCommand& command,
                                                               const std::string& scope) {
  std::error_code ec;
  const bool managed = std::filesystem::is_directory("/run/systemd/system", ec) &&
                       std::filesystem::exists("/usr/bin/systemd-run", ec);
  if (scope.empty() || !managed) return start_reaped(command);
  // The scope's start runs the program in the same process.
  ProcessCommand scoped = command;
  scoped.program = "/usr/bin/systemd-run";
  scoped.args = {"--scope", "--quiet", "--collect", "--unit=" + scope, "--", command.program.string()};
  scoped.args.insert(scoped.args.end(), command.args.begin(), command.args.end());
  return start_reaped(scoped);
}

bool running_elevated() {
  return ::geteuid() == 0;
}

}  // namespace app_lib::platform::launch

#include <cerrno>
#include <cstring>

#include "platform/system/paths.h"

namespace app_lib::platform::launch {

std::string restart_self(const std::vector<std::string>& args) {
  auto program = executable_path();
  if (!program) return program.error();
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(program->string());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program->c_str(), argv.data());
  return std::strerror(errno);
}

void end_now(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

}  // namespace app_lib::platform::launch
