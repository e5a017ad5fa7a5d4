/*
 * Checks how a command name finds its handler, on which thread the handler runs and what happens
 * to calls made while the app is still starting. The shell takes a call and gives back a future.
 * The call passes the setup gate, which holds most commands between its begin and end, and then
 * goes to the body in the table. Unknown names, missing handlers, exceptions, a failed start and a
 * start that takes too long each end in an error text of their own.
 */
#include "app/router.h"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/headless_shell.h"

namespace app_lib {
namespace {

TEST(Router, TheFixedListHas205UniqueNamesOf7To30Bytes) {
  const auto names = command_names();
  // A fixed count, so adding or removing a command means changing it here too.
  EXPECT_EQ(names.size(), 205u);
  // The set drops repeats, so equal sizes mean that no name is listed twice.
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (auto n : names) {
    EXPECT_GE(n.size(), 7u);
    EXPECT_LE(n.size(), 30u);
  }
  // The first name has 7 bytes and the next two have 30, so both ends of the allowed length are
  // looked up.
  EXPECT_TRUE(is_command_name("sign_in"));
  EXPECT_TRUE(is_command_name("exclude_reported_threat_folder"));
  EXPECT_TRUE(is_command_name("forget_carried_over_exclusions"));
  EXPECT_TRUE(is_command_name("get_place_names"));
}

TEST(Router, EveryNameReachesAHandlerAndOthersAreNotFound) {
  auto shell = std::make_shared<HeadlessShell>();
  const CommandTable table = build_command_table();
  for (auto name : command_names()) {
    if (name == "startup_restart") continue;  // ends the app
    if (name == "scan_network") continue;     // probes the host's own network for minutes
    // There is no app behind the call, so many handlers may answer with an error. That is accepted
    // here, as long as it isn't the text for an unknown name.
    auto answer = shell->invoke(nullptr, table, std::string(name)).get();
    if (!answer) {
      EXPECT_NE(answer.error(), not_found_text(name)) << name;
    }
  }
  // Near misses of real names: one letter short or long, a space at the end, other capitals, and
  // nothing at all. Names are matched exactly, and the error repeats them unchanged.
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
  // Written inside the bodies and read after get() has returned, so the future puts the write
  // before the read and no lock is needed.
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
  // A Sync body runs on the thread that made the call, so a slow one would hold up its caller.
  EXPECT_EQ(seen_sync, caller);
  EXPECT_EQ(shell->invoke(app, table, "get_app_version").get().value(), 2);
  EXPECT_NE(seen_async, caller);
  // The exception is caught and turned into a fixed text; its own message, "boom", doesn't reach
  // the caller.
  EXPECT_EQ(shell->invoke(app, table, "get_system_health").get().error(),
            "The command failed inside. Restart Corvantis, then try again.");
  // This is a known name without a body in this table, which gives a different answer from an
  // unknown name.
  EXPECT_EQ(shell->invoke(app, table, "get_app_stats").get().error(),
            "get_app_stats is not available in this build of Corvantis yet.");
  app->runtime().shutdown();
}

// A table of three kinds of body, for the set-up's tests.
CommandTable setup_table() {
  CommandTable table;
  // The three bodies return different numbers, so an answer shows which of them ran.
  table.add("platform_info", CommandKind::Sync, [](ipc::Invoke&) -> ipc::Answer { return json::Value(1); });
  table.add("get_scan_history", CommandKind::Async, [](ipc::Invoke&) -> ipc::Answer { return json::Value(2); });
  table.add("get_system_health", CommandKind::Blocking, [](ipc::Invoke&) -> ipc::Answer { return json::Value(3); });
  return table;
}

// True if no answer has come within 200 ms. It takes the future by reference and doesn't use up
// the result, so get() can still be called afterwards.
bool waiting(std::future<ipc::Answer>& answer) {
  return answer.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
}

TEST(Router, CallsAskedDuringTheSetUpAreServedWhenItEnds) {
  auto shell = std::make_shared<HeadlessShell>();
  auto app = std::make_shared<App>(std::make_shared<Runtime>(2, 2), shell);
  const CommandTable table = setup_table();
  app->setup_gate().begin();
  auto history = shell->invoke(app, table, "get_scan_history");
  auto health = shell->invoke(app, table, "get_system_health");
  EXPECT_TRUE(waiting(history));
  EXPECT_TRUE(waiting(health));
  // The start-up's own commands answer at once.
  EXPECT_EQ(shell->invoke(app, table, "platform_info").get().value(), 1);
  // Ending without an error lets the kept calls run, and calls made later go straight through.
  app->setup_gate().end(std::nullopt);
  EXPECT_EQ(history.get().value(), 2);
  EXPECT_EQ(health.get().value(), 3);
  EXPECT_EQ(shell->invoke(app, table, "get_scan_history").get().value(), 2);

  // A failed set-up answers the kept calls with its error.
  auto failing = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell);
  failing->setup_gate().begin();
  auto kept = shell->invoke(failing, table, "get_scan_history");
  EXPECT_TRUE(waiting(kept));
  failing->setup_gate().end("the database could not be opened");
  EXPECT_EQ(kept.get().error(), "Corvantis could not start: the database could not be opened");
  app->runtime().shutdown();
  failing->runtime().shutdown();
}

TEST(Router, ACallKeptPastTheLimitIsToldCorvantisIsStillStarting) {
  auto shell = std::make_shared<HeadlessShell>();
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell);
  const CommandTable table = setup_table();
  // Short enough to run out during the test, yet long enough for the second call to be made before
  // the first one expires.
  app->setup_gate().set_limit(std::chrono::milliseconds(300));
  app->setup_gate().begin();
  auto first = shell->invoke(app, table, "get_scan_history");
  // The first call runs out about 300 ms after it was made, and the second about 150 ms after
  // that, since the limit counts from each call.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto second = shell->invoke(app, table, "get_system_health");
  EXPECT_EQ(first.get().error(), "Corvantis is still starting. Try again in a moment.");
  // The later call keeps its own deadline, and the set-up's end serves what
  // is still kept.
  EXPECT_EQ(second.get().error(), "Corvantis is still starting. Try again in a moment.");
  // The gate is still closed at this point. Its end comes right away, well inside this call's own
  // 300 ms, so the call is served.
  auto third = shell->invoke(app, table, "get_scan_history");
  app->setup_gate().end(std::nullopt);
  EXPECT_EQ(third.get().value(), 2);
  app->runtime().shutdown();
}

TEST(Router, OnlyTheStartUpsOwnCommandsAreServedBeforeTheSetUp) {
  // These names are answered while the gate is closed. The ones marked false, such as the scan and
  // the settings, have to wait for the set-up.
  const std::pair<const char*, bool> cases[] = {
      {"sign_in_cancel", true},     {"get_install_source", true}, {"startup_restart", true},
      {"startup_status", true},     {"platform_info", true},      {"get_app_version", true},
      {"take_pending_page", true},  {"show_notification", true},  {"get_scan_history", false},
      {"get_protection_status", false}, {"start_scan", false},    {"get_settings", false},
  };
  for (const auto& [name, served] : cases) EXPECT_EQ(served_before_setup(name), served) << name;
}

}  // namespace
}  // namespace app_lib
