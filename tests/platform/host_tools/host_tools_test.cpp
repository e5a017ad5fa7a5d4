#include "platform/host_tools/host_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/firewall/firewall_service.h"
#include "platform/process/hidden_run.h"
#include "platform/host_tools/scripts.h"
#include "support/platform_root_test.h"

namespace app_lib::platform::host_tools {
namespace {

using HostToolsTest = test_support::PlatformRootTest;

// What one run left behind. The code is empty only when run_tool knows no tool of that name; a
// direct call always sets it.
struct Ran {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// Goes through the name lookup, so an unknown name comes back as an empty code and not as a
// failing exit status.
Ran run_named(std::string_view name, const std::vector<std::string>& args) {
  ToolIo io;
  auto code = run_tool(name, args, io);
  return {code, io.out, io.err};
}

// Skips the lookup and calls the function itself, which gives the expected result for run_named.
Ran run_direct(Tool tool, const std::vector<std::string>& args) {
  ToolIo io;
  int code = tool(args, io);
  return {code, io.out, io.err};
}

// A tool is found by the last part of the name it was started by, whatever
// its case and with or without ".exe"; other names are no tool.
TEST_F(HostToolsTest, ToolsAreFoundByTheirFileName) {
  const std::vector<std::string> no_args;
  struct Case {
    const char* name;
    Tool tool;
  } found[] = {
      {"netsh", netsh},
      {"NETSH.EXE", netsh},
      {"/usr/lib/corvantis/tools/netsh", netsh},
      {"net", net},
      {"Net.exe", net},
      {"sc", sc},
      {"reg", reg},
      {"manage-bde", manage_bde},
      {"bcdedit.exe", bcdedit},
      {"BCDEdit", bcdedit},
      {"powercfg.exe", powercfg},
      {"msiexec", msiexec},
      {"PowerShell.exe", powershell},
  };
  for (const auto& c : found) {
    // Only the last path part goes to run_tool: "/usr/lib/corvantis/tools/netsh" is looked up as
    // "netsh".
    const Ran named = run_named(std::filesystem::path(c.name).filename().string(), no_args);
    const Ran direct = run_direct(c.tool, no_args);
    ASSERT_TRUE(named.code.has_value()) << c.name;
    EXPECT_EQ(named.code, direct.code) << c.name;
    EXPECT_EQ(named.out, direct.out) << c.name;
    EXPECT_EQ(named.err, direct.err) << c.name;
  }
  // Near misses: "net.exe.exe" would still be "net.exe" after losing one suffix, ".exe" leaves
  // nothing, and "manage_bde" is the function's spelling where the tool has a hyphen.
  for (const char* name : {"corvantis", "netsh2", "net.exe.exe", ".exe", "", "tools", "manage_bde", "netsh.com"}) {
    EXPECT_FALSE(run_named(name, no_args).code.has_value()) << name;
    // run_if_tool takes a whole argument list and looks at its first item, so the name gets a
    // folder in front here; the empty name leaves a path that ends in a slash.
    const std::vector<std::string> argv{std::string("/usr/lib/corvantis/") + name, "--minimized"};
    EXPECT_FALSE(run_if_tool(argv).has_value()) << name;
  }
  // With no arguments at all there is no first item to read, and the answer must still be "no
  // tool".
  EXPECT_FALSE(run_if_tool(std::span<const std::string>{}).has_value());
}

// powershell hands a script to the handler its text names; any other
// command is refused in one plain sentence.
TEST_F(HostToolsTest, PowershellFindsTheScriptByItsText) {
  struct Case {
    const char* command;
    Tool script;
  } cases[] = {
      {"Get-NetFirewallProfile | ForEach-Object { \"$($_.Name)=$($_.Enabled)\" }", ps_firewall},
      {"Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct", ps_antivirus},
      {"Get-CimInstance Win32_PnPEntity", ps_drivers},
      {"$s = New-Object -ComObject Microsoft.Update.Session", ps_updates},
      {"Get-ComputerRestorePoint | ForEach-Object { $_ }", ps_restore_points},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-Command", c.command};
    const Ran named = run_named("powershell", args);
    // The handler gets the full argument list, switches included, just as powershell received it.
    const Ran direct = run_direct(c.script, args);
    EXPECT_EQ(named.code, direct.code) << c.command;
    EXPECT_EQ(named.out, direct.out) << c.command;
  }
  const Ran other = run_named("powershell", {"-NoProfile", "-Command", "Get-Process"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.out, "This computer cannot run this PowerShell command.\n");
}

// netsh's refusals, each before anything is changed; a rule listing of an
// empty firewall says no rule matches.
TEST_F(HostToolsTest, NetshRefusesWhatItCannotDo) {
  const std::string syntax =
      "The syntax supplied for this command is not valid. Check help for the correct syntax.\n";
  // The cases run in order against one root, so the rule listing near the end also shows that no
  // earlier "add" left a rule behind. "localport=80-70" is a range that runs backwards, and
  // "localport=80" without a protocol gets its own message instead of the general syntax one.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"advfirewall", "firewall", "add", "rule", "name=App", "dir=in", "action=allow", "program=C:\\app.exe"},
       "This computer's firewall cannot limit a rule to one program: leave Program empty.\n"},
      {{"advfirewall", "firewall", "add", "rule", "name=all", "dir=in", "action=allow"}, syntax},
      {{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=sideways", "action=allow"}, syntax},
      {{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=in"}, syntax},
      {{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=in", "action=allow", "protocol=sctp"}, syntax},
      {{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=in", "action=allow", "localport=80"},
       "The port can only be specified for the TCP or UDP protocol.\n"},
      {{"advfirewall", "firewall", "add", "rule", "name=Web", "dir=in", "action=allow", "protocol=tcp",
        "localport=80-70"},
       syntax},
      {{"advfirewall", "firewall", "set", "rule", "name=Web", "enable=no"}, syntax},
      {{"advfirewall", "set", "allprofiles", "state", "maybe"}, syntax},
      {{"advfirewall", "firewall", "show", "rule", "name=all", "dir=in", "verbose"},
       "\nNo rules match the specified criteria.\n"},
      {{"advfirewall", "reset"}, "The following command was not found: advfirewall reset.\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = run_named("netsh", c.args);
    // Even the listing that finds nothing exits with 1, like the refusals.
    EXPECT_EQ(ran.code, 1) << c.args.back();
    EXPECT_EQ(ran.out, c.out) << c.args.back();
  }
  // Neither the refusals nor the listing may create the rule store.
  EXPECT_FALSE(std::filesystem::exists(firewall::store_path()));
}

// The build puts a tools folder beside the program whose links, named as the
// system's callers name the tools, start the program as that tool.
TEST_F(HostToolsTest, TheProgramsToolsFolderStartsItAsEachTool) {
  const std::filesystem::path program = CORVANTIS_PROGRAM;
  const auto tools = program.parent_path() / "tools";
  for (const char* name : {"netsh", "powershell", "net", "sc", "reg", "manage-bde", "bcdedit.exe", "bcdedit",
                           "powercfg.exe", "powercfg", "msiexec"}) {
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_symlink(tools / name, ec)) << name;
    // canonical with an error code returns an empty path for a broken link, while the call on the
    // program throws if it is missing, so two failures cannot pass as equal.
    EXPECT_EQ(std::filesystem::canonical(tools / name, ec), std::filesystem::canonical(program)) << name;
  }
  const std::vector<std::string> args{"/srumutil"};
  // The child gets a limit of 60 seconds, so a link that starts the program normally instead of as
  // the tool cannot hold the test up forever.
  auto ran = hidden::run_with_timeout(
      hidden::Command{tools / "powercfg.exe", args, hidden::kCreateNoWindow, std::nullopt}, std::chrono::seconds(60));
  ASSERT_TRUE(ran.has_value());
  const Ran direct = run_direct(powercfg, args);
  EXPECT_EQ(ran->status, direct.code);
  // The child's output arrives as bytes and is made a string so that it can be compared with the
  // text of the in-process run.
  EXPECT_EQ(std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end()), direct.out);
}

}  // namespace
}  // namespace app_lib::platform::host_tools
