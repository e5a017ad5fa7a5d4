// The style of the death tests of one test, set back at its end: the style is
// the test program's own flag, which the tests after it in the same process
// would otherwise inherit. "threadsafe" makes each death test's child this
// program started again, one thread alone, rather than a fork of a process
// whose other threads the child does not have.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace app_lib::test_support {

class DeathTestStyle {
 public:
  explicit DeathTestStyle(const char* style) : before_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, style);
  }
  ~DeathTestStyle() { GTEST_FLAG_SET(death_test_style, before_); }
  DeathTestStyle(const DeathTestStyle&) = delete;
  DeathTestStyle& operator=(const DeathTestStyle&) = delete;

 private:
  std::string before_;
};

}  // namespace app_lib::test_support
