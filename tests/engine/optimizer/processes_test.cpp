// Ending a process: only the very process the person saw, never one that this
// program started.
#include "engine/optimizer/processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "optimizer_fixture.h"
#include "platform/process/session_processes.h"

namespace app_lib::optimizer {
namespace {

namespace procs = platform::processes;

// A sleeping process that this program did not start: its starter exits at
// once, so it belongs to the system's first process.
std::uint32_t orphan_sleeper() {
  std::FILE* out = ::popen("sleep 60 >/dev/null 2>&1 & echo $!", "r");
  if (!out) return 0;
  unsigned pid = 0;
  if (std::fscanf(out, "%u", &pid) != 1) pid = 0;
  ::pclose(out);
  return pid;
}

class EndProcessTest : public testing::OptimizerTest {
 protected:
  EndProcessTest() { env("SystemRoot", folder("Windows").string()); }
};

TEST_F(EndProcessTest, EndsTheProcessSeenAndOnlyThatOne) {
  const std::uint32_t pid = orphan_sleeper();
  ASSERT_NE(pid, 0u);
  std::optional<procs::ProcessInfo> seen;
  for (int n = 0; n < 50 && !(seen && seen->name == "sleep"); ++n) {
    seen = procs::find(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->name, "sleep");

  auto changed = end_process(pid, "sleep", seen->started_at + 5);
  EXPECT_EQ(changed.status, "changed");
  EXPECT_TRUE(procs::find(pid));
  EXPECT_EQ(end_process(pid, "other.exe", seen->started_at).status, "changed");

  auto ended = end_process(pid, "sleep", seen->started_at);
  EXPECT_EQ(ended.status, "ended") << ended.message;
  EXPECT_EQ(ended.message, "Ended sleep.");
  if (ended.status != "ended") ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(end_process(pid, "sleep", seen->started_at).status, "gone");
}

TEST_F(EndProcessTest, KeepsWhatThisProgramStartedAndItself) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<procs::ProcessInfo> seen;
  for (int n = 0; n < 50 && !(seen && seen->name == "sleep"); ++n) {
    seen = procs::find(static_cast<std::uint32_t>(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(end_process(seen->pid, seen->name, seen->started_at).status, "protected");
  EXPECT_TRUE(procs::find(seen->pid));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  auto self = procs::self();
  ASSERT_TRUE(self);
  EXPECT_EQ(end_process(self->pid, self->name, self->started_at).status, "protected");
}

TEST(ProcessRows, StartedByWalksAtMostEightParents) {
  std::map<std::uint32_t, std::uint32_t> parents;
  for (std::uint32_t p = 100; p < 120; ++p) parents[p + 1] = p;  // 101's parent is 100, ...
  EXPECT_TRUE(started_by(108, parents, 100));
  EXPECT_FALSE(started_by(109, parents, 100));
  parents[200] = 200;  // a loop ends the walk
  EXPECT_FALSE(started_by(200, parents, 1));
}

// Which processes may be ended: never the first process, one without a
// program file, this program itself, or one under the system's or this
// program's folder; a low number alone (the first few in a container) is an
// ordinary program.
TEST(ProcessRows, WhichProcessesMayBeEnded) {
  const std::optional<std::string> own = "/opt/corvantis";
  const struct {
    std::optional<std::string> path;
    std::uint32_t pid;
    bool may;
  } cases[] = {
      {"/usr/bin/sleep", 1, false},
      {"/tmp/tool", 0, false},
      {"/tmp/tool", 3, true},
      {"/tmp/tool", 4, true},
      {std::nullopt, 2, false},
      {"", 300, false},
      {"/tmp/tool", 77, false},
      {"C:\\Windows\\x.exe", 300, false},
      {"/opt/corvantis/corvantis", 300, false},
      {"/home/a/tool", 300, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_end_process(c.path, "C:\\Windows", own, c.pid, 77), c.may)
        << c.path.value_or("-") << " " << c.pid;
}

}  // namespace
}  // namespace app_lib::optimizer
