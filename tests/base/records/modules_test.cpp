#include "base/records/modules.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"
namespace app_lib::records_test {
namespace {

using commands::protection::ModuleInfo;

TEST(ModuleInfoRecord, NoteOnlyWhenSet) {
  EXPECT_EQ(codec::to_text(ModuleInfo{"usb-guard", "USB Guard", false, "inactive", std::nullopt}),
            R"({"id":"usb-guard","name":"USB Guard","enabled":false,"status":"inactive"})");
  EXPECT_EQ(codec::to_text(ModuleInfo{"webcam", "Webcam Alert", true, "active",
                                      std::string(commands::protection::kNoCameraNote)}),
            R"({"id":"webcam","name":"Webcam Alert","enabled":true,"status":"active",)"
            R"("note":"microphone only: Windows lists no camera"})");
}

TEST(ModuleInfoRecord, ReadsBackFromObjectAndArray) {
  expect_reads_back(ModuleInfo{"usb-guard", "USB Guard", false, "inactive", std::nullopt},
                    R"(["usb-guard","USB Guard",false,"inactive"])");
  expect_reads_back(ModuleInfo{"webcam", "Webcam Alert", true, "active", "microphone only"},
                    R"(["webcam","Webcam Alert",true,"active","microphone only"])");
}

}  // namespace
}  // namespace app_lib::records_test
