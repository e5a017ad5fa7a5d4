// Puts the test process in a login session of the kernel's own, as a sign-in
// does: the login uid written starts a session that every process started
// from this thread afterwards carries. The pipe's served end reads a caller's
// session from the kernel only, so a test whose callers must count as signed
// in starts them from here. Needs the right to set the login uid (root).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/process/session_processes.h"

namespace app_lib::test_support {

// True when this process is in a session now (it was already, or the login
// uid could be written).
inline bool enter_login_session(std::uint32_t uid) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  if (platform::processes::kernel_session(self)) return true;
  {
    std::ofstream login("/proc/self/loginuid");
    login << uid;
  }
  return platform::processes::kernel_session(self).has_value();
}

// Whether this process is outside every session, so that what it starts is too.
inline bool outside_every_session() {
  return !platform::processes::kernel_session(static_cast<std::uint32_t>(::getpid())).has_value();
}

// Takes this process out of its login session: the login uid is unset again,
// which ends its session (the same right is needed).
inline void leave_login_session() {
  std::ofstream login("/proc/self/loginuid");
  login << static_cast<std::uint32_t>(-1);
}

// Held by a test that may enter a login session: at its end a session that
// the process was not in when it was made is left again, so the tests after
// it in the same process run outside every session, as the test program
// starts.
class LeavesLoginSession {
 public:
  LeavesLoginSession() : was_in_(!outside_every_session()) {}
  ~LeavesLoginSession() {
    if (!was_in_ && !outside_every_session()) leave_login_session();
  }
  LeavesLoginSession(const LeavesLoginSession&) = delete;
  LeavesLoginSession& operator=(const LeavesLoginSession&) = delete;

 private:
  bool was_in_;
};

}  // namespace app_lib::test_support
