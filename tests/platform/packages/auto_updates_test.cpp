// How this computer installs its updates by itself, read from fixture trees
// laid out as Debian lays them out; APT's own reading of the same settings
// (apt-config over the fixture's folder) is the yardstick for the settings,
// and this computer's own files are read once against apt-config and dpkg.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/packages/auto_updates.h"
#include "support/shell_output.h"
#include "support/temp_folder.h"

namespace app_lib::platform::auto_updates {
namespace auto_updates_test {

using test_support::shell_output;

// What apt-config gives the key: its value, or none when unset. `apt_config`
// names a main file that points APT at the fixture's folders (empty: this
// computer's own).
std::optional<std::string> apt_value(const std::string& apt_config, std::string_view key) {
  const std::string env = apt_config.empty() ? std::string() : "APT_CONFIG='" + apt_config + "' ";
  const auto out = shell_output(env + "apt-config shell V '" + std::string(key) + "' 2>/dev/null");
  if (out.empty()) return std::nullopt;
  // V='1'
  return out.substr(3, out.size() - 4);
}

TEST(AutoUpdates, SettingsAsAptReadsThemLastOneWinning) {
  if (shell_output("command -v apt-config").empty()) GTEST_SKIP() << "apt-config is not installed here";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // below etc/apt
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"as dpkg-reconfigure writes it",
       {{"apt.conf.d/20auto-upgrades",
         "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n"}}},
      {"a later file turns it off, in a block, whatever the case",
       {{"apt.conf.d/20auto-upgrades", "APT::Periodic::Unattended-Upgrade \"1\";\n"},
        {"apt.conf.d/99local", "// local settings\napt {\n  periodic { unattended-upgrade \"0\"; };\n};\n"}}},
      {"lexical order, not the order of making: 10 before 9",
       {{"apt.conf.d/9late", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
        {"apt.conf.d/10early", "APT::Periodic::Unattended-Upgrade \"1\";\n"}}},
      {"files APT skips",
       {{"apt.conf.d/20auto-upgrades", "APT::Periodic::Unattended-Upgrade \"1\";\n"},
        {"apt.conf.d/30off.disabled", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
        {"apt.conf.d/31off.dpkg-old", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
        {"apt.conf.d/32off~", "APT::Periodic::Unattended-Upgrade \"0\";\n"},
        {"apt.conf.d/33 off", "APT::Periodic::Unattended-Upgrade \"0\";\n"}}},
      {"comments and the main file last",
       {{"apt.conf.d/20auto-upgrades",
         "/* APT::Periodic::Unattended-Upgrade \"0\"; */\n# APT::Periodic::Update-Package-Lists \"0\";\n"
         "APT::Periodic::Unattended-Upgrade \"1\"; APT::Periodic::Update-Package-Lists \"7\";\n"},
        {"apt.conf", "APT::Periodic::Update-Package-Lists \"0\";\n"}}},
      {"#clear forgets what came before",
       {{"apt.conf.d/20auto-upgrades", "APT::Periodic::Unattended-Upgrade \"1\";\n"},
        {"apt.conf.d/30clear", "#clear APT::Periodic;\nAPT::Periodic::Update-Package-Lists \"1\";\n"}}},
  };
  for (const auto& c : cases) {
    test_support::TempFolder root;
    std::filesystem::create_directories(root.path() / "etc/apt/apt.conf.d");
    for (const auto& [name, text] : c.files) root.write("etc/apt/" + name, text);
    const auto main =
        root.write("apt-main.conf", "Dir::Etc::Parts \"" + (root.path() / "etc/apt/apt.conf.d").string() +
                                        "\";\nDir::Etc::Main \"" +
                                        (root.path() / "etc/apt/apt.conf").string() + "\";\n");
    const auto read_here = read(root.path());
    EXPECT_EQ(read_here.unattended_upgrade, apt_value(main.string(), "APT::Periodic::Unattended-Upgrade"))
        << c.name;
    EXPECT_EQ(read_here.update_lists, apt_value(main.string(), "APT::Periodic::Update-Package-Lists"))
        << c.name;
  }
}

TEST(AutoUpdates, ThePackageAndTheTimer) {
  test_support::TempFolder root;
  auto settings = read(root.path());
  EXPECT_FALSE(settings.installed) << "no package database";
  EXPECT_EQ(settings.timer, Timer::Missing);
  root.write("var/lib/dpkg/status",
             "Package: unattended-upgrades\nStatus: deinstall ok config-files\nVersion: 2.9.1\n\n"
             "Package: apt\nStatus: install ok installed\nVersion: 2.6.1\n\n");
  root.write("lib/systemd/system/apt-daily-upgrade.timer", "[Timer]\nOnCalendar=*-*-* 6:00\n");
  settings = read(root.path());
  EXPECT_EQ(settings.installed, false) << "only its settings are left";
  EXPECT_EQ(settings.timer, Timer::Disabled);
  root.write(
      "var/lib/dpkg/status",
      "Package: unattended-upgrades\nStatus: install ok installed\nArchitecture: all\nVersion: 2.9.1\n\n");
  std::filesystem::create_directories(root.path() / "etc/systemd/system/timers.target.wants");
  std::filesystem::create_symlink(
      "/lib/systemd/system/apt-daily-upgrade.timer",
      root.path() / "etc/systemd/system/timers.target.wants/apt-daily-upgrade.timer");
  settings = read(root.path());
  EXPECT_EQ(settings.installed, true);
  EXPECT_EQ(settings.timer, Timer::Enabled);
  std::filesystem::create_symlink("/dev/null", root.path() / "etc/systemd/system/apt-daily-upgrade.timer");
  EXPECT_EQ(read(root.path()).timer, Timer::Masked);
}

TEST(AutoUpdates, PeriodicValuesOnAndOff) {
  for (const char* on : {"1", "7", "always", "1d", "12h"}) EXPECT_TRUE(periodic_on(std::string(on))) << on;
  for (const char* off : {"0", "", "00", "0d", " 0 "}) EXPECT_FALSE(periodic_on(std::string(off))) << off;
  EXPECT_FALSE(periodic_on(std::nullopt));
}

TEST(AutoUpdates, ThisComputersSettingsAsAptAndDpkgSayThem) {
  const auto settings = read();
  if (!shell_output("command -v apt-config").empty()) {
    EXPECT_EQ(settings.unattended_upgrade, apt_value("", "APT::Periodic::Unattended-Upgrade"));
    EXPECT_EQ(settings.update_lists, apt_value("", "APT::Periodic::Update-Package-Lists"));
  }
  const auto status = shell_output("dpkg-query -W -f='${Status}' unattended-upgrades 2>/dev/null");
  EXPECT_EQ(settings.installed, std::optional<bool>(status == "install ok installed"));
  const auto enabled = shell_output("systemctl is-enabled apt-daily-upgrade.timer 2>/dev/null");
  const std::map<std::string, Timer> said = {
      {"enabled", Timer::Enabled}, {"masked", Timer::Masked}, {"disabled", Timer::Disabled}};
  if (auto it = said.find(enabled); it != said.end()) {
    EXPECT_EQ(settings.timer, it->second) << enabled;
  }
}

}  // namespace auto_updates_test
}  // namespace app_lib::platform::auto_updates
