// The command line's uninstall check: which second argument makes it silent,
// and its exit code reaching the caller (the test program has no window, so
// an interactive check cannot be answered).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/program_start.h"
#include "platform/system/paths.h"
#include "shell/entry.h"
#include "support/temp_folder.h"

namespace app_lib::entry {
namespace {

TEST(UninstallCheckSwitch, OnlySilentItselfAfterTheSwitchIsSilent) {
  const struct {
    std::vector<std::string> more;
    bool silent;
  } cases[] = {
      {{"--silent"}, true},
      {{"--silent", "--other"}, true},
      {{}, false},
      {{"--Silent"}, false},
      {{"--silent=yes"}, false},
      {{"--other", "--silent"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"corvantis", "--uninstall-check"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(uninstall_check_silent(args), c.silent) << (c.more.empty() ? "(alone)" : c.more[0]);
  }
}

// The check's exit code reaches the caller, and its folder is the machine's
// own: the process's folders (and so its environment) name none of it. On
// this computer, without a lock in the machine's service folder, it says go on.
TEST(UninstallCheckSwitch, TheMachinesFolderDecidesAndTheCodeReachesTheCaller) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's folder is trusted only when root owns it";
  std::error_code ec;
  if (std::filesystem::exists(platform::machine_data_folder() / "service/uninstall-lock.json", ec))
    GTEST_SKIP() << "this computer has an uninstall password";
  test_support::TempFolder temp;
  temp.write("service/uninstall-lock.json",
             R"({"salt":"00112233445566778899aabbccddeeff","hash":")"
             R"(a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90","account":"ada","managed":false})");
  const auto saved = platform::folders();
  auto folders = saved;
  folders.data = temp.path();
  platform::set_folders(folders);
  EXPECT_EQ(run_role({"corvantis", "--uninstall-check", "--silent"}), 0)
      << "a lock in a folder the process was pointed at binds nothing";
  platform::set_folders(saved);
}

}  // namespace
}  // namespace app_lib::entry
