#include "app/router.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/headless_shell.h"

namespace app_lib {
namespace {

TEST(Router, TheFixedListHas202UniqueNamesOf7To30Bytes) {
  const auto names = command_names();
  EXPECT_EQ(names.size(), 202u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (auto n : names) {
    EXPECT_GE(n.size(), 7u);
    EXPECT_LE(n.size(), 30u);
  }
  EXPECT_TRUE(is_command_name("sign_in"));
  EXPECT_TRUE(is_command_name("exclude_reported_threat_folder"));
  EXPECT_TRUE(is_command_name("forget_carried_over_exclusions"));
}

TEST(Router, EveryNameReachesAHandlerAndOthersAreNotFound) {
  auto shell = std::make_shared<HeadlessShell>();
  const CommandTable table = build_command_table();
  for (auto name : command_names()) {
    if (name == "startup_restart") continue;  // ends the app
    if (name == "scan_network") continue;     // probes the host's own network for minutes
    auto answer = shell->invoke(nullptr, table, std::string(name)).get();
    if (!answer) {
      EXPECT_NE(answer.error(), not_found_text(name)) << name;
    }
  }
  for (const char* bad : {"sign_i", "exclude_reported_threat_folderx", "sign_in ", "Sign_In", "SIGN_IN", ""}) {
    auto answer = shell->invoke(nullptr, table, bad).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("Command ") + bad + " not found");
  }
}

TEST(Router, BodiesRunWhereTheirKindSays) {
  auto shell = std::make_shared<HeadlessShell>();
  auto app = std::make_shared<App>(std::make_shared<Runtime>(2, 2), shell);
  CommandTable table;
  const auto caller = std::this_thread::get_id();
  std::thread::id seen_sync, seen_async;
  table.add("platform_info", CommandKind::Sync, [&](ipc::Invoke&) -> ipc::Answer {
    seen_sync = std::this_thread::get_id();
    return json::Value(1);
  });
  table.add("get_app_version", CommandKind::Async, [&](ipc::Invoke&) -> ipc::Answer {
    seen_async = std::this_thread::get_id();
    return json::Value(2);
  });
  table.add("get_system_health", CommandKind::Blocking, [](ipc::Invoke&) -> ipc::Answer {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(shell->invoke(app, table, "platform_info").get().value(), 1);
  EXPECT_EQ(seen_sync, caller);
  EXPECT_EQ(shell->invoke(app, table, "get_app_version").get().value(), 2);
  EXPECT_NE(seen_async, caller);
  EXPECT_EQ(shell->invoke(app, table, "get_system_health").get().error(),
            "The command failed inside. Restart Corvantis, then try again.");
  EXPECT_EQ(shell->invoke(app, table, "get_app_stats").get().error(),
            "get_app_stats is not available in this build of Corvantis yet.");
  app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib
