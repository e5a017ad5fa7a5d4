/*
 * Checks that starting the alerts puts all five tasks on the timers in a fixed order, wired to the
 * app's own database, link and shell. The timers are stepped by hand, so no real time passes and
 * the order of requests is exact. Answers come from a scripted asker, and the effects are read
 * from the notices, the shell and the database.
 */
#include "app/alerts/start.h"

#include <gtest/gtest.h>

#include "app/alerts/alerts_test_support.h"
#include "app/headless_shell.h"
#include "base/records/record.h"

namespace app_lib::alerts {
namespace {

using testing::AlertDatabase;
using testing::Shown;
using testing::StepTimers;

// Does nothing but report that it is up and answer null, so the tasks see a service they may ask.
class UpLink : public commands::settings::ProtectionLink {
 public:
  bool is_up() const override { return true; }
  std::expected<json::Value, std::string> request(const protection_service::Request&) override {
    return json::Value();
  }
};

TEST(AlertsStart, StartsTheFiveTasksInOrderOnTheAppsStateAndShell) {
  auto shell = std::make_shared<HeadlessShell>();
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell);
  AlertDatabase database;
  app->manage(database.handle());
  // The cast matters because state is managed under its static type; without it the link would be
  // stored as an UpLink.
  app->manage(std::static_pointer_cast<commands::settings::ProtectionLink>(std::make_shared<UpLink>()));

  std::vector<std::string> ops;
  int cutoff_answers = 0;
  AlertSetup setup;
  setup.ask_data = [&](protection_service::Request request) -> Asked<json::Value> {
    const std::string op(protection_service::request_op_name(request));
    ops.push_back(op);
    if (op == "network_cutoff") {
      network_cutoff::ForThePerson cutoff;
      // False for the first answer and true from the second on, so the cut-off task sees exactly
      // one change.
      cutoff.on = ++cutoff_answers > 1;
      return codec::to_value(cutoff);
    }
    if (op == "web_stopped") return codec::to_value(web_protection::WebNews{});
    return json::Value::array();
  };
  auto timers = std::make_shared<StepTimers>();
  setup.timers = timers;
  Shown shown;
  setup.notices = shown.sink();
  start_alert_tasks(app, std::move(setup));

  // Breach, alert loop, watching, web blocks, cut-off: their first waits in order.
  ASSERT_EQ(timers->pending.size(), 5u);
  // The first wait of the breach task varies from run to run, so only its range is checked: at
  // least 180 and under 420 seconds.
  EXPECT_GE(*timers->pending[0].wait, Seconds{180});
  EXPECT_LT(*timers->pending[0].wait, Seconds{420});
  std::vector<Seconds> rest;
  for (std::size_t i = 1; i < 5; ++i) rest.push_back(*timers->pending[i].wait);
  EXPECT_EQ(rest, (std::vector<Seconds>{Seconds{15}, Seconds{120}, Seconds{0}, Seconds{0}}));

  // Two rounds of every task: the cut-off's second answer is a change.
  for (int i = 0; i < 20; ++i) timers->run_one();
  EXPECT_EQ(ops,
            (std::vector<std::string>{"console_changes", "detections", "web_stopped", "network_cutoff",
                                      "console_changes", "detections", "web_stopped", "network_cutoff"}));
  ASSERT_EQ(shown.notices.size(), 1u);
  EXPECT_EQ(shown.notices[0].title, "This computer is cut off from the network");
  // The cut-off notice also brought the main window forward, through the app's shell.
  EXPECT_EQ(shell->shown_count("main"), 1);
  // The alert loop's first round set its marker in the app's database.
  EXPECT_TRUE(database.get("alerts_last_seen").has_value());
  // The steps still waiting hold the timers themselves.
  timers->pending.clear();
  app->runtime().shutdown();
}

}  // namespace
}  // namespace app_lib::alerts
