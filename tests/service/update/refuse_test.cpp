#include "service/update/refuse.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace app_lib::update_service {
namespace {

class Refuse : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    root_ = std::filesystem::temp_directory_path() /
            ("refuse-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    auto folders = saved_;
    folders.data = root_;
    platform::set_folders(folders);
  }
  void TearDown() override {
    platform::set_folders(saved_);
    std::filesystem::remove_all(root_);
  }
  std::vector<std::string> log_lines() const {
    std::ifstream in(root_ / "update-service.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  platform::Folders saved_;
  std::filesystem::path root_;
};

TEST_F(Refuse, AnswersBothFlagsFalseAndLogsOneLine) {
  for (std::string reason : {"the signature does not verify", "", "two\nlines"}) {
    std::filesystem::remove_all(root_);
    const auto reply = refuse(reason);
    EXPECT_EQ(reply, (update_pipe::Reply{false, false, reason}));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << reason;
    // The line is the log's time stamp, the process id, then the refusal.
    const auto mark = lines[0].find("] ");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_TRUE(lines[0].substr(mark + 2).starts_with("refused: ")) << lines[0];
  }
}

}  // namespace
}  // namespace app_lib::update_service
