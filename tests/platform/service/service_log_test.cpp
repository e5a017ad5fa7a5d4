#include "platform/service/service_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace app_lib::update_service {
namespace {

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The log is its owner's alone, an older one left readable by everyone
// included, and a message's line breaks, control characters and bytes that
// are not UTF-8 are written as the program's log writes them, one call one
// line.
TEST(ServiceLog, OnlyItsOwnerReadsItAndOddBytesAreWrittenAsEscapes) {
  test_support::TempFolder temp;
  forget_log_folder();
  set_log_folder(temp.path());
  const auto file = temp.path() / kLogFileName;
  log_line("refused: version 1.0\n2.0 from \xff\xfe caf\xc3\xa9\t\x01");
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = text_of(file);
  ASSERT_TRUE(text.ends_with("] refused: version 1.0\\n2.0 from \\xff\\xfe caf\xc3\xa9\\t\\x01\n")) << text;
  EXPECT_EQ(text.find("\xef\xbf\xbd"), std::string::npos) << "no replacement character";

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  log_line("again");
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string both = text_of(file);
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
  forget_log_folder();
}

}  // namespace
}  // namespace app_lib::update_service
