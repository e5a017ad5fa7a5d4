// The shell without a window: its folder picker answers the folder a person
// names in CORVANTIS_PICK_FOLDER, so a custom scan runs without a display, and
// what it records is bounded.
#include "app/headless_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop/temp_folders.h"
#include "app/startup/setup.h"
#include "engine/scanner/scoped_env.h"
#include "shell/desktop.h"
#include "support/api_stub.h"

namespace app_lib {
namespace {

using engine::scanner::testing::ScopedEnv;

// Runs the headless desktop on temporary folders with a stub as its API server. `stub_` has to be
// declared before `api_`, whose initializer reads the stub's address, and both settings are in
// place before a test builds the app.
class HeadlessShellTest : public testing::TempFolders {
 protected:
  // The runtime stops before the base class deletes the folders its work may still use.
  // `built_.app` is null when a test ended before building it.
  void TearDown() override {
    if (built_.app) built_.app->runtime().shutdown();
    TempFolders::TearDown();
  }
  // Blocks until the command has answered, so successive calls in a test run one after the other.
  ipc::Answer ask(const std::string& command) {
    return built_.shell->invoke(built_.app, *built_.table, command).get();
  }

  test_support::ApiStub stub_;
  ScopedEnv api_{"CORVANTIS_API_BASE_URL", stub_.base_url()};
  ScopedEnv pick_{"CORVANTIS_PICK_FOLDER", std::nullopt};
  desktop::Built built_;
};

TEST_F(HeadlessShellTest, ACustomScanScansTheFolderThePickSettingNames) {
  const auto folder = dir_ / "to scan";
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "notes.txt") << "notes";
  std::ofstream(folder / "sub" / "tool.exe") << "a clean tool";
  built_ = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis"});
  startup::run_background_setup(built_.app);
  ASSERT_TRUE(startup::startup_outcome(*built_.app).ready);

  // Without the setting the picker is dismissed and nothing starts.
  EXPECT_TRUE(ask("start_custom_scan").value().is_null());
  ScopedEnv pick("CORVANTIS_PICK_FOLDER", folder.string());
  ASSERT_EQ(ask("start_custom_scan").value(), folder.string());
  // The dismissed request is counted too: the picker was asked both times.
  EXPECT_EQ(built_.shell->folder_picker_titles().size(), 2u);

  json::Value progress;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The command answers with the folder while the scan goes on, so progress is polled. If the
  // deadline passes, the last progress read is what the failed check prints.
  while (std::chrono::steady_clock::now() < deadline) {
    progress = ask("get_scan_progress").value();
    if (progress.at("status") == "completed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(progress.at("status"), "completed") << progress.dump();
  EXPECT_EQ(progress.at("scan_type"), "custom");
  // One file lies in the folder and one in `sub`, so the count shows that subfolders are scanned.
  EXPECT_EQ(progress.at("files_scanned"), 2);
}

TEST(HeadlessShellRecords, OnlyTheNewestAreKept) {
  HeadlessShell shell;
  // Ten more than are kept, so numbers 0 to 9 drop out and the oldest record left is number 10 in
  // every list.
  constexpr std::size_t kMore = HeadlessShell::kKeptRecords + 10;
  std::vector<int> answered;
  for (std::size_t i = 0; i < kMore; ++i) {
    const auto n = std::to_string(i);
    shell.emit("event", json::Value(i));
    ASSERT_TRUE(shell.show_toast(Toast{.title = n}));
    ASSERT_TRUE(shell.show_plain_notification(n, n));
    // Each callback notes its own number, which later tells whose answer was delivered.
    shell.message_dialog(MessageDialog{.title = n},
                         [&answered, i](DialogAnswer) { answered.push_back(int(i)); });
    (void)shell.pick_folder(n);
  }
  const auto events = shell.events();
  ASSERT_EQ(events.size(), HeadlessShell::kKeptRecords);
  EXPECT_EQ(events.front().payload, 10);
  EXPECT_EQ(events.back().payload, kMore - 1);
  EXPECT_EQ(shell.toasts().size(), HeadlessShell::kKeptRecords);
  EXPECT_EQ(shell.toasts().front().title, "10");
  EXPECT_EQ(shell.plain_notifications().size(), HeadlessShell::kKeptRecords);
  EXPECT_EQ(shell.plain_notifications().front().first, "10");
  EXPECT_EQ(shell.folder_picker_titles().size(), HeadlessShell::kKeptRecords);
  const auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), HeadlessShell::kKeptRecords);
  EXPECT_EQ(dialogs.front().title, "10");
  // The kept dialogs still answer, by their place among the kept ones.
  shell.answer_dialog(0, DialogAnswer{});
  // Place 0 now belongs to dialog 10. Callbacks dropped out of step with their records would give
  // another number here, such as 0.
  EXPECT_EQ(answered, std::vector<int>{10});
}

}  // namespace
}  // namespace app_lib
