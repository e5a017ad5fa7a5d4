// The crash hook's prepared record, written also for a fatal signal that comes
// while the process exits, after its statics are gone.
#include "platform/process/crash_hook.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace app_lib::platform::crash_hook {
namespace {

std::string record_for(std::string_view signal) {
  return "ended by " + std::string(signal) + "\n";
}

TEST(CrashHook, AFatalSignalWritesItsPreparedRecord) {
  const test_support::TempFolder temp;
  const auto file = temp / "crash";
  EXPECT_EXIT(
      {
        if (!install(file, record_for)) std::_Exit(3);
        std::raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  EXPECT_EQ(test_support::TempFolder::read(file), "ended by SIGFPE\n");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's leak check runs once every static is destroyed and,
// with abort_on_error, ends a process that leaked with SIGABRT.
TEST(CrashHook, ASignalAfterTheStaticsAreGoneStillWritesTheRecord) {
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string_view set = options ? options : "";
  if (set.find("abort_on_error=1") == std::string_view::npos || set.find("detect_leaks=0") != std::string_view::npos)
    GTEST_SKIP() << "needs the leak check to end the process with an abort (the sanitize preset's options)";
  const test_support::TempFolder temp;
  const auto file = temp / "crash";
  EXPECT_EXIT(
      {
        if (!install(file, record_for)) std::_Exit(3);
        // Held by no one once the thread has ended.
        std::thread([] { static_cast<void>(new int[4]); }).join();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(test_support::TempFolder::read(file), "ended by SIGABRT\n");
}
#endif

}  // namespace
}  // namespace app_lib::platform::crash_hook
