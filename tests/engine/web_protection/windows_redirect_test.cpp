#include "engine/web_protection/windows_redirect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/web_protection/names.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "platform/registry/task_store.h"
#include "support/temp_folder.h"

namespace windows_redirect_test {

namespace rd = app_lib::web_protection::redirect;
namespace preg = app_lib::platform::registry;
namespace tasks = app_lib::platform::tasks;
namespace platform = app_lib::platform;

std::vector<asio::ip::address> both_loopbacks() {
  return {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")};
}

TEST(WindowsRedirectText, PowerShellVerdicts) {
  struct Case {
    std::optional<std::string> output;
    std::optional<std::string> failure;  // none: success
  };
  const Case cases[] = {
      {"ok\n\n  \r\n", std::nullopt},
      {"warming up\n   ok  \r\n", std::nullopt},
      {"error: Access is denied\r\n", "Access is denied"},
      {"error: \n", ""},
      {"ok\nWARNING: something after\n", "WARNING: something after"},
      {"\n \n", "PowerShell said nothing"},
      {"", "PowerShell said nothing"},
      {std::nullopt, "PowerShell did not finish"},
  };
  for (const auto& c : cases) {
    const auto verdict = rd::powershell_verdict(c.output);
    if (!c.failure) {
      EXPECT_TRUE(verdict) << c.output.value_or("(none)");
    } else {
      ASSERT_FALSE(verdict) << c.output.value_or("(none)");
      EXPECT_EQ(verdict.error(), *c.failure);
    }
  }
}

TEST(WindowsRedirectText, CommandsQuoteEveryNameAndListTheAddresses) {
  EXPECT_EQ(rd::ps_quote("it's"), "'it''s'");
  EXPECT_EQ(rd::remove_rule_command(),
            "Get-DnsClientNrptRule | Where-Object { $_.Comment -eq 'Corvantis Web Protection' -or $_.DisplayName -eq "
            "'Corvantis Web Protection' } | ForEach-Object { Remove-DnsClientNrptRule -Name $_.Name -Force }");
  const auto script = rd::point_script("C:\\Data\\O'Brien\\fallback-task.xml", both_loopbacks());
  EXPECT_NE(script.find("-LiteralPath 'C:\\Data\\O''Brien\\fallback-task.xml')"), std::string::npos) << script;
  EXPECT_NE(script.find("-NameServers @('127.0.0.1','::1') -Comment 'Corvantis Web Protection' -DisplayName "
                        "'Corvantis Web Protection'; Clear-DnsClientCache; 'ok' }"),
            std::string::npos);
  // The task is registered before the old rule goes and the new one comes.
  EXPECT_LT(script.find("Register-ScheduledTask"), script.find("Remove-DnsClientNrptRule"));
  EXPECT_LT(script.find("Remove-DnsClientNrptRule"), script.find("Add-DnsClientNrptRule"));
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference = 'Stop'; try { "));
  EXPECT_EQ(rd::take_back_script(false), "$ErrorActionPreference = 'Stop'; try { " + rd::remove_rule_command() +
                                             "; Clear-DnsClientCache; 'ok' } catch { 'error: ' + $_.Exception.Message }");
  EXPECT_NE(rd::take_back_script(true).find("Clear-DnsClientCache; Unregister-ScheduledTask -TaskName 'Web Protection "
                                            "fallback' -TaskPath '\\Corvantis\\' -Confirm:$false -ErrorAction "
                                            "SilentlyContinue; 'ok' }"),
            std::string::npos);
}

TEST(WindowsRedirectText, FallBackScriptAndTaskDefinition) {
  const auto script = rd::fallback_script();
  std::vector<std::string> lines;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_TRUE(script.ends_with("}\n"));
  EXPECT_EQ(script.find('\r'), std::string::npos);
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  EXPECT_EQ(lines[3], "$rule = 'Corvantis Web Protection'");
  EXPECT_EQ(lines[11], "    $name = 'check-' + (Get-Random) + '." + std::string(app_lib::web_protection::kTestName) + "'");
  EXPECT_EQ(lines[15], "    } catch { }");
  EXPECT_TRUE(lines[23].ends_with("network''s own DNS servers again')"));

  const auto xml = rd::fallback_task_xml("C:\\A&B \"x\"\\fallback.ps1");
  EXPECT_TRUE(xml.starts_with("<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"));
  EXPECT_TRUE(xml.ends_with("</Task>\n"));
  EXPECT_NE(xml.find("<Arguments>-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -File "
                     "&quot;C:\\A&amp;B &quot;x&quot;\\fallback.ps1&quot;</Arguments>"),
            std::string::npos);
  EXPECT_NE(xml.find("the network's own DNS servers"), std::string::npos);  // the apostrophe stays
  EXPECT_NE(xml.find("      <Repetition>\n        <Interval>PT1M</Interval>\n"), std::string::npos);
  const auto definition = tasks::parse_definition(xml);
  ASSERT_TRUE(definition) << definition.error().message;
  EXPECT_TRUE(definition->hidden);
  EXPECT_EQ(definition->user_id, "S-1-5-18");
  ASSERT_EQ(definition->actions.size(), 1u);
  EXPECT_EQ(definition->actions[0].program, "%SystemRoot%\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// The cmdlets our scripts call, acting on the emulated registry and task
// store as Windows' DNS client and Task Scheduler would.
class StandInDnsClient {
 public:
  explicit StandInDnsClient(preg::Registry registry) : registry_(std::move(registry)) {}
  std::vector<std::string> scripts;
  std::optional<std::string> fail_with;

  std::optional<std::string> run(const std::string& script) {
    scripts.push_back(script);
    if (fail_with) return "error: " + *fail_with + "\n";
    if (auto at = script.find("Register-ScheduledTask -Xml (Get-Content -Raw -LiteralPath "); at != std::string::npos) {
      const auto file = literal_at(script, script.find('\'', at));
      std::ifstream in(file, std::ios::binary);
      std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      (void)tasks::delete_task(rd::task_path());
      if (auto registered = tasks::register_task(rd::task_path(), xml); !registered)
        return "error: " + registered.error().message + "\n";
    }
    if (script.find(rd::remove_rule_command()) != std::string::npos) remove_ours();
    if (auto at = script.find("Add-DnsClientNrptRule -Namespace '.' -NameServers @("); at != std::string::npos) {
      const auto comment = literal_at(script, script.find('\'', script.find("-Comment ", at)));
      auto key = registry_.create_key(preg::Hive::LocalMachine,
                                      std::string(rd::kLocalRulesKey) + "\\{rule-" + std::to_string(++added_) + "}");
      if (!key) return "error: " + key.error().message() + "\n";
      (void)key->set_string("Comment", comment);
      (void)key->set_string("DisplayName", comment);
      (void)key->set_string("Name", ".");
    }
    if (script.find("Unregister-ScheduledTask") != std::string::npos) (void)tasks::delete_task(rd::task_path());
    return "ok\n";
  }

 private:
  static std::string literal_at(const std::string& script, std::size_t quote) {
    std::string out;
    for (std::size_t i = quote + 1; i < script.size(); ++i) {
      if (script[i] == '\'') {
        if (i + 1 < script.size() && script[i + 1] == '\'') {
          out += '\'';
          ++i;
          continue;
        }
        break;
      }
      out += script[i];
    }
    return out;
  }
  void remove_ours() {
    auto rules = registry_.open_key(preg::Hive::LocalMachine, rd::kLocalRulesKey, preg::Access::Write);
    if (!rules) return;
    for (const auto& name : rules->sub_keys().value_or(std::vector<std::string>{})) {
      auto rule = rules->open(name, preg::Access::Read);
      if (!rule) continue;
      if (rule->read_string("Comment").value_or("") == rd::kRuleName ||
          rule->read_string("DisplayName").value_or("") == rd::kRuleName)
        (void)rules->delete_tree(name);
    }
  }
  preg::Registry registry_;
  int added_ = 0;
};

class WindowsRedirectTest : public ::testing::Test {
 protected:
  WindowsRedirectTest() {
    saved_ = platform::folders();
    auto f = saved_;
    f.root = temp / "platform";
    platform::set_folders(f);
  }
  ~WindowsRedirectTest() override { platform::set_folders(saved_); }

  preg::Registry registry() const { return preg::Registry(preg::Options{temp / "platform" / "registry", "0", true}); }
  std::shared_ptr<rd::WindowsRedirect> redirect() {
    return std::make_shared<rd::WindowsRedirect>([this](const std::string& s) { return client.run(s); }, registry(),
                                                 [] { return tasks::read_task(rd::task_path()).has_value(); });
  }
  void other_rule(std::string_view key, std::string_view comment) {
    auto k = registry().create_key(preg::Hive::LocalMachine, std::string(rd::kLocalRulesKey) + "\\" + std::string(key));
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->set_string("Comment", comment));
    ASSERT_TRUE(k->set_string("DisplayName", comment));
  }
  std::size_t rules() {
    auto k = registry().open_key(preg::Hive::LocalMachine, rd::kLocalRulesKey, preg::Access::Read);
    return k ? k->sub_keys().value_or(std::vector<std::string>{}).size() : 0;
  }

  app_lib::test_support::TempFolder temp;
  platform::Folders saved_;
  StandInDnsClient client{registry()};
};

TEST_F(WindowsRedirectTest, PointsAndTakesBackOnlyItsOwnRuleAndTask) {
  auto windows = redirect();
  EXPECT_EQ(windows->read_state(), rd::RedirectState{});
  other_rule("{vpn}", "Company VPN");
  other_rule("{case}", "corvantis web protection");  // not ours: the case differs
  EXPECT_FALSE(windows->read_state().rule_present);

  const auto folder = temp / "service" / "web_protection";
  ASSERT_TRUE(windows->point(folder, both_loopbacks()));
  EXPECT_EQ(windows->read_state(), (rd::RedirectState{true, true, false}));
  EXPECT_EQ(rules(), 3u);
  std::ifstream script(folder / "fallback.ps1", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>()), rd::fallback_script());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "fallback-task.xml"));

  // Pointing again replaces our rule, never adds a second.
  ASSERT_TRUE(windows->point(folder, both_loopbacks()));
  EXPECT_EQ(rules(), 3u);

  // The rule goes; the task stays until the mode leaves "on".
  ASSERT_TRUE(windows->take_back(false));
  EXPECT_EQ(windows->read_state(), (rd::RedirectState{false, true, false}));
  ASSERT_TRUE(windows->take_back(true));
  EXPECT_EQ(windows->read_state(), rd::RedirectState{});
  EXPECT_EQ(rules(), 2u);
  EXPECT_TRUE(windows->take_back(true));  // no task registered: still fine
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "fallback.ps1"));
}

TEST_F(WindowsRedirectTest, RefusalsAndCompanyRules) {
  auto windows = redirect();
  EXPECT_EQ(windows->point(temp / "f", {}).error(), "no address to point the computer at");
  EXPECT_TRUE(client.scripts.empty());
  ASSERT_TRUE(registry().create_key(preg::Hive::LocalMachine, rd::kPolicyRulesKey));  // empty, still there
  EXPECT_TRUE(windows->read_state().policy_present);
  client.fail_with = "The DNS client refused the rule";
  EXPECT_EQ(windows->point(temp / "f", both_loopbacks()).error(), "The DNS client refused the rule");
  std::ofstream(temp / "file") << "x";
  const auto blocked = windows->point(temp / "file" / "below", both_loopbacks());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("the fall-back's folder: ")) << blocked.error();
}

}  // namespace windows_redirect_test
