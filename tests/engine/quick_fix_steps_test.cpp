/*
 * Checks which processes is_users_explorer accepts as the person's own Explorer. Every case copies
 * one process that passes, applies its change and compares the answer, so a failure points to the
 * named case. Letter case and path spelling may vary, but a path, session or user that is unknown
 * counts as a mismatch.
 */
#include "engine/quick_fix_steps.h"

#include <functional>

#include <gtest/gtest.h>

namespace app_lib::commands::quick_fixes {
namespace {

// The person's own Explorer: every condition must hold.
TEST(PersonsExplorer, AllConditionsMustHold) {
  // The process id 1234 and session 2 are what the "its own process" and "another session" cases
  // play against.
  const OwnIdentity own{"S-1-5-21-0-0-0-1000", 1234, 2};
  const std::string key = R"(c:\windows\explorer.exe)";
  const ExplorerProcess good{"explorer.exe", R"(C:\Windows\explorer.exe)", own.user, 2, 0, 5000};
  struct Case {
    const char* name;
    std::function<void(ExplorerProcess&)> change;
    bool expected;
  };
  const Case cases[] = {
      {"as wanted", [](auto&) {}, true},
      {"image name in capitals", [](auto& p) { p.name = "EXPLORER.EXE"; }, true},
      {"capitals in another session",
       [](auto& p) {
         p.name = "EXPLORER.EXE";
         p.session = 3;
       },
       false},
      {"path spelled another way", [](auto& p) { p.path = R"(\\?\c:/WINDOWS/Explorer.EXE)"; }, true},
      {"other program file", [](auto& p) { p.path = R"(C:\Temp\explorer.exe)"; }, false},
      {"program file unknown", [](auto& p) { p.path.reset(); }, false},
      {"longer image name", [](auto& p) { p.name = "explorer.exe.bak"; }, false},
      {"its own process", [](auto& p) { p.pid = 1234; }, false},
      {"system process id", [](auto& p) { p.pid = 4; }, false},
      {"session unknown", [](auto& p) { p.session.reset(); }, false},
      {"other user", [](auto& p) { p.user = "S-1-5-21-0-0-0-1001"; }, false},
      {"user unknown", [](auto& p) { p.user.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one change from leaking into the next.
    ExplorerProcess process = good;
    c.change(process);
    EXPECT_EQ(is_users_explorer(process, own, key), c.expected);
  }
}

}  // namespace
}  // namespace app_lib::commands::quick_fixes
