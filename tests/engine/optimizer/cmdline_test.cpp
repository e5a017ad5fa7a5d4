// Splitting start lines into program and arguments, and %NAME% expansion.
#include "engine/optimizer/cmdline.h"

#include <gtest/gtest.h>

#include <map>

namespace app_lib::optimizer {
namespace {

TEST(CommandLine, SplitsAsAPersonReadsTheLine) {
  struct Case {
    std::string line, program, arguments;
  };
  // An unquoted path may hold blanks, so the program ends at the first ending such as .exe or
  // .cmd, in either case, that a blank or the end of the line follows. With no such ending it
  // stops at the first blank. A quote that is never closed takes the whole rest as the program.
  const Case cases[] = {
      {R"(C:\Program Files\App\app.exe --tray)", R"(C:\Program Files\App\app.exe)", "--tray"},
      {R"("C:\Program Files\App\app.exe" /min)", R"(C:\Program Files\App\app.exe)", "/min"},
      {R"("C:\Program Files\App\app.exe /min)", R"(C:\Program Files\App\app.exe /min)", ""},
      {R"(C:\Tools\RUN.CMD)", R"(C:\Tools\RUN.CMD)", ""},
      {R"(C:\my.exe tools\app.exe -x)", R"(C:\my.exe)", R"(tools\app.exe -x)"},
      {"rundll32 shell32.dll,Control_RunDLL", "rundll32", "shell32.dll,Control_RunDLL"},
      // A tab after the ending does not qualify; the blank later does.
      {"a.exe\tb c", "a.exe\tb", "c"},
      {" \t\u00a0 ", "", ""},
      {"\u2003x.exe  -a \u2003", "x.exe", "-a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.line), (SplitCommand{c.program, c.arguments})) << c.line;
  }
}

TEST(CommandLine, ExpandsKnownNamesAndKeepsTheRest) {
  // The keys are in capitals because the lookup below raises each name before it searches; that is
  // how %SystemRoot% finds SYSTEMROOT.
  const std::map<std::string, std::string> vars = {{"SYSTEMROOT", R"(C:\Windows)"}, {"TEMP", R"(C:\T)"}};
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto it = vars.find(upper);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // An unknown name keeps its text, and its closing percent sign may open the next name. In
  // %NOSUCHNAME%TEMP% the second sign starts %TEMP%, which becomes C:\T.
  const std::pair<std::string, std::string> cases[] = {
      {R"(%SystemRoot%\System32)", R"(C:\Windows\System32)"},
      {R"(%NOSUCHNAME%\x)", R"(%NOSUCHNAME%\x)"},
      {"100%%", "100%%"},
      {R"(%NOSUCHNAME%TEMP%\x)", R"(%NOSUCHNAMEC:\T\x)"},
      {"50% off", "50% off"},
      {"%%TEMP%", R"(%C:\T)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expand_env_vars(in, lookup), out) << in;
}

}  // namespace
}  // namespace app_lib::optimizer
