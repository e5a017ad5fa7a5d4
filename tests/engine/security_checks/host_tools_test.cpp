// The security checks' tools as this computer answers them (net, manage-bde,
// reg, the antivirus script), their output read by the checks' own judges,
// over fixture settings files (CORVANTIS_HOST_ROOT) and a fixture device tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/fleet/setting_fixes.h"
#include "engine/scanner/scoped_env.h"
#include "engine/security_checks/checks.h"
#include "engine/security_checks/runner.h"
#include "platform/devices/host_sources.h"
#include "platform/host_tools/host_tools.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "support/as_user.h"
#include "support/platform_root_test.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::vulnerability {
namespace host_tools_checks_test {

using engine::scanner::testing::ScopedEnv;
namespace ht = platform::host_tools;

class HostToolChecks : public test_support::PlatformRootTest {
 protected:
  void SetUp() override {
    PlatformRootTest::SetUp();
    host_ = std::make_unique<ScopedEnv>("CORVANTIS_HOST_ROOT", (files_.path() / "host").string());
  }
  void TearDown() override {
    host_.reset();
    PlatformRootTest::TearDown();
  }
  void file(std::string_view name, std::string_view text) const { files_.write("host/" + std::string(name), text); }
  std::string host_text(std::string_view name) const {
    return test_support::TempFolder::read(files_.path() / "host" / name);
  }
  static std::pair<int, std::string> tool(std::string_view name, std::vector<std::string> args) {
    ht::ToolIo io;
    auto code = ht::run_tool(name, args, io);
    return {code.value_or(-1), io.out};
  }

  test_support::TempFolder files_;
  std::unique_ptr<ScopedEnv> host_;
};

// A fix's tools as this computer answers them, run in this process.
std::expected<ToolRun, std::string> through_this_computer(std::string_view name, const std::vector<std::string>& args) {
  ht::ToolIo io;
  auto code = ht::run_tool(name, args, io);
  if (!code) return std::unexpected(std::string("no such tool"));
  return ToolRun{*code, io.out};
}

constexpr std::string_view kUnixOnly = "password [success=1 default=ignore] pam_unix.so obscure yescrypt\n";
constexpr std::string_view kWithQuality =
    "# the quality module first\n"
    "password requisite pam_pwquality.so retry=3\n"
    "password [success=1 default=ignore] pam_unix.so obscure use_authtok try_first_pass yescrypt\n";

TEST_F(HostToolChecks, PasswordLengthComesFromThePasswordStack) {
  const struct {
    std::string_view stack;
    std::string_view quality_settings;
    CheckStatus status;
    std::string description;
  } cases[] = {
      {"", "", CheckStatus::Unknown, "The system did not say how long a password must be"},
      {kUnixOnly, "", CheckStatus::Warning, "Minimum password length is only 6 characters"},
      {"password required pam_unix.so minlen=10\n", "", CheckStatus::Pass, "Minimum password length: 10 characters"},
      {kWithQuality, "", CheckStatus::Pass, "Minimum password length: 8 characters"},
      {kWithQuality, "# minlen = 3\nminlen = 12\n", CheckStatus::Pass, "Minimum password length: 12 characters"},
      {"password requisite pam_pwquality.so minlen=4\npassword required pam_unix.so\n", "minlen = 14\n",
       CheckStatus::Warning, "Minimum password length is only 6 characters"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(files_.path() / "host");
    if (!c.stack.empty()) file("etc/pam.d/common-password", c.stack);
    if (!c.quality_settings.empty()) file("etc/security/pwquality.conf", c.quality_settings);
    const auto [code, out] = tool("net", {"accounts"});
    const auto judged = judge_password_policy(out);
    EXPECT_EQ(judged.status, c.status) << out;
    EXPECT_EQ(judged.description, c.description) << out;
  }
}

TEST_F(HostToolChecks, TheFixSetsTheQualityModulesLength) {
  file("etc/pam.d/common-password", kWithQuality);
  file("etc/security/pwquality.conf", "# settings\nminlen = 4\ndcredit = -1\n");
  EXPECT_EQ(tool("net", {"accounts", "/minpwlen:8"}), (std::pair{0, std::string("The command completed successfully.\n\n")}));
  EXPECT_EQ(host_text("etc/security/pwquality.conf"), "# settings\nminlen = 8\ndcredit = -1\n");
  EXPECT_EQ(judge_password_policy(tool("net", {"accounts"}).second).status, CheckStatus::Pass);
  // No quality module: nothing here sets the length.
  file("etc/pam.d/common-password", kUnixOnly);
  const auto [code, out] = tool("net", {"accounts", "/minpwlen:8"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "This computer has no password quality module to set a least length with.\n");
  EXPECT_TRUE(test_support::passes_as(test_support::kPersonUid, [] {
    return tool("net", {"accounts", "/minpwlen:8"}) ==
           std::pair{1, std::string("The requested operation requires elevation (Run as administrator).\n")};
  }));
}

TEST_F(HostToolChecks, TheGuestAccountIsTheGuestLoginOrSession) {
  const std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
  const struct {
    std::string passwd;
    std::string shadow;
    std::string lightdm;
    CheckStatus status;
  } cases[] = {
      {passwd, "", "", CheckStatus::Pass},
      {passwd + "guest:x:1001:1001::/home/guest:/bin/bash\n", "guest:$y$j9T$abc:19000:0:99999:7:::\n", "",
       CheckStatus::Warning},
      {passwd + "guest:x:1001:1001::/home/guest:/bin/bash\n", "guest:!$y$j9T$abc:19000:0:99999:7:::\n", "",
       CheckStatus::Pass},
      {passwd + "guest:x:1001:1001::/home/guest:/bin/bash\n", "guest:$y$j9T$abc:19000:0:99999:7::1:\n", "",
       CheckStatus::Pass},
      {passwd + "guest:x:1001:1001::/home/guest:/usr/sbin/nologin\n", "", "", CheckStatus::Pass},
      {passwd, "", "[Seat:*]\nallow-guest=true\n", CheckStatus::Warning},
      {passwd, "", "[Seat:*]\nallow-guest=false\n", CheckStatus::Pass},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(files_.path() / "host");
    file("etc/passwd", c.passwd);
    if (!c.shadow.empty()) file("etc/shadow", c.shadow);
    if (!c.lightdm.empty()) file("etc/lightdm/lightdm.conf", c.lightdm);
    const auto [code, out] = tool("net", {"user", "Guest"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(judge_guest_account(out).status, c.status) << c.passwd << c.shadow << c.lightdm << out;
  }
  // The fix turns the guest session off with a settings file of its own.
  EXPECT_EQ(tool("net", {"user", "Guest", "/active:yes"}).first, 1);
  file("etc/lightdm/lightdm.conf", "[Seat:*]\nallow-guest=true\n");
  EXPECT_EQ(tool("net", {"user", "Guest", "/active:no"}).first, 0);
  EXPECT_EQ(host_text("etc/lightdm/lightdm.conf.d/50-corvantis-guest.conf"), "[Seat:*]\nallow-guest=false\n");
  EXPECT_EQ(judge_guest_account(tool("net", {"user", "Guest"}).second).status, CheckStatus::Pass);
  EXPECT_EQ(tool("net", {"user", "nobody-here"}), (std::pair{2, std::string("The user name could not be found.\n")}));
}

TEST_F(HostToolChecks, SharesAreSambaSectionsUserSharesAndExports) {
  EXPECT_EQ(judge_open_shares(tool("net", {"share"}).second).status, CheckStatus::Pass);
  file("etc/samba/smb.conf",
       "[global]\n workgroup = HOME\n[homes]\n browseable = no\n[printers]\n path = /var/spool\n[print$]\n"
       " path = /var/lib/samba/printers\n; [Old]\n[Public]\n path = /srv/public\n[hidden$]\n path = /srv/h\n");
  file("var/lib/samba/usershares/music", "path=/home/ann/Music\ncomment=\n");
  file("etc/exports", "# exported folders\n/srv/nfs  192.0.2.0/24(rw)\n");
  const auto [code, out] = tool("net", {"share"});
  EXPECT_EQ(code, 0);
  const auto judged = judge_open_shares(out);
  EXPECT_EQ(judged.status, CheckStatus::Warning) << out;
  EXPECT_EQ(judged.description, "3 custom network share(s) found") << out;
  EXPECT_NE(out.find("Public       /srv/public\n"), std::string::npos) << out;
}

TEST_F(HostToolChecks, DiskEncryptionIsTheRootFileSystemsMapping) {
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  if (::major(st.st_dev) == 0) GTEST_SKIP() << "the root file system here has no block device of its own";
  const std::string device = std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
  auto sources = platform::host_sources();
  sources.sysfs = files_.path() / "sys";
  platform::set_host_sources(sources);
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    CheckStatus status;
  } cases[] = {
      {{{"dm/uuid", "CRYPT-LUKS2-1234-root\n"}}, CheckStatus::Pass},
      {{{"dm/uuid", "LVM-abc\n"}, {"slaves/dm-0/dm/uuid", "CRYPT-LUKS2-5678-disk\n"}}, CheckStatus::Pass},
      {{{"dm/uuid", "LVM-abc\n"}, {"slaves/vda2/size", "100\n"}}, CheckStatus::Warning},
      {{{"size", "100\n"}}, CheckStatus::Warning},
      {{}, CheckStatus::Unknown},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(files_.path() / "sys");
    for (const auto& [name, text] : c.files) files_.write("sys/dev/block/" + device + "/" + name, text);
    const auto out = tool("manage-bde", {"-status", "C:"}).second;
    EXPECT_EQ(judge_disk_encryption("C:", std::nullopt, [&] { return std::optional(out); }).status, c.status) << out;
  }
}

TEST_F(HostToolChecks, RegAddWritesTheProgramsRegistry) {
  const std::vector<std::string> args{"add", "HKLM\\SOFTWARE\\Corvantis\\Test", "/v", "Level", "/t", "REG_DWORD",
                                      "/d",  "0x10",                           "/f"};
  EXPECT_EQ(tool("reg", args), (std::pair{0, std::string("The operation completed successfully.\n")}));
  auto key = platform::registry::open_key(platform::registry::Hive::LocalMachine, "SOFTWARE\\Corvantis\\Test",
                                          platform::registry::Access::Read);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->read_dword("Level"), 16u);
  EXPECT_EQ(tool("reg", {"add", "HKXX\\Key"}).first, 1);
  EXPECT_EQ(tool("reg", {"add", "HKLM\\Key", "/v", "N", "/t", "REG_DWORD", "/d", "ten"}).first, 1);
}

// Remote desktop is the servers that listen here: the fix succeeds when none
// does and otherwise says which listen, and no registry value pretends it off.
TEST_F(HostToolChecks, TheRemoteDesktopFixIsTheListeningServers) {
  const ScopedEnv tree("CORVANTIS_SYSTEM_TREE", (files_.path() / "tree").string());
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  files_.write("tree/proc/net/tcp", heading);
  const auto fixed = [] { return fix("remote_desktop", "/nonexistent", through_this_computer); };
  EXPECT_EQ(fixed().value_or(""), "Remote Desktop has been disabled.");
  files_.write("tree/proc/net/tcp", heading +
                                         "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 "
                                         "00000000     0        0 77 1\n");
  files_.write("tree/proc/9/stat", "9 (xrdp) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 100\n");
  std::filesystem::create_directories(files_.path() / "tree/proc/9/fd");
  std::filesystem::create_symlink("/usr/sbin/xrdp", files_.path() / "tree/proc/9/exe");
  std::filesystem::create_symlink("socket:[77]", files_.path() / "tree/proc/9/fd/4");
  EXPECT_EQ(check_remote_desktop().status, CheckStatus::Warning);
  const auto refused = fixed();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to disable Remote Desktop: Remote desktop here is the servers that "
                                          "listen (xrdp on port 3389)"))
      << refused.error();
  EXPECT_EQ(check_remote_desktop().status, CheckStatus::Warning);
  EXPECT_FALSE(platform::registry::open_key(platform::registry::Hive::LocalMachine,
                                            "SYSTEM\\CurrentControlSet\\Control\\Terminal Server",
                                            platform::registry::Access::Read));
}

TEST_F(HostToolChecks, TheAntivirusScriptListsTheRunningProtectionService) {
  const test_support::InTempRoot root(files_.path() / "machine");
  const auto none = judge_antivirus(tool("powershell", {"-Command", "Get-CimInstance AntiVirusProduct"}).second);
  EXPECT_EQ(none.status, CheckStatus::Unknown);
  EXPECT_EQ(none.description, "The system did not report an antivirus");
  auto running = platform::service_manager::mark_running("CorvantisUpdate");
  ASSERT_TRUE(running) << running.error().display();
  const auto judged = judge_antivirus(tool("powershell", {"-Command", "Get-CimInstance AntiVirusProduct"}).second);
  EXPECT_EQ(judged.status, CheckStatus::Pass);
  EXPECT_EQ(judged.description, "On: Corvantis protection service");
}

// The automatic-updates fix on this computer's own form of the update
// service: configuring it writes APT's periodic settings as unattended-upgrades'
// set-up does, starting it turns the daily timer on (here in the fixture's
// unit files), and the check passes after it.
TEST_F(HostToolChecks, TheUpdateFixTurnsOnUnattendedUpgrades) {
  const auto check = [&] { return judge_auto_updates(platform::auto_updates::read(files_.path() / "host")); };
  EXPECT_EQ(fix("auto_updates", files_.path(), through_this_computer).error(),
            "unattended-upgrades is not installed: install it (sudo apt install unattended-upgrades), then press Fix "
            "again.");
  file("var/lib/dpkg/status", "Package: unattended-upgrades\nStatus: install ok installed\nVersion: 2.9.1\n\n");
  file("lib/systemd/system/apt-daily-upgrade.timer",
       "[Unit]\nDescription=Daily apt upgrade and clean activities\n[Timer]\nOnCalendar=*-*-* 6:00\n"
       "[Install]\nWantedBy=timers.target\n");
  EXPECT_EQ(check().status, CheckStatus::Warning);
  EXPECT_EQ(fix("auto_updates", files_.path(), through_this_computer).value_or(""),
            "Automatic updates have been turned on: unattended-upgrades runs every day.");
  EXPECT_EQ(host_text("etc/apt/apt.conf.d/20auto-upgrades"),
            "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n");
  EXPECT_EQ(check().status, CheckStatus::Pass) << check().description;
  EXPECT_EQ(fix("auto_updates", files_.path(), through_this_computer).value_or(""), "Automatic updates are already on.");
  // A later settings file that turns it off again wins, and the fix says it did not take.
  file("etc/apt/apt.conf.d/99local", "APT::Periodic::Unattended-Upgrade \"0\";\n");
  EXPECT_EQ(
      fix("auto_updates", files_.path(), through_this_computer).error(),
      "Failed to turn on automatic updates: APT's settings still turn unattended upgrades off (a later file "
      "in /etc/apt/apt.conf.d).");
  EXPECT_EQ(check().status, CheckStatus::Warning);
  EXPECT_TRUE(test_support::passes_as(test_support::kPersonUid, [&] {
    return fix("auto_updates", files_.path(), through_this_computer).error() ==
           "Turning on automatic updates needs the administrator's (root's) rights.";
  }));
}

// The company console's automatic-updates fix takes the same way on this
// computer, and answers in its words, never in the tool's status lines.
TEST_F(HostToolChecks, TheConsolesUpdateFixTurnsOnUnattendedUpgradesToo) {
  const auto fix = *fleet_actions::find_setting_fix("auto_updates");
  const fleet_actions::RunTool run =
      [](std::string_view name,
         std::span<const std::string> args) -> std::expected<fleet_actions::ToolOutcome, std::string> {
    auto ran = through_this_computer(name, std::vector<std::string>(args.begin(), args.end()));
    if (!ran) return std::unexpected(ran.error());
    return fleet_actions::ToolOutcome{ran->exit_code, ran->output};
  };
  const auto missing = fleet_actions::apply_setting_fix(fix, run);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "The system did not make the change: unattended-upgrades is not installed: install it (sudo apt "
            "install "
            "unattended-upgrades).");
  file("var/lib/dpkg/status",
       "Package: unattended-upgrades\nStatus: install ok installed\nVersion: 2.9.1\n\n");
  file("lib/systemd/system/apt-daily-upgrade.timer",
       "[Unit]\nDescription=Daily apt upgrade and clean activities\n[Timer]\nOnCalendar=*-*-* 6:00\n"
       "[Install]\nWantedBy=timers.target\n");
  const auto done = fleet_actions::apply_setting_fix(fix, run);
  EXPECT_TRUE(done) << done.error();
  EXPECT_EQ(judge_auto_updates(platform::auto_updates::read(files_.path() / "host")).status,
            CheckStatus::Pass);
  EXPECT_TRUE(fleet_actions::apply_setting_fix(fix, run)) << "already on is done";
}

}  // namespace host_tools_checks_test
}  // namespace app_lib::vulnerability
