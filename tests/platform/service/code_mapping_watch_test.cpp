#include "platform/service/code_mapping_watch_linux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/temp_folder.h"

namespace app_lib::platform::local_pipe {
namespace {

// A child of this process that waits to be told to go, then does `act`,
// says it is done and waits to be stopped.
class Child {
 public:
  explicit Child(const std::function<void()>& act) {
    if (::pipe(go_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 0;
      if (::read(go_[0], &byte, 1) != 1) ::_exit(1);
      act();
      (void)::write(done_[1], "d", 1);
      for (;;) ::pause();
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (int fd : {go_[0], go_[1], done_[0], done_[1]}) ::close(fd);
  }
  pid_t pid() const { return pid_; }
  // Tells the child to act and waits until it has.
  bool act() {
    char byte = 0;
    return ::write(go_[1], "g", 1) == 1 && ::read(done_[0], &byte, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};

// Every way a process comes to run code from a file or memory is seen, from
// any of its threads; a mapping of data is not code.
TEST(CodeMappingWatch, AProcessThatMapsCodeAnyWayIsToldChanged) {
  auto watch = CodeMappingWatch::open();
  if (!watch) GTEST_SKIP() << "this account cannot watch every processor's mappings";
  test_support::TempFolder temp;
  const auto file = temp.write("code.so", std::string(8192, '\0'));
  auto map_file = [&](int protection) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    return fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, protection, MAP_PRIVATE, fd, 0);
  };
  const struct {
    const char* way;
    std::function<void()> act;
    bool changed;
  } cases[] = {
      {"a file mapped as code", [&] { (void)map_file(PROT_READ | PROT_EXEC); }, true},
      {"a file mapped as data, then made code",
       [&] {
         void* at = map_file(PROT_READ);
         if (at != MAP_FAILED) (void)::mprotect(at, 4096, PROT_READ | PROT_EXEC);
       },
       true},
      {"memory made code",
       [] {
         void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (at != MAP_FAILED) (void)::mprotect(at, 4096, PROT_READ | PROT_EXEC);
       },
       true},
      {"a file mapped as code by another thread",
       [&] { std::thread([&] { (void)map_file(PROT_READ | PROT_EXEC); }).join(); }, true},
      {"a file mapped as data", [&] { (void)map_file(PROT_READ); }, false},
      {"nothing mapped", [] {}, false},
  };
  // Other processes filling a ring meanwhile renew the watch, which tells
  // every process changed: a case that expects none then tells nothing.
  for (const auto& c : cases) {
    Child child(c.act);
    ASSERT_GT(child.pid(), 0) << c.way;
    const auto renewals = watch->renewals();
    const auto mark = watch->mark(child.pid());
    ASSERT_TRUE(child.act()) << c.way;
    const bool unchanged = watch->unchanged_since(child.pid(), mark);
    if (c.changed) {
      EXPECT_FALSE(unchanged) << c.way;
    } else if (watch->renewals() == renewals) {
      EXPECT_TRUE(unchanged) << c.way;
    }
  }
}

// Reports that did not fit in a full ring may have told of any process: the
// watch counts that as a change for every one and starts again, after which
// a process that maps nothing is unchanged again.
TEST(CodeMappingWatch, AFullRingCountsAsAChangeForEveryProcess) {
  auto watch = CodeMappingWatch::open();
  if (!watch) GTEST_SKIP() << "this account cannot watch every processor's mappings";
  Child idle([] {});
  ASSERT_GT(idle.pid(), 0);
  const auto mark = watch->mark(idle.pid());
  const auto renewals = watch->renewals();
  // Many mappings from one processor, so that they fill its ring.
  Child busy([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    (void)::sched_setaffinity(0, sizeof(one), &one);
    for (int i = 0; i < 20000; ++i) {
      void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at != MAP_FAILED) ::munmap(at, 4096);
    }
  });
  ASSERT_TRUE(busy.act());
  EXPECT_FALSE(watch->unchanged_since(idle.pid(), mark));
  EXPECT_GT(watch->renewals(), renewals);
  const auto after = watch->renewals();
  const auto again = watch->mark(idle.pid());
  const bool unchanged = watch->unchanged_since(idle.pid(), again);
  if (watch->renewals() == after) {
    EXPECT_TRUE(unchanged);
  }
}

}  // namespace
}  // namespace app_lib::platform::local_pipe
