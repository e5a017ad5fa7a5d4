/*
 * These tests follow the quit question from its wording to the end of the app. Facts about the
 * service and the company are read into a situation, which what_stops turns into the message. The
 * fixture's headless shell records dialogs and lets a test answer them. A process-wide dialog_open
 * flag keeps a second question from appearing, so the fixture and the answer test set it to a
 * known value first.
 */
#include "app/quit/quit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/desktop/temp_folders.h"
#include "app/startup/setup_hook.h"
#include "shell/desktop.h"

namespace app_lib::quit {
namespace {

fleet::FleetStatus fleet_status(bool enrolled, bool own) {
  fleet::FleetStatus s;
  s.enrolled = enrolled;
  s.own = own;
  return s;
}

TEST(QuitMessage, SaysWhatStops) {
  const std::string service =
      "Ransomware Alert and Webcam Alert stop until Corvantis is opened again. Real-time protection, USB "
      "Guard and "
      "Process Monitor keep running in the background.";
  const std::string alone =
      "Corvantis's protection stops until it is opened again, real-time protection included.";
  // The first value says whether the service answers, the second whether a company manages the
  // computer. The company sentence differs too: with the service the computer shows as Critical,
  // without it the console hears nothing.
  EXPECT_EQ(what_stops({true, false}), service);
  EXPECT_EQ(what_stops({true, true}),
            service + " Your company's console will show this computer as Critical until then.");
  EXPECT_EQ(what_stops({false, false}), alone);
  EXPECT_EQ(what_stops({false, true}),
            alone + " Your company's console will not hear from this computer until then.");
}

TEST(QuitMessage, ReadsTheSituationFromTheServiceOrTheSettings) {
  // With no facts at all the service counts as not answering.
  EXPECT_FALSE(read_situation(nullptr).service_answers);
  QuitFacts facts;
  facts.link_up = [] { return true; };
  facts.service_fleet_status = [] { return std::optional(fleet_status(true, false)); };
  // The settings say not enrolled, so the company found below can only come from the service.
  facts.settings_fleet_status = [] { return std::optional(fleet_status(false, false)); };
  EXPECT_TRUE(read_situation(&facts).company);
  // Enrolled alone is not enough: a computer enrolled as the person's own does not count as a
  // company's.
  facts.service_fleet_status = [] { return std::optional(fleet_status(true, true)); };  // the person's own
  EXPECT_FALSE(read_situation(&facts).company);
  facts.service_fleet_status = [] { return std::optional<fleet::FleetStatus>(); };  // not readable
  EXPECT_FALSE(read_situation(&facts).company);
  // With the link down the settings are read instead. The service's status is unreadable at this
  // point, so a true result shows the change of source.
  facts.link_up = [] { return false; };
  facts.settings_fleet_status = [] { return std::optional(fleet_status(true, false)); };
  const auto s = read_situation(&facts);
  EXPECT_FALSE(s.service_answers);
  EXPECT_TRUE(s.company);
}

class QuitFromTray : public app_lib::testing::TempFolders {
 protected:
  void SetUp() override {
    TempFolders::SetUp();
    // The flag outlives a single test. Left set by an earlier one, it would suppress the first
    // question here.
    dialog_open().store(false);
    built = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  }
  void TearDown() override {
    // The runtime is stopped before the temporary folders are cleaned up, so no task still works
    // on them.
    built.app->runtime().shutdown();
    TempFolders::TearDown();
  }
  // Dialogs appear asynchronously, so this waits up to 500 times 10 ms, five seconds. It returns
  // the actual count, which lets the caller notice too many as well as too few.
  std::size_t wait_for_dialogs(std::size_t n) {
    for (int i = 0; i < 500 && built.shell->dialogs().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return built.shell->dialogs().size();
  }
  desktop::Built built;
};

TEST_F(QuitFromTray, AsksOnceAndKeepsRunningUnlessConfirmed) {
  startup::on_menu_event(built.app, "quit");
  startup::on_menu_event(built.app, "quit");  // a second click while it is open
  ASSERT_EQ(wait_for_dialogs(1), 1u);
  // A wrongly opened second dialog would arrive late, so it is given time to show up before the
  // count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(built.shell->dialogs().size(), 1u);
  const auto d = built.shell->dialogs()[0];
  EXPECT_EQ(d.title, "Quit Corvantis?");
  EXPECT_EQ(d.message,
            "Corvantis's protection stops until it is opened again, real-time protection included.");
  EXPECT_EQ(d.ok_label, "Quit");
  EXPECT_EQ(d.cancel_label, "Keep running");

  // Answered dialogs stay in the list, so later questions have index 1 and 2 and the expected
  // counts keep growing.
  built.shell->answer_dialog(0, {DialogAnswer::Kind::Custom, "Keep running"});
  EXPECT_FALSE(built.shell->exit_code());
  startup::on_menu_event(built.app, "quit");  // opens again after Keep running
  ASSERT_EQ(wait_for_dialogs(2), 2u);
  // Closing the dialog without choosing a button counts as staying open.
  built.shell->answer_dialog(1, {DialogAnswer::Kind::Closed, ""});
  EXPECT_FALSE(built.shell->exit_code());

  startup::on_menu_event(built.app, "quit");
  ASSERT_EQ(wait_for_dialogs(3), 3u);
  built.shell->answer_dialog(2, {DialogAnswer::Kind::Custom, "Quit"});
  EXPECT_EQ(built.shell->exit_code(), 0);
}

// Closing the window hides it to the tray; with no tray on the desktop there
// is nothing to bring it back from, so closing asks the quit question and the
// window stays until the app ends.
TEST_F(QuitFromTray, ClosingTheWindowQuitsOnlyWhenNoTrayIsShown) {
  // The close handling under test is attached by these hooks, so they must be installed before an
  // event is fired.
  desktop::install_hooks(built.app, {"corvantis"});
  WindowEvent close;
  close.kind = WindowEventKind::CloseRequested;
  built.shell->show_window("main");
  // The close is prevented with and without a tray; what differs is whether the window is hidden
  // or the question is asked.
  EXPECT_TRUE(built.shell->fire_window_event("main", close).prevent_close);
  EXPECT_FALSE(built.shell->window_visible("main"));
  // The pause gives an unwanted question time to appear before the list is checked for being
  // empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(built.shell->dialogs().empty());

  built.shell->remove_tray();
  built.shell->show_window("main");
  EXPECT_TRUE(built.shell->fire_window_event("main", close).prevent_close);
  ASSERT_EQ(wait_for_dialogs(1), 1u);
  EXPECT_EQ(built.shell->dialogs()[0].title, "Quit Corvantis?");
  EXPECT_TRUE(built.shell->window_visible("main"));
  built.shell->answer_dialog(0, {DialogAnswer::Kind::Custom, "Keep running"});
  EXPECT_FALSE(built.shell->exit_code());
  EXPECT_TRUE(built.shell->window_visible("main"));

  (void)built.shell->fire_window_event("main", close);
  ASSERT_EQ(wait_for_dialogs(2), 2u);
  built.shell->answer_dialog(1, {DialogAnswer::Kind::Custom, "Quit"});
  EXPECT_EQ(built.shell->exit_code(), 0);
}

TEST_F(QuitFromTray, WithTheServiceAndACompanyTheMessageSaysCritical) {
  auto facts = std::make_shared<QuitFacts>();
  facts->link_up = [] { return true; };
  facts->service_fleet_status = [] { return std::optional(fleet_status(true, false)); };
  // The facts have to be registered before the question is asked, because the message is built
  // from them.
  built.app->manage(facts);
  ask_before_quitting(built.app);
  ASSERT_EQ(wait_for_dialogs(1), 1u);
  EXPECT_TRUE(built.shell->dialogs()[0].message.ends_with(
      " Your company's console will show this computer as Critical until then."));
}

TEST(QuitAnswer, OnlyAConfirmingAnswerQuits) {
  // A custom answer is compared with the button label exactly, so "quit" in small letters does not
  // end the app.
  const std::pair<DialogAnswer, bool> cases[] = {
      {{DialogAnswer::Kind::Yes, ""}, true},        {{DialogAnswer::Kind::Ok, ""}, true},
      {{DialogAnswer::Kind::Custom, "Quit"}, true}, {{DialogAnswer::Kind::Custom, "quit"}, false},
      {{DialogAnswer::Kind::No, ""}, false},        {{DialogAnswer::Kind::Cancel, ""}, false},
      {{DialogAnswer::Kind::Closed, ""}, false},
  };
  for (const auto& [answer, quits] : cases) {
    // Each case gets a new shell, so an exit code from one answer cannot leak into the next.
    auto shell = std::make_shared<HeadlessShell>();
    App app(std::make_shared<Runtime>(1, 1), shell);
    // The flag starts as set so that the check below proves that every answer clears it. If a
    // refusal left it set, the quit menu would stop asking.
    dialog_open().store(true);
    on_quit_answer(app, answer);
    EXPECT_FALSE(dialog_open().load());
    EXPECT_EQ(shell->exit_code().has_value(), quits) << answer.text << static_cast<int>(answer.kind);
    app.runtime().shutdown();
  }
}

}  // namespace
}  // namespace app_lib::quit
