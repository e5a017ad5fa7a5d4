/*
 * Checks how the task that follows the network cut-off turns the service's answers into notices.
 * The text test compares the wording directly; the task tests script a fake service round by round
 * and collect what is shown. Each answer is compared with the last one known, so a notice needs
 * two answers that differ. That memory lives in the task object alone, which is why a newly made
 * task starts from not known.
 */
#include "app/alerts/cutoff_alerts.h"

#include <gtest/gtest.h>

#include "app/alerts/alerts_test_support.h"
#include "net/api/log_capture.h"

namespace app_lib::cutoff_alerts {
namespace {

using alerts::Notice;
using alerts::Seconds;
using alerts::testing::FakeService;
using alerts::testing::Shown;
using network_cutoff::ForThePerson;

ForThePerson cut(bool on, std::optional<std::string> organization = std::nullopt,
                 std::optional<std::string> contact = std::nullopt) {
  ForThePerson p;
  p.on = on;
  p.organization = std::move(organization);
  p.contact = std::move(contact);
  return p;
}

const Notice kBack{"This computer has its network back",
                   "It can reach the internet and other computers again.", "/"};

// The names go in exactly as they should read, so a caller that expects the fallback wording
// passes "Your company" and "your administrator" itself.
Notice cut_off(std::string_view organization, std::string_view contact) {
  return Notice{"This computer is cut off from the network",
                std::string(organization) +
                    " cut it off to keep it safe. Open Corvantis to see why, and how to reach " +
                    std::string(contact) + ".",
                "/"};
}

TEST(CutoffAlertsTexts, NamesTheCompanyOrSaysYourCompany) {
  EXPECT_EQ(texts(cut(true, "Acme Ltd", "it@acme.example")), cut_off("Acme Ltd", "it@acme.example"));
  EXPECT_EQ(texts(cut(true)), cut_off("Your company", "your administrator"));
  // The release text names nobody, even when the answer carries an organization.
  EXPECT_EQ(texts(cut(false, "Acme Ltd")), kBack);
}

// One round as the test scripts it: the service down, failing, or answering.
struct Step {
  enum Kind { Down, Fails, Answers } kind = Answers;
  // Matters only for Answers; Down and Fails leave it at its default.
  ForThePerson answer{};
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<Notice> notices;
  int windows = 0;  // times the main window was brought forward
};

// In the fourth case the known state goes off, on, off, with down and failing rounds in between
// changing nothing, so exactly two notices come out. Only the change to on brings the window
// forward; a release gives its notice without it.
TEST(CutoffAlertsTask, TellsChangesBetweenAnswersOnly) {
  const Step off{Step::Answers, cut(false)};
  const Step on{Step::Answers, cut(true, "Acme Ltd", "it@acme.example")};
  const Step bare_on{Step::Answers, cut(true)};
  const Step down{Step::Down, {}};
  const Step fails{Step::Fails, {}};
  const Case cases[] = {
      {"a cut-off in force at start gives no notice; the release does", {on, on, off, off}, {kBack}, 0},
      {"cut off while running", {off, on}, {cut_off("Acme Ltd", "it@acme.example")}, 1},
      {"no names in the order", {off, bare_on}, {cut_off("Your company", "your administrator")}, 1},
      {"down and failing rounds keep what was known",
       {down, off, fails, down, on, down, off},
       {cut_off("Acme Ltd", "it@acme.example"), kBack},
       1},
      {"nothing known before the first answer", {down, fails, on}, {}, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own service and task, so nothing known carries over from the row before.
    auto service = std::make_shared<FakeService>();
    Shown shown;
    int windows = 0;
    CutoffAlerts task(CutoffAlertDeps{service, shown.sink(), [&windows] { ++windows; }});
    EXPECT_EQ(task.first_wait(), Seconds{0});
    for (const auto& step : c.steps) {
      service->up = step.kind != Step::Down;
      if (step.kind == Step::Fails) {
        service->cutoff = {std::unexpected(std::string("The service did not answer."))};
      } else {
        service->cutoff = {step.answer};
      }
      // The wait is the same five seconds whether the round was answered, failed or found the
      // service down.
      EXPECT_EQ(task.round(), Seconds{5}) << c.what;
    }
    EXPECT_EQ(shown.notices, c.notices) << c.what;
    EXPECT_EQ(windows, c.windows) << c.what;
  }
}

TEST(CutoffAlertsTask, LogsWhatItTellsAndARestartStartsFromNotKnown) {
  auto service = std::make_shared<FakeService>();
  Shown shown;
  api::LogCapture log;
  // No window callback is given, so the round that tells the cut-off has to manage without one.
  CutoffAlerts task(CutoffAlertDeps{service, shown.sink(), {}});
  service->cutoff = {cut(false)};
  task.round();
  service->cutoff = {cut(true)};
  task.round();
  EXPECT_EQ(log.starting("info app_lib::cutoff_alerts "),
            std::vector<std::string>{"Telling the person: This computer is cut off from the network"});
  EXPECT_EQ(task.previous(), Previous::On);

  // The service still answers on. As the new task's first answer it is remembered but not told, so
  // the count stays at the one notice from before.
  CutoffAlerts after_restart(CutoffAlertDeps{service, shown.sink(), {}});
  after_restart.round();
  EXPECT_EQ(shown.notices.size(), 1u);
  EXPECT_EQ(after_restart.previous(), Previous::On);

  // A null service is treated like one that is down: the round keeps its pace and nothing becomes
  // known.
  CutoffAlerts no_link(CutoffAlertDeps{nullptr, shown.sink(), {}});
  EXPECT_EQ(no_link.round(), Seconds{5});
  EXPECT_EQ(no_link.previous(), Previous::NotKnown);
}

}  // namespace
}  // namespace app_lib::cutoff_alerts
