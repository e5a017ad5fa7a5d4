#include "base/records/page_arg.h"

#include <vector>

#include <gtest/gtest.h>

namespace app_lib::records_test {
namespace {

// A stand-in page route rule: a known page, with trailing "/" removed.
std::optional<std::string> route(std::string_view rest) {
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest == "/scan" || rest == "/threat/abc") return std::string(rest);
  return std::nullopt;
}

TEST(PageArgument, FirstMatchingArgumentWithAPage) {
  const std::string prefix = "corvantis:open";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> page;
  };
  const Case cases[] = {
      {{"C:\\app.exe", "corvantis:open/scan"}, "/scan"},
      {{"CORVANTIS:OPEN/scan/"}, "/scan"},
      {{"corvantis:open/nowhere", "--x", "corvantis:open/threat/abc"}, "/threat/abc"},
      {{"corvantis:ope", "other:open/scan", "corvantis-open/scan"}, std::nullopt},
      {{}, std::nullopt},
      {{"corvantis:opén/scan"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notify::find_prefixed_arg_value(c.args, prefix, route), c.page)
        << (c.args.empty() ? "" : c.args[0]);
  }
  // The prefix's end may not fall inside a character of the argument.
  const std::vector<std::string> split{"corvantis:ope\xc3\xa9/scan"};
  EXPECT_EQ(notify::find_prefixed_arg_value(split, "corvantis:ope\xc3", route), std::nullopt);
  // An empty prefix matches every argument: the first that names a page wins.
  const std::vector<std::string> bare{"x", "/scan", "/threat/abc"};
  EXPECT_EQ(notify::find_prefixed_arg_value(bare, "", route), "/scan");
}

}  // namespace
}  // namespace app_lib::records_test
