// The crash hook's prepared record, written also for a fatal signal that comes
// while the process exits, after its statics are gone.
#include "platform/process/crash_hook.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/death_test_style.h"
#include "support/temp_folder.h"

namespace app_lib::platform::crash_hook {
namespace {

std::string record_for(std::string_view signal) {
  return "ended by " + std::string(signal) + "\n";
}

// Each death test's child is this program started again, one thread alone,
// so that it ends as a program does; it finds the record's file in the
// environment.
class CrashHook : public ::testing::Test {
 protected:
  static constexpr const char* kFileVariable = "CORVANTIS_CRASH_HOOK_TEST_FILE";
  void SetUp() override {
    if (const char* named = std::getenv(kFileVariable)) {
      file_ = named;
    } else {
      temp_.emplace();
      file_ = *temp_ / "crash";
      ::setenv(kFileVariable, file_.c_str(), 1);
    }
  }
  void TearDown() override {
    if (temp_) ::unsetenv(kFileVariable);
  }
  std::string record() const { return test_support::TempFolder::read(file_); }

  test_support::DeathTestStyle style_{"threadsafe"};
  std::optional<test_support::TempFolder> temp_;
  std::filesystem::path file_;
};

TEST_F(CrashHook, AFatalSignalWritesItsPreparedRecord) {
  EXPECT_EXIT(
      {
        if (!install(file_, record_for)) std::_Exit(3);
        std::raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  EXPECT_EQ(record(), "ended by SIGFPE\n");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's leak check runs once every static is destroyed and,
// with abort_on_error, ends a process that leaked with SIGABRT.
TEST_F(CrashHook, ASignalAfterTheStaticsAreGoneStillWritesTheRecord) {
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string_view set = options ? options : "";
  if (set.find("abort_on_error=1") == std::string_view::npos || set.find("detect_leaks=0") != std::string_view::npos)
    GTEST_SKIP() << "needs the leak check to end the process with an abort (the sanitize preset's options)";
  EXPECT_EXIT(
      {
        if (!install(file_, record_for)) std::_Exit(3);
        // Held by no one once the thread has ended.
        std::thread([] { static_cast<void>(new int[4]); }).join();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(record(), "ended by SIGABRT\n");
}
#endif

}  // namespace
}  // namespace app_lib::platform::crash_hook
