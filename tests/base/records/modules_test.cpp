/*
 * Checks how a ModuleInfo is written and read back, and how a share of active modules is computed
 * from status words. The optional note is the one field that may be absent, as a key in the object
 * form and as the last place in the array form. The percentage works on any list through a
 * function that gives each item's status.
 */
#include "base/records/modules.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"
namespace app_lib::records_test {
namespace {

using commands::protection::ModuleInfo;

TEST(ModuleInfoRecord, NoteOnlyWhenSet) {
  EXPECT_EQ(codec::to_text(ModuleInfo{"usb-guard", "USB Guard", false, "inactive", std::nullopt}),
            R"({"id":"usb-guard","name":"USB Guard","enabled":false,"status":"inactive"})");
  // The expected text spells the note out, so a change to the wording of kNoCameraNote shows up
  // here.
  EXPECT_EQ(codec::to_text(ModuleInfo{"webcam", "Webcam Alert", true, "active",
                                      std::string(commands::protection::kNoCameraNote)}),
            R"({"id":"webcam","name":"Webcam Alert","enabled":true,"status":"active",)"
            R"("note":"microphone only: the system lists no camera"})");
}

TEST(ModuleInfoRecord, ReadsBackFromObjectAndArray) {
  expect_reads_back(ModuleInfo{"usb-guard", "USB Guard", false, "inactive", std::nullopt},
                    R"(["usb-guard","USB Guard",false,"inactive"])");
  expect_reads_back(ModuleInfo{"webcam", "Webcam Alert", true, "active", "microphone only"},
                    R"(["webcam","Webcam Alert",true,"active","microphone only"])");
}

// The share of active modules, by status words: "unavailable" is not
// counted, the rest rounded down.
TEST(ModuleInfoRecord, ActivePercentCountsAllButTheUnavailable) {
  using States = std::vector<std::string>;
  const auto percent = [](const States& states) {
    // The return type is spelled out because the lambda would otherwise return a copy of the
    // string instead of a view.
    return commands::protection::active_percent_of(states, [](const std::string& s) -> std::string_view { return s; });
  };
  // With nothing to count the share is 0, so there is no division by zero; a list of unavailable
  // modules gives the same.
  EXPECT_EQ(percent(States{}), 0u);
  EXPECT_EQ(percent(States{"active", "active", "active", "error", "inactive"}), 60u);
  // 2 of 3 is 66.67 percent, cut to 66.
  EXPECT_EQ(percent(States{"active", "active", "error"}), 66u);
  EXPECT_EQ(percent(States{"unavailable", "unavailable", "unavailable"}), 0u);
  EXPECT_EQ(percent(States{"active", "unavailable"}), 100u);
}

}  // namespace
}  // namespace app_lib::records_test
