/*
 * Checks the names derived from a product name, and that a pipe name has one server end at a time.
 * The second test points the process-wide folders at a temporary one while it serves a pipe, and
 * puts the saved folders back at its end.
 */
#include "net/pipe/pipe_settings.h"

#include <gtest/gtest.h>

#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::pipe_settings_test {

TEST(PipeSettingsTest, NamesComeFromTheProductWord) {
  const pipe::PipeSettings settings = pipe::pipe_settings("Corvantis Home");
  EXPECT_EQ(settings.protection_pipe, "\\\\.\\pipe\\CorvantisHomeProtection");
  EXPECT_EQ(settings.update_pipe, "\\\\.\\pipe\\CorvantisHomeUpdate");
  EXPECT_EQ(settings.service_name, "CorvantisHomeUpdate");
  EXPECT_EQ(settings.sddl, "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)");
  EXPECT_EQ(settings.sddl.size(), 45u);
  EXPECT_EQ(pipe::server_text(41u), "Some(41)");
  EXPECT_EQ(pipe::server_text(std::nullopt), "None");
}

TEST(PipeSettingsTest, AServedPipeIsNotOpenedTwice) {
  app_lib::test_support::TempFolder temp;
  const auto saved = app_lib::platform::folders();
  auto mine = saved;
  mine.runtime = temp.path() / "run";
  mine.service_runtime = mine.runtime;
  app_lib::platform::set_folders(mine);
  {
    const std::string name = pipe::pipe_settings("Corvantis").protection_pipe;
    auto first = pipe::open_server_end(name);
    ASSERT_TRUE(first) << first.error();
    auto second = pipe::open_server_end(name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "could not open \\\\.\\pipe\\CorvantisProtection: the pipe is already served");
    // This resets the server end held inside the expected, not the expected itself, so the name is
    // released while first is still in scope.
    first->reset();
    EXPECT_TRUE(pipe::open_server_end(name));  // free again once the first is gone
  }
  // Server ends made in the block are gone by now, so they close while the folders still name the
  // temporary place.
  app_lib::platform::set_folders(saved);
}

}  // namespace app_lib::protection_service::pipe_settings_test
