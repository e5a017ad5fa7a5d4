/*
 * Checks how the command line selects the role the program runs in and whether it starts
 * minimized. The two readings differ in where they look: choose_role goes by the argument right
 * after the program name, while started_minimized accepts its flag at any position. Both need the
 * exact text, so another case or an added value does not match, and an unmatched role falls back
 * to Desktop.
 */
#include "lib/entry.h"

#include <gtest/gtest.h>

namespace app_lib::entry {
namespace {

TEST(RoleChoice, FirstArgumentOnlyExactlyAndAsText) {
  struct Case {
    std::vector<std::string> args;
    Role role;
  };
  // Arguments after the role flag do not disturb the choice, but a flag in second place is
  // ignored. The last row puts a byte that is not valid UTF-8 before the flag.
  const Case cases[] = {
      {{"corvantis"}, Role::Desktop},
      {{"corvantis", "--update-service"}, Role::UpdateService},
      {{"corvantis", "--update-runner", "x"}, Role::UpdateRunner},
      {{"corvantis", "--web-protection", "on"}, Role::WebProtection},
      {{"corvantis", "--network-cutoff", "release", "1234"}, Role::NetworkCutoff},
      {{"corvantis", "--uninstall-check", "--silent"}, Role::UninstallCheck},
      {{"corvantis", "--protection-approve"}, Role::ProtectionApprove},
      {{"corvantis", "--protection-approve", "--minimized"}, Role::ProtectionApprove},
      {{"corvantis", "--minimized", "--update-service"}, Role::Desktop},
      {{"corvantis", "--UPDATE-SERVICE"}, Role::Desktop},
      {{"corvantis", "--update-service=1"}, Role::Desktop},
      {{"corvantis", "--update-service "}, Role::Desktop},
      {{"corvantis", "\xff--update-service"}, Role::Desktop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_role(c.args), c.role) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(RoleChoice, MinimizedAnywhereButOnlyExactly) {
  EXPECT_TRUE(started_minimized(std::vector<std::string>{"--minimized"}));
  EXPECT_TRUE(started_minimized(std::vector<std::string>{"corvantis", "a", "--minimized"}));
  EXPECT_FALSE(started_minimized(std::vector<std::string>{"corvantis", "--MINIMIZED"}));
  EXPECT_FALSE(started_minimized(std::vector<std::string>{"corvantis", "--minimized=yes"}));
  EXPECT_FALSE(started_minimized(std::vector<std::string>{"corvantis"}));
}

}  // namespace
}  // namespace app_lib::entry
