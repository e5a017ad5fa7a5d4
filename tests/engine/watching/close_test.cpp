// Closing a not-so-safe program: which of its processes are ended, and the
// sentence for each outcome; and one real process ended.
#include "engine/watching/close.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/optimizer/processes.h"
#include "engine/scanner/scoped_env.h"
#include "support/sleeping_copy.h"
#include "support/temp_folder.h"

namespace app_lib::engine::watching {
namespace close_test {

namespace procs = platform::processes;

// Builds a list entry without a real process. The name is taken from p.path, as the argument has
// already been moved from by then.
procs::ProcessInfo process(std::uint32_t pid, std::string path) {
  procs::ProcessInfo p;
  p.pid = pid;
  p.path = std::move(path);
  p.name = std::filesystem::path(*p.path).filename().string();
  return p;
}

TEST(EndProgramProcesses, EndsOnlyWhatMayBeEndedAndSaysHowManyPartsStillRun) {
  test_support::TempFolder temp;
  const std::string windows = (temp.path() / "Windows").string();
  // Points the system's folder into the temporary tree, so the case for that folder works on a
  // computer of any kind.
  scanner::testing::ScopedEnv root("SystemRoot", windows);
  const auto own_folder = optimizer::own_folder_text();
  ASSERT_TRUE(own_folder);
  const std::uint32_t own = procs::current_pid();
  const std::string program = "/opt/helper/Helper.bin";
  const std::string title = "Remote Helper";
  const std::string closed =
      "Closed Remote Helper: anyone connected through it is cut off. Its file is still on this computer: Open "
      "folder shows where.";
  // `left` counts the parts still running and `kept` all that belong to the program, including
  // those that may not be ended.
  auto still = [](int left, int kept) {
    return "The system did not let Corvantis close all of Remote Helper (" + std::to_string(left) + " of " +
           std::to_string(kept) +
           " parts are still running): it may run as an administrator. Close it in its own window, or restart "
           "the computer.";
  };
  // A pid in `refuses` makes the ending answer false, one in `fails` makes it return an error;
  // both count as still running. `asked` is the exact order of pids for which ending was tried, so
  // a protected process must be counted in the sentence yet be missing there.
  struct Case {
    std::string what, path;
    std::vector<procs::ProcessInfo> running;
    std::set<std::uint32_t> refuses, fails;
    bool done;
    std::string sentence;
    std::vector<std::uint32_t> asked;
  };
  const std::string in_windows = windows + "/helper.bin";
  const std::string in_own = *own_folder + "/helper.bin";
  // In the last case 907 differs from the program's path just in upper and lower case and is
  // ended. 909 has a longer file name and is left out, so 907 and 908 are asked.
  const Case cases[] = {
      {"none running", program, {process(900, "/opt/other/other.bin")}, {}, {}, true,
       "Remote Helper is no longer running.", {}},
      {"the first process", program, {process(1, program)}, {}, {}, false, still(1, 1), {}},
      {"this program's own process", program, {process(own, program)}, {}, {}, false, still(1, 1), {}},
      {"under the system's folder", in_windows, {process(901, in_windows)}, {}, {}, false, still(1, 1), {}},
      {"under this program's folder", in_own, {process(902, in_own)}, {}, {}, false, still(1, 1), {}},
      {"one still runs", program, {process(903, program), process(904, program)}, {904}, {}, false, still(1, 2),
       {903, 904}},
      {"one may not be ended", program, {process(905, program), process(906, program)}, {}, {905}, false,
       still(1, 2), {905, 906}},
      {"all end, the path's case aside", program,
       {process(907, "/OPT/helper/helper.BIN"), process(908, program), process(909, "/opt/helper/Helper.bin2")},
       {}, {}, true, closed, {907, 908}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> asked;
    // Stands in for the real ending and records each request, so the made-up pids reach no real
    // process.
    auto end = [&](std::uint32_t pid) -> std::expected<bool, std::string> {
      asked.push_back(pid);
      if (c.fails.contains(pid)) return std::unexpected(std::string("Access is denied."));
      return !c.refuses.contains(pid);
    };
    auto said = end_program_processes(c.path, title, c.running, end);
    EXPECT_EQ(said.has_value(), c.done) << c.what;
    EXPECT_EQ(said ? *said : said.error(), c.sentence) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

TEST(EndProgramProcesses, EndsARealProcessOfTheProgram) {
  test_support::TempFolder temp;
  const auto copy = temp.path() / "helper";
  test_support::SleepingCopy helper(copy);
  const unsigned pid = helper.pid();
  ASSERT_NE(pid, 0u);
  // Listed after the helper has started, since processes missing from this snapshot would not be
  // considered. The copy has a path of its own, so no other program matches it.
  const std::vector<procs::ProcessInfo> running = procs::list();
  auto said = end_program_processes(copy.string(), "Helper", running);
  EXPECT_TRUE(said.has_value()) << said.error();
  // The process must already be gone when the call returns; nothing here waits for it.
  EXPECT_FALSE(procs::find(pid));
}

}  // namespace close_test
}  // namespace app_lib::engine::watching
