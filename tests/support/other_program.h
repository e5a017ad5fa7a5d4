// A process that runs another program file than the tests (the system's
// `sleep`), recorded as the running service of a name, as a service started
// from another copy of the program would record itself.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system/paths.h"
#include "platform/process/session_processes.h"

namespace app_lib::test_support {

class OtherProgram {
 public:
  OtherProgram() {
    char arg0[] = "sleep";
    char arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    char* envp[] = {nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, envp) != 0) pid_ = 0;
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // The program file the process runs, as the system names it.
  std::filesystem::path program() const {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe");
  }

  // Writes the service's record in the service runtime folder, with the
  // process's start time (`timed`) or without it.
  bool record_as(const std::string& service_name, bool timed = true) const {
    const auto info = platform::processes::find(pid());
    if (!info) return false;
    const auto folder = platform::folders().service_runtime / "services";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / (service_name + ".pid"), std::ios::trunc);
    out << pid_;
    if (timed) out << ' ' << info->started;
    out << '\n';
    return static_cast<bool>(out);
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace app_lib::test_support
