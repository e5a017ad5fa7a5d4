// Runs a check as another account: the tests run as root, and what a person's
// process finds (its default folders, the files it may not open) shows only
// in a process of that person. The check runs in a child process that has
// taken the account's ids, and its answer comes back as the child's exit code.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace app_lib::test_support {

inline constexpr uid_t kPersonUid = 65534;

// True when `check` ran as `uid` and answered true.
//
// The child is a copy of this process's calling thread only: a lock another
// thread held at the fork (the allocator's, when a background thread of an
// earlier test was allocating just then) stays held in the child for ever,
// and the child's first allocation waits on it. Such a child is ended by its
// alarm and the check is forked again; a check itself takes milliseconds.
inline bool passes_as(uid_t uid, const std::function<bool()>& check) {
  constexpr unsigned kChildSeconds = 60;
  constexpr int kForks = 5;
  for (int round = 0; round < kForks; ++round) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      ::alarm(kChildSeconds);
      if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(2);
      _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) continue;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return false;
}

}  // namespace app_lib::test_support
