// The command line's uninstall check: which second argument makes it silent,
// and its exit code reaching the caller (the test program has no window, so
// an interactive check cannot be answered).
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system/paths.h"
#include "shell/entry.h"
#include "support/temp_folder.h"

namespace app_lib::entry {
namespace {

TEST(UninstallCheckSwitch, OnlySilentItselfAfterTheSwitchIsSilent) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's folder is trusted only when root owns it";
  test_support::TempFolder temp;
  const auto saved = platform::folders();
  auto folders = saved;
  folders.data = temp.path();
  platform::set_folders(folders);
  const auto check = [](std::vector<std::string> more) {
    std::vector<std::string> args{"corvantis", "--uninstall-check"};
    args.insert(args.end(), more.begin(), more.end());
    return run_role(std::move(args));
  };
  EXPECT_EQ(check({"--silent"}), 0) << "no lock";
  temp.write("service/uninstall-lock.json",
             R"({"salt":"00112233445566778899aabbccddeeff","hash":")"
             R"(a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90","account":"ada","managed":false})");
  const struct {
    std::vector<std::string> more;
    int code;
  } cases[] = {
      {{"--silent"}, 5},
      {{"--silent", "--other"}, 5},
      {{}, 1},
      {{"--Silent"}, 1},
      {{"--silent=yes"}, 1},
      {{"--other", "--silent"}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.more), c.code) << (c.more.empty() ? "(alone)" : c.more[0]);
  platform::set_folders(saved);
}

}  // namespace
}  // namespace app_lib::entry
