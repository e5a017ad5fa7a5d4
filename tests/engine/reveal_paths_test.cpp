/*
 * Runs tables of path texts through is_local_absolute_path and compares each answer with the
 * expected one. The drive-letter table runs on every platform, the table of paths starting with a
 * slash only where _WIN32 is not defined.
 */
#include "engine/reveal_paths.h"

#include <gtest/gtest.h>

using app_lib::commands::reveal::is_local_absolute_path;

namespace {

// A path needs a letter, a colon and a slash of either kind. A ".." is refused only as a whole
// component, so "a..b" and "..." pass. The text with a zero byte gives its length, 6, because the
// view would otherwise end before the zero and hide it.
TEST(RevealPathsTest, DriveLetterPaths) {
  struct Case {
    std::string_view text;
    bool local;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\file.txt", true},
      {"d:/data/file.txt", true},
      {"C:\\", true},
      {"C:\\Users\\.\\me", true},
      {"C:\\Users\\..\\Public\\x", false},
      {"C:/Users/me/..", false},
      {"C:\\a..b\\...\\c", true},
      {"C:", false},
      {"C:x", false},
      {"1:\\x", false},
      {"\\\\server\\share\\file.txt", false},
      {"\\\\?\\C:\\file.txt", false},
      {"C:\\a:b", false},
      {"C:\\a|b", false},
      {"C:\\a\"b", false},
      {"C:\\a*b", false},
      {"C:\\a<b", false},
      {"C:\\a>b", false},
      {"C:\\a?b", false},
      {"C:\\a\tb", false},
      {std::string_view("C:\\a\0b", 6), false},
      {"C:\\a\x7f", false},
      {"C:\\a\xc2\x85", false},   // U+0085, a control character
      {"C:\\caf\xc3\xa9", true},  // U+00E9
      {"C:\\bad\xff", false},     // not UTF-8
      {"relative\\path", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_local_absolute_path(c.text), c.local);
  }
}

#ifndef _WIN32
// A "." component is refused here, although the drive-letter form accepts it; ".config" passes
// because only whole components count.
TEST(RevealPathsTest, HostAbsolutePaths) {
  struct Case {
    std::string_view text;
    bool local;
  };
  const Case cases[] = {
      {"/home/me/file.txt", true},
      {"/", true},
      {"/home/me/../other", false},
      {"/home/./me", false},
      {"/home/me/.", false},
      {"/home/.config/x", true},
      {std::string_view("/home/a\0b", 9), false},
      {"home/me", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_local_absolute_path(c.text), c.local);
  }
}
#endif

}  // namespace
