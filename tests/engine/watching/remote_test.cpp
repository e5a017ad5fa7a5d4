// Remote-access, remote-management and monitoring tools found by this
// computer's package names and program files as well as by the installed
// programs' names and signed program files.
#include "engine/watching/remote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "engine/scanner/scoped_env.h"
#include "engine/watching/close.h"
#include "engine/watching/report.h"
#include "engine/watching/seeded_machine.h"
#include "platform/devices/host_sources.h"
#include "support/sleeping_copy.h"
#include "support/temp_folder.h"

namespace app_lib::engine::watching::remote {
namespace remote_tests {

using app_lib::testing::SeededMachine;

std::optional<std::string> no_signer(const std::string&) {
  return std::nullopt;
}

std::optional<std::string> signed_by_philandro(const std::string&) {
  return std::string("philandro Software GmbH");
}

InstalledProgram package(std::string name, std::optional<std::string> publisher = std::nullopt) {
  return InstalledProgram{std::move(name), std::move(publisher), true};
}

// Title, detail and verdict of each tool found, in table order.
std::vector<std::string> found_texts(const std::vector<InstalledProgram>& installed,
                                     std::vector<std::string> running,
                                     std::optional<std::string> (*signer)(const std::string&) = no_signer) {
  std::vector<std::string> out;
  for (const FoundTool& found : find_remote_tools(installed, std::move(running), signer)) {
    const WatcherView w = remote_tool_watcher(found);
    out.push_back(w.title + " | " + w.detail + " | " +
                  (w.verdict == WatcherVerdict::NotSafe ? "not_safe" : "check") +
                  (w.removal ? " | close" : ""));
  }
  return out;
}

// A remote-desktop server listening is reported once, naming each server and
// port; nothing listening reports nothing.
TEST(RemoteDesktopListening, NamesTheServersAndTheirPorts) {
  using platform::remote_desktop::Server;
  EXPECT_FALSE(listening_remote_desktop({}).has_value());
  const auto one = listening_remote_desktop({Server{"xrdp", 3389}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->id, "rdp");
  EXPECT_EQ(one->title, "Remote desktop is on");
  EXPECT_EQ(one->detail, "xrdp listening on port 3389");
  EXPECT_EQ(one->verdict, WatcherVerdict::Check);
  const auto several =
      listening_remote_desktop({Server{"x11vnc", 5900}, Server{"x11vnc", 5900}, Server{"xrdp", 3389}});
  ASSERT_TRUE(several.has_value());
  EXPECT_EQ(several->detail, "x11vnc and xrdp listening on ports 5900 and 3389");
}

TEST(RemoteToolsHere, PackagesAndProgramFilesOfThisComputerFindTheTools) {
  struct Case {
    const char* what;
    std::vector<InstalledProgram> installed;
    std::vector<std::string> running;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases{
      {"a package and its program running",
       {package("anydesk", "philandro Software GmbH")},
       {"/usr/bin/anydesk"},
       {"AnyDesk is installed and running | Installed package: anydesk (philandro Software GmbH); running: "
        "/usr/bin/anydesk | check"}},
      {"a program file alone: the scam case, offered to be closed",
       {},
       {"/home/ann/Downloads/teamviewer/tv_bin/teamviewerd"},
       {"TeamViewer is running without being installed | running: "
        "/home/ann/Downloads/teamviewer/tv_bin/teamviewerd | not_safe | close"}},
      {"a management agent running is one to check, never closed",
       {},
       {"/usr/local/mesh_services/meshagent/meshagent"},
       {"MeshCentral is running without being installed | running: "
        "/usr/local/mesh_services/meshagent/meshagent | "
        "check"}},
      {"a bundle's id, and a package family by its beginning",
       {package("com.rustdesk.RustDesk", "flathub"), package("connectwisecontrol-0a1b2c3d4e")},
       {},
       {"RustDesk is installed | Installed package: com.rustdesk.RustDesk (flathub) | check",
        "ScreenConnect is installed | Installed package: connectwisecontrol-0a1b2c3d4e | check"}},
      {"one installed for one architecture",
       {package("tightvncserver:amd64")},
       {},
       {"TightVNC is installed | Installed package: tightvncserver:amd64 | check"}},
      {"packages are matched by their whole names, not by the programs' name prefixes",
       {package("anydesk-theme"), package("teamviewer-tools"), package("connectwisecontrol-"),
        package("supremo-utils")},
       {},
       {}},
      {"a Windows program file here needs its signer",
       {},
       {"/home/ann/Downloads/anydesk.exe", "/usr/bin/anydesk-helper", "/usr/bin/Xtightvnc.old"},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found_texts(c.installed, c.running), c.found) << c.what;
  // The installed-programs keys keep their own rule and text.
  EXPECT_EQ(
      found_texts({InstalledProgram{"AnyDesk 9", std::nullopt}}, {"/x/AnyDesk.exe"}, signed_by_philandro),
      std::vector<std::string>{"AnyDesk is installed and running | Settings \xE2\x86\x92 Apps: AnyDesk 9; "
                               "running: /x/AnyDesk.exe | "
                               "check"});
}

class RemoteToolPackagesTest : public SeededMachine {
 protected:
  void TearDown() override {
    platform::set_host_sources(saved_);
    SeededMachine::TearDown();
  }
  void use_dpkg(const std::filesystem::path& dpkg) {
    auto sources = saved_;
    sources.dpkg = dpkg;
    sources.flatpak = false;
    platform::set_host_sources(sources);
  }
  platform::HostSources saved_ = platform::host_sources();
};

// The package database as dpkg keeps it: only a package that is installed
// counts, not one removed with its configuration files left.
TEST_F(RemoteToolPackagesTest, ThePackageDatabaseNamesTheInstalledTools) {
  test_support::TempFolder temp;
  temp.write("dpkg/status",
             "Package: rustdesk\nStatus: deinstall ok config-files\nVersion: 1.2.3\n\n"
             "Package: anydesk\nStatus: install ok installed\nMaintainer: Ann Example <ann@example.com>\n"
             "Version: 6.3.0\n\n"
             "Package: coreutils\nStatus: install ok installed\nVersion: 9.1-1\n");
  use_dpkg(temp / "dpkg");
  std::vector<std::string> titles;
  for (const WatcherView& w : remote_tool_watchers(reg())) titles.push_back(w.title + " | " + w.detail);
  EXPECT_EQ(titles,
            std::vector<std::string>{"AnyDesk is installed | Installed package: anydesk (Ann Example)"});
}

// A program file named as a tool runs on this computer, started by nobody's
// package: found running without being installed, offered to be closed, and
// closed by its path.
TEST_F(RemoteToolPackagesTest, ARunningProgramFileIsFoundAndClosed) {
  use_dpkg({});
  test_support::TempFolder temp;
  const auto copy = temp.path() / "rustdesk";
  test_support::SleepingCopy tool(copy);
  const unsigned pid = tool.pid();
  ASSERT_NE(pid, 0u);
  std::optional<WatcherView> found;
  for (WatcherView& w : remote_tool_watchers(reg()))
    if (w.path == copy.string()) found = std::move(w);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "RustDesk is running without being installed");
  EXPECT_EQ(found->verdict, WatcherVerdict::NotSafe);
  ASSERT_TRUE(found->removal.has_value());
  EXPECT_TRUE(std::holds_alternative<CloseInstead>(found->removal->value));
  auto said = end_program_processes(*found->path, "RustDesk", platform::processes::list());
  EXPECT_TRUE(said.has_value()) << said.error();
  EXPECT_FALSE(platform::processes::find(pid));
}

std::string dpkg_status_of(const std::string& package) {
  const std::string command = "dpkg-query -W -f='${db:Status-Status}' '" + package + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// This computer's own package database: every tool said to be installed as a
// package is one that dpkg-query reports installed, and the tools' packages
// that dpkg-query does not report installed give no finding.
TEST_F(RemoteToolPackagesTest, ThisComputersPackagesAgreeWithDpkgQuery) {
  use_dpkg(platform::default_host_sources().dpkg);
  const auto watchers = remote_tool_watchers(reg());
  constexpr std::string_view kPrefix = "Installed package: ";
  std::vector<std::string> said;
  for (const WatcherView& w : watchers) {
    if (!w.detail.starts_with(kPrefix)) continue;
    std::string name = w.detail.substr(kPrefix.size());
    name = name.substr(0, name.find_first_of(" ;"));
    EXPECT_EQ(dpkg_status_of(name), "installed") << name;
    said.push_back(name);
  }
  for (const char* name : {"anydesk", "teamviewer", "rustdesk", "chrome-remote-desktop", "realvnc-vnc-server",
                           "tightvncserver", "splashtop-streamer"}) {
    if (dpkg_status_of(name) == "installed") continue;
    EXPECT_EQ(std::count(said.begin(), said.end(), name), 0) << name;
  }
}

// Remote desktop on this computer is a server listening, read from the
// socket tables as the security check reads them: a VNC server on port 5901
// whose owner is not told (as a person's app sees root's x11vnc) is on the
// page with no registry value anywhere; nothing listening gives no entry.
using RemoteDesktopOnThePage = SeededMachine;
TEST_F(RemoteDesktopOnThePage, AServerListeningIsOnThePage) {
  test_support::TempFolder tree;
  const scanner::testing::ScopedEnv system_tree("CORVANTIS_SYSTEM_TREE", tree.path().string());
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const auto rdp = [&] {
    const auto view = full_report(reg(), WatchingContext{}, {});
    auto it = std::find_if(view.watchers.begin(), view.watchers.end(),
                           [](const WatcherView& w) { return w.id == "rdp"; });
    return it == view.watchers.end() ? std::nullopt : std::optional<WatcherView>(*it);
  };
  tree.write("proc/net/tcp", heading +
                                 "   0: 00000000:170D 00000000:0000 0A 00000000:00000000 00:00000000 "
                                 "00000000     0        0 15 1\n");
  const auto on = rdp();
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->title, "Remote desktop is on");
  EXPECT_EQ(on->detail, "a VNC server listening on port 5901");
  EXPECT_EQ(on->area, WatchArea::RemoteAccess);
  EXPECT_EQ(on->verdict, WatcherVerdict::Check);
  EXPECT_FALSE(on->removal.has_value());
  tree.write("proc/net/tcp", heading);
  EXPECT_FALSE(rdp().has_value());
}

}  // namespace remote_tests
}  // namespace app_lib::engine::watching::remote
