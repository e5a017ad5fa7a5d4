// Panics become problems: an uncaught exception through the terminate
// handler, a fatal signal through the record written by the signal handler,
// and a panic while the store is busy is dropped without waiting.
#include "error_report/crash.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "error_report/problem.h"
#include "error_report/store.h"
#include "records/record.h"
#include "support/temp_folder.h"

namespace app_lib::error_report {
namespace {

using test_support::TempFolder;

// The store is shared by the whole process, so the fixture empties it before and after each test;
// otherwise the checks for exactly one problem would also count what an earlier test left behind.
class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fast style forks the death test's child in place, so it inherits this fixture's folder
    // path and writes its files where the parent looks for them afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    reset_store();
  }
  void TearDown() override { reset_store(); }
  TempFolder folder_;
};

// Linux allows 15 characters plus the closing null; a longer name is refused and, as the result is
// ignored here, the thread would keep its old name.
void name_this_thread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
}

TEST_F(CrashHookTest, APanicIsRecordedWithItsThreadAndBacktrace) {
  bool recorded = false;
  // The panic gets a thread of its own so that the test runner's thread keeps its name; the join
  // also makes the write to recorded visible here.
  std::thread([&] {
    name_this_thread("panicker");
    recorded = record_panic(PanicInfo{"uncaught exception: boom at login.cpp:12"});
  }).join();
  ASSERT_TRUE(recorded);
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 1u);
  const auto& p = q.problems[0];
  EXPECT_EQ(p.kind, "panic");
  EXPECT_EQ(p.level, ProblemLevel::Error);
  EXPECT_EQ(p.message, "uncaught exception: boom at login.cpp:12");
  EXPECT_EQ(p.context.at("thread"), "panicker");
  ASSERT_TRUE(p.detail);
  EXPECT_FALSE(p.detail->empty());
}

TEST_F(CrashHookTest, APanicWhileTheStoreIsBusyIsDroppedWithoutWaiting) {
  // Starts as true so that only the answer of record_panic can turn it false.
  bool recorded = true;
  // The join happens while the lock is still held, so a record_panic that waited for the store
  // would hang this test.
  while_store_locked(
      [&] { std::thread([&] { recorded = record_panic(PanicInfo{"inside the store"}); }).join(); });
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(stored_problems().problems.empty());
}

TEST_F(CrashHookTest, AnUncaughtExceptionIsRecordedBeforeTheProcessEnds) {
  const auto folder = folder_.path();
  EXPECT_EXIT(
      {
        reset_store();
        load_store(folder);
        install_crash_hook(folder);
        std::thread([] {
          // The name must be set before the throw, because the terminate handler runs on the
          // throwing thread.
          name_this_thread("crasher");
          throw std::runtime_error("boom");
        }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The child's memory is gone with it, so the parent can learn of the panic only through the
  // files in the folder.
  load_store(folder);
  take_crash_record(folder);  // the signal that followed wrote nothing more
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 1u);
  EXPECT_EQ(q.problems[0].kind, "panic");
  EXPECT_EQ(q.problems[0].message, "uncaught exception: boom");
  EXPECT_EQ(q.problems[0].context.at("thread"), "crasher");
  EXPECT_TRUE(q.problems[0].detail);
}

TEST_F(CrashHookTest, AFatalSignalLeavesARecordForTheNextStart) {
  const auto folder = folder_.path();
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
  // Loading the store does not take in the crash record; that needs the separate call below.
  EXPECT_TRUE(stored_problems().problems.empty());
  take_crash_record(folder);
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 1u);
  EXPECT_EQ(q.problems[0].kind, "panic");
  EXPECT_EQ(q.problems[0].message, "The program stopped on the fatal signal SIGSEGV");
  EXPECT_EQ(q.problems[0].context.at("signal"), "SIGSEGV");
  EXPECT_EQ(std::filesystem::file_size(crash_file), 0u);  // taken in once
  take_crash_record(folder);
  // A second call finds an empty record, so the problem is neither added nor counted again.
  EXPECT_EQ(stored_problems().problems[0].count, 1u);
  // Saved with the rest.
  auto file = read_store_file(TempFolder::read(folder / std::string(kStoreFileName)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->problems.size(), 1u);
}

TEST_F(CrashHookTest, ACrashRecordOverTheSizeLimitIsEmptiedUnread) {
  load_store(folder_.path());
  // A valid record padded past the 64 KiB limit with white space.
  std::string text = codec::to_text(Problem::create(ProblemLevel::Error, "panic", "oversized record"));
  // The result is 65537 bytes, one past the limit. The size is the only thing wrong with it, so a
  // missing size check would show up as a stored problem.
  text.append(64 * 1024 + 1 - text.size(), ' ');
  const auto crash_file = folder_.write(kCrashFileName, text);
  take_crash_record(folder_.path());
  EXPECT_TRUE(stored_problems().problems.empty());
  EXPECT_EQ(std::filesystem::file_size(crash_file), 0u);
}

}  // namespace
}  // namespace app_lib::error_report
