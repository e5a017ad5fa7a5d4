// Runs a check as another account: the tests run as root, and what a person's
// process finds (its default folders, the files it may not open) shows only
// in a process of that person. The check runs in a child process that has
// taken the account's ids, and its answer comes back as the child's exit code.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace app_lib::test_support {

inline constexpr uid_t kPersonUid = 65534;

// True when `check` ran as `uid` and answered true.
inline bool passes_as(uid_t uid, const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
      _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace app_lib::test_support
