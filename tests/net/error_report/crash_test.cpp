// Panics become problems: an uncaught exception through the terminate
// handler, a fatal signal through the record written by the signal handler,
// and a panic while the store is busy is dropped without waiting.
#include "net/error_report/crash.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/records/record.h"
#include "net/error_report/problem.h"
#include "net/error_report/store.h"
#include "support/death_test_style.h"
#include "support/temp_folder.h"

namespace app_lib::error_report {
namespace {

using test_support::TempFolder;

// The hook is installed once per process, and earlier tests in this process
// (the desktop set-up's) may have installed it already, with a log source that
// records every logged warning as a problem. So the death tests' children are
// this program started again ("threadsafe"), fresh processes that find the
// test's folder in the environment, and the tests look for the panic among
// what else the store may hold.
constexpr const char* kFolderVariable = "CORVANTIS_CRASH_TEST_FOLDER";

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store();
    if (const char* named = std::getenv(kFolderVariable)) {
      folder_path_ = named;  // the death test's child
    } else {
      folder_.emplace();
      folder_path_ = folder_->path();
      ::setenv(kFolderVariable, folder_path_.c_str(), 1);
    }
  }
  void TearDown() override {
    reset_store();
    if (folder_) ::unsetenv(kFolderVariable);
  }
  std::filesystem::path folder() const { return folder_path_; }

  test_support::DeathTestStyle style_{"threadsafe"};
  std::optional<TempFolder> folder_;
  std::filesystem::path folder_path_;
};

// The stored problems of kind "panic".
std::vector<Problem> stored_panics() {
  std::vector<Problem> out;
  for (auto& p : stored_problems().problems) {
    if (p.kind == "panic") out.push_back(std::move(p));
  }
  return out;
}

void name_this_thread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
}

TEST_F(CrashHookTest, APanicIsRecordedWithItsThreadAndBacktrace) {
  bool recorded = false;
  std::thread([&] {
    name_this_thread("panicker");
    recorded = record_panic(PanicInfo{"uncaught exception: boom at login.cpp:12"});
  }).join();
  ASSERT_TRUE(recorded);
  const auto panics = stored_panics();
  ASSERT_EQ(panics.size(), 1u);
  const auto& p = panics[0];
  EXPECT_EQ(p.level, ProblemLevel::Error);
  EXPECT_EQ(p.message, "uncaught exception: boom at login.cpp:12");
  EXPECT_EQ(p.context.at("thread"), "panicker");
  ASSERT_TRUE(p.detail);
  EXPECT_FALSE(p.detail->empty());
}

TEST_F(CrashHookTest, APanicWhileTheStoreIsBusyIsDroppedWithoutWaiting) {
  bool recorded = true;
  while_store_locked(
      [&] { std::thread([&] { recorded = record_panic(PanicInfo{"inside the store"}); }).join(); });
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(stored_panics().empty());
}

TEST_F(CrashHookTest, AnUncaughtExceptionIsRecordedBeforeTheProcessEnds) {
  const auto folder = this->folder();
  EXPECT_EXIT(
      {
        reset_store();
        load_store(folder);
        install_crash_hook(folder);
        std::thread([] {
          name_this_thread("crasher");
          throw std::runtime_error("boom");
        }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  load_store(folder);
  take_crash_record(folder);  // the signal that followed wrote nothing more
  const auto panics = stored_panics();
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].message, "uncaught exception: boom");
  EXPECT_EQ(panics[0].context.at("thread"), "crasher");
  EXPECT_TRUE(panics[0].detail);
}

TEST_F(CrashHookTest, AFatalSignalLeavesARecordForTheNextStart) {
  const auto folder = this->folder();
  EXPECT_EXIT(
      {
        reset_store();
        load_store(folder);
        install_crash_hook(folder);
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto crash_file = folder / std::string(kCrashFileName);
  ASSERT_GT(std::filesystem::file_size(crash_file), 0u);
  load_store(folder);
  EXPECT_TRUE(stored_panics().empty());
  take_crash_record(folder);
  auto panics = stored_panics();
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].message, "The program stopped on the fatal signal SIGSEGV");
  EXPECT_EQ(panics[0].context.at("signal"), "SIGSEGV");
  EXPECT_EQ(std::filesystem::file_size(crash_file), 0u);  // taken in once
  take_crash_record(folder);
  panics = stored_panics();
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].count, 1u);
  // Saved with the rest.
  auto file = read_store_file(TempFolder::read(folder / std::string(kStoreFileName)));
  ASSERT_TRUE(file);
  EXPECT_EQ(std::count_if(file->problems.begin(), file->problems.end(),
                          [](const Problem& p) { return p.kind == "panic"; }),
            1);
}

TEST_F(CrashHookTest, ACrashRecordOverTheSizeLimitIsEmptiedUnread) {
  load_store(folder());
  // A valid record padded past the 64 KiB limit with white space.
  std::string text = codec::to_text(Problem::create(ProblemLevel::Error, "panic", "oversized record"));
  text.append(64 * 1024 + 1 - text.size(), ' ');
  const auto crash_file = folder_->write(kCrashFileName, text);
  take_crash_record(folder());
  EXPECT_TRUE(stored_panics().empty());
  EXPECT_EQ(std::filesystem::file_size(crash_file), 0u);
}

}  // namespace
}  // namespace app_lib::error_report
