// What a started program gets of the process that starts it: its standard
// output, and no other descriptor, also none this process holds without
// close-on-exec (as one handed down by whoever started it). A program left
// running would otherwise keep such a pipe open, and its reader waiting.
#include "platform/process/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace app_lib::platform {
namespace {

TEST(ChildProcess, GetsNoDescriptorBeyondItsStandardOnes) {
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);  // without close-on-exec, as a caller's pipe is handed down
  const std::string held = std::to_string(inherited[1]);
  auto child = ChildProcess::start(
      {.program = "/bin/sh",
       .args = {"-c", "if [ -e /proc/$$/fd/" + held + " ]; then echo held; else echo none; fi"}});
  ASSERT_TRUE(child) << child.error();
  auto output = child->take_output();
  auto said = output.read_all();
  child->wait();
  ::close(inherited[0]);
  ::close(inherited[1]);
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(std::string(said->begin(), said->end()), "none\n");
}

}  // namespace
}  // namespace app_lib::platform
