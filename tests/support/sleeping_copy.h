// A copy of the system's `sleep` under a name of the test's choosing, running
// detached (started through a shell that exits at once, so that the test's
// process is not its parent and it goes when ended), for tests that find or
// end a program by its file.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process/session_processes.h"

namespace app_lib::test_support {

class SleepingCopy {
 public:
  // Copies `sleep` to `file` and starts it; pid() is 0 when it did not start
  // or was not seen running that file within ten seconds (a loaded machine
  // can be slow to start it).
  explicit SleepingCopy(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::copy_file("/bin/sleep", file, ec);
    if (ec) return;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, ec);
    const std::string line = "'" + file.string() + "' 60 >/dev/null 2>&1 & echo $!";
    std::FILE* out = ::popen(line.c_str(), "r");
    if (!out) return;
    unsigned pid = 0;
    const bool read = std::fscanf(out, "%u", &pid) == 1;
    ::pclose(out);
    if (!read) return;
    for (int n = 0; n < 1000; ++n) {
      auto seen = platform::processes::find(pid);
      if (seen && seen->path == file.string()) {
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ~SleepingCopy() {
    if (pid_ && platform::processes::find(pid_)) ::kill(static_cast<pid_t>(pid_), SIGKILL);
  }
  SleepingCopy(const SleepingCopy&) = delete;
  SleepingCopy& operator=(const SleepingCopy&) = delete;

  std::uint32_t pid() const { return pid_; }

 private:
  std::uint32_t pid_ = 0;
};

}  // namespace app_lib::test_support
