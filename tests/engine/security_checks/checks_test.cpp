// The security checks: their judgements on recorded readings, the checks on
// seeded states (registry, stand-in tools), every fix applied and checked
// again, the Temp fix by the junk rules (links, open files, live sockets, the
// person's own folder when none is named), and the runner's rows for
// checks that hang or stop.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "engine/scanner/scoped_env.h"
#include "engine/security_checks/checks.h"
#include "engine/security_checks/runner.h"
#include "platform/system/paths.h"
#include "platform/devices/host_sources.h"
#include "platform/registry/registry.h"

namespace app_lib::vulnerability {
namespace security_checks_test {

namespace stdfs = std::filesystem;
namespace reg = platform::registry;
using S = CheckStatus;
using engine::scanner::testing::ScopedEnv;

// ---- Judgements ----

TEST(SecurityCheckJudgements, ReleaseAgainstItsMakersSupportOnTheDay) {
  using namespace std::chrono;
  namespace osv = platform::os_version;
  // The parts stand in the order that `with` takes them: id, the ids it is like, version, codename
  // and full name. The name is what the sentences print.
  const osv::Release bookworm{"debian", "", "12", "bookworm", "Debian GNU/Linux 12 (bookworm)"};
  const auto with = [](std::string id, std::string like, std::string version, std::string codename, std::string name) {
    return osv::Release{std::move(id), std::move(like), std::move(version), std::move(codename), std::move(name)};
  };
  // One release on one day with the row it must give. An empty description means the sentence is
  // not compared, and an empty advice means the row must have none.
  struct Case {
    std::optional<osv::Release> release;
    year_month_day today;
    S status;
    std::string description;
    std::optional<std::string> advice;
  };
  // The day on which support ends already belongs to the next stage: 9 June 2026 passes under the
  // security team, 10 June under long-term support, and 30 June 2028 is a warning. A release the
  // table cannot place is Unknown and has no advice, so the person is not told to upgrade on a
  // guess.
  const std::vector<Case> cases = {
      {bookworm, 2025y / March / 1d, S::Pass,
       "Debian GNU/Linux 12 (bookworm) gets security updates until 10 June 2026, then from Debian's long-term "
       "support until 30 June 2028",
       std::nullopt},
      // The last day of the security team's support, then long-term support.
      {bookworm, 2026y / June / 9d, S::Pass, "", std::nullopt},
      {bookworm, 2026y / June / 10d, S::Pass,
       "Debian GNU/Linux 12 (bookworm) gets security updates from Debian's long-term support until 30 June 2028",
       std::nullopt},
      {bookworm, 2028y / June / 30d, S::Warning,
       "Debian GNU/Linux 12 (bookworm) is out of date: it has had no security updates since 30 June 2028",
       "Upgrade to Debian 13 (trixie), a release that gets security updates now."},
      // A point release names its major version; a release older than the table is long out of date.
      {with("debian", "", "11.9", "bullseye", "Debian 11"), 2027y / January / 3d, S::Warning,
       "Debian 11 is out of date: it has had no security updates since 31 August 2026",
       "Upgrade to Debian 13 (trixie), a release that gets security updates now."},
      {with("debian", "", "7", "wheezy", "Debian 7"), 2027y / January / 3d, S::Warning,
       "Debian 7 is out of date: it has had no security updates for years",
       "Upgrade to Debian 13 (trixie), a release that gets security updates now."},
      {with("debian", "", "", "forky", "Debian GNU/Linux forky/sid"), 2027y / January / 3d, S::Warning,
       "Debian GNU/Linux forky/sid is Debian's testing or unstable distribution, which Debian's security team does "
       "not support",
       "Use a stable release, such as Debian 13 (trixie), to get security updates from Debian's security team."},
      // What the table cannot judge says why.
      {with("debian", "", "15", "duke", "Debian 15"), 2027y / January / 3d, S::Unknown,
       "Debian 15 is a Debian release this program does not know, so its security support cannot be told",
       std::nullopt},
      {with("ubuntu", "debian", "24.04", "noble", "Ubuntu 24.04 LTS"), 2027y / January / 3d, S::Unknown,
       "Ubuntu 24.04 LTS is built on Debian, but only the security support of Debian's own releases is known here",
       std::nullopt},
      {with("fedora", "", "40", "", "Fedora Linux 40"), 2027y / January / 3d, S::Unknown,
       "Fedora Linux 40 is not Debian, and only the security support of Debian's releases is known here",
       std::nullopt},
      {std::nullopt, 2027y / January / 3d, S::Unknown,
       "This computer has no release file (/etc/os-release), so which system it runs cannot be told", std::nullopt},
  };
  // The day is passed in, so the results do not change with the computer's clock.
  for (const auto& c : cases) {
    const auto row = judge_os_version(c.release, osv::supported_releases(), c.today);
    const auto which = c.release ? c.release->name : std::string("none");
    EXPECT_EQ(row.status, c.status) << which;
    if (!c.description.empty()) {
      EXPECT_EQ(row.description, c.description) << which;
    }
    // Compares the optionals themselves, so advice on a row that should have none fails too.
    EXPECT_EQ(row.recommendation, c.advice) << which;
    // The id and the severity are the check's own and stay the same whatever the outcome, Unknown
    // included.
    EXPECT_EQ(row.id, "os_version");
    EXPECT_EQ(row.severity, "medium");
  }
}

TEST(SecurityCheckJudgements, FirewallProfilesOffAreNamedInOrder) {
  // The three states stand for Domain, Private and Public in that order, and the sentence lists
  // those that are off in the same order.
  EXPECT_EQ(judge_firewall(ProfileStates{true, true, false}).description, "The firewall is off for: Public");
  EXPECT_EQ(judge_firewall(ProfileStates{false, true, false}).description,
            "The firewall is off for: Domain, Public");
  // With all three off the names are left out.
  EXPECT_EQ(judge_firewall(ProfileStates{false, false, false}).description, "The firewall is off");
  EXPECT_EQ(judge_firewall(ProfileStates{false, false, false}).status, S::Fail);
  EXPECT_EQ(judge_firewall(ProfileStates{true, true, true}).status, S::Pass);
  // A reading that failed is neither Pass nor Fail. The row keeps its own sentence and does not
  // show the error text "no".
  const auto unknown = judge_firewall(std::unexpected(std::string("no")));
  EXPECT_EQ(unknown.status, S::Unknown);
  EXPECT_FALSE(unknown.recommendation);
  EXPECT_EQ(unknown.description, "The packet filter did not say whether the firewall is on");
}

// In a person's app the row reads the firewall through the app's route (the
// service), and with the service down it says that the state needs it.
TEST(SecurityCheckJudgements, TheFirewallRowReadsThroughTheAppsRoute) {
  using engine::firewall::FirewallReading;
  // A route is a callable that returns a reading or an error text, so the check can be tested
  // without a service or a packet filter.
  const engine::firewall::ReadingRoute on = [] {
    return std::expected<FirewallReading, std::string>(FirewallReading{true, true, true, true, {}, {22}});
  };
  EXPECT_EQ(check_firewall(on).status, S::Pass);
  // This particular error text chooses the sentence about the service. Other errors, such as the
  // "no" in the test before, give the general one.
  const engine::firewall::ReadingRoute down = [] {
    return std::expected<FirewallReading, std::string>(
        std::unexpected(std::string(engine::firewall::kNeedsService)));
  };
  const auto row = check_firewall(down);
  EXPECT_EQ(row.status, S::Unknown);
  EXPECT_EQ(
      row.description,
      "Whether the firewall is on can be read only by Corvantis's background service, which is not running");
  EXPECT_FALSE(row.recommendation);
  // The list's firewall row is the one that reads through the route.
  for (const auto& check : check_list({}, down)) {
    // Just the firewall's entry is run; the other checks would read this computer. The runner's
    // test on the list's order holds that an entry with this id exists.
    if (check.id == "firewall") {
      EXPECT_EQ(check.check().description, row.description);
    }
  }
}

// The drive's numeric value comes first and the tool is the fallback. The tool is passed as a
// callable, so that it costs nothing when the value is enough.
TEST(SecurityCheckJudgements, BitLockerValuesAndTheToolAfterThem) {
  int asked = 0;
  const auto tool = [&asked](std::optional<std::string> out) {
    return [&asked, out] {
      ++asked;
      return out;
    };
  };
  // Values 1, 3 and 6 pass and the other five warn.
  const std::vector<std::pair<int, S>> values = {{1, S::Pass},    {2, S::Warning}, {3, S::Pass},    {4, S::Warning},
                                                 {5, S::Warning}, {6, S::Pass},    {7, S::Warning}, {8, S::Warning}};
  for (const auto& [value, status] : values) {
    const auto row = judge_disk_encryption("D:", value, tool(std::nullopt));
    EXPECT_EQ(row.status, status) << value;
    EXPECT_NE(row.description.find("D:"), std::string::npos);
    // Of the warnings, 7 alone brings no advice, so a warning does not imply a recommendation
    // here.
    EXPECT_EQ(row.recommendation.has_value(), value == 2 || value == 4 || value == 5 || value == 8) << value;
  }
  EXPECT_EQ(asked, 0) << "a meaningful value answers without the tool";

  // A value without meaning, or none, asks manage-bde.
  EXPECT_EQ(judge_disk_encryption("C:", 9, tool("Protection On and Protection Off")).status, S::Pass);
  // Zero is treated like 9, as a value without meaning, so the tool's words decide: "Fully
  // Decrypted" gives the warning. In the case above, "Protection On" wins although "Protection
  // Off" is in the same output.
  EXPECT_EQ(judge_disk_encryption("C:", 0, tool("    Conversion Status: Fully Decrypted")).status, S::Warning);
  // Output with neither phrase leaves the state open, and is not taken as unencrypted.
  EXPECT_EQ(judge_disk_encryption("C:", std::nullopt, tool("something else")).status, S::Unknown);
  EXPECT_EQ(judge_disk_encryption("/", std::nullopt, tool(std::nullopt)).description,
            "The system did not say whether the system drive (/) is encrypted");
  // For the drive "/" the sentence speaks of the system drive and the advice names LUKS, the disk
  // encryption of Linux.
  const auto off = judge_disk_encryption("/", std::nullopt, tool("    Protection Status: Protection Off"));
  EXPECT_EQ(off.description, "The system drive (/) is not encrypted");
  EXPECT_TRUE(off.recommendation && off.recommendation->find("LUKS") != std::string::npos);
  // Five judgements since the loop, one call each: the tool is not asked twice for one row.
  EXPECT_EQ(asked, 5);
}

TEST(SecurityCheckJudgements, ToolOutputsReadAsThePartsSay) {
  // Antivirus: bits 12 to 15 hold 1 for a product that is on.
  auto av = judge_antivirus(std::string("Defender|397568\nno bar here\nOther AV|393472\n"));
  // One product that is on is enough to pass, and the sentence names just the ones that are on.
  // The line without a bar is skipped.
  EXPECT_EQ(av.status, S::Pass);
  EXPECT_EQ(av.description, "On: Defender");
  // Products were listed but none is on, so this is a Fail. "Broken" has a state that is no number
  // and counts as off.
  EXPECT_EQ(judge_antivirus(std::string("Other AV|393472\nBroken|x\n")).status, S::Fail);
  // An empty listing has its own sentence, apart from the one for a listing that did not come at
  // all.
  EXPECT_EQ(judge_antivirus(std::string("\n\n")).description, "The system did not report an antivirus");
  EXPECT_EQ(judge_antivirus(std::nullopt).description, "The antivirus listing did not answer within 15 seconds");

  // Password length.
  EXPECT_EQ(judge_password_policy(std::string("Minimum password length:   7\n")).status, S::Warning);
  // The label is matched in any case of letters. 7 characters still warn, and 8, which the fix
  // sets, passes later in this file.
  EXPECT_EQ(judge_password_policy(std::string("MINIMUM PASSWORD LENGTH:   12\n")).description,
            "Minimum password length: 12 characters");
  // "None" is no number, so the length is not known. The same holds for the next case, whose label
  // is in another language: it gives Unknown, not a false warning.
  EXPECT_EQ(judge_password_policy(std::string("Minimum password length:   None\n")).status, S::Unknown);
  EXPECT_EQ(judge_password_policy(std::string("Minimale Kennwortlänge:   8\n")).status, S::Unknown);
  EXPECT_EQ(judge_password_policy(std::nullopt).description, "Could not check password policy");

  // Guest account.
  EXPECT_EQ(judge_guest_account(std::string("User name Guest\nAccount active    YES\n")).status, S::Warning);
  // The value after the label decides, in any case of letters: YES warns above, No passes here.
  EXPECT_EQ(judge_guest_account(std::string("Account active    No\n")).status, S::Pass);
  // A word that is neither yes nor no gives Unknown. So does the next line, which is indented and
  // has a single blank before its value: it must not pass as a disabled account.
  EXPECT_EQ(judge_guest_account(std::string("Account active    Maybe\n")).status, S::Unknown);
  EXPECT_EQ(judge_guest_account(std::string("  Account active No\n")).status, S::Unknown);

  // Shares: "$" shares are the system's own.
  const std::string head = "Share name   Resource\n\n-----------\nC$   C:\\\nIPC$\nADMIN$   C:\\Windows\n";
  // The heading, the dashes, the closing sentence and the three names ending in "$" must all stay
  // uncounted, or a computer without shares of its own would get a warning.
  EXPECT_EQ(judge_open_shares(head + "The command completed successfully.\n").status, S::Pass);
  // The same listing with one more row, so the count of 1 can come from "Users" alone.
  const auto one = judge_open_shares(head + "Users   C:\\Users\nThe command completed successfully.\n");
  EXPECT_EQ(one.status, S::Warning);
  EXPECT_EQ(one.description, "1 custom network share(s) found");
  EXPECT_EQ(judge_open_shares(std::nullopt).status, S::Unknown);
}

TEST(SecurityCheckJudgements, UpdateSettingsListenersAndFirmware) {
  namespace au = platform::auto_updates;
  // Everything works in these settings. Each case below changes one part, so its sentence can come
  // from that part alone.
  const au::Settings on{true, "1", "1", au::Timer::Enabled};
  // Copies the working settings, applies the change to the copy and returns it, which leaves `on`
  // as it was for the next case.
  const auto changed = [&](auto change) {
    auto s = on;
    change(s);
    return s;
  };
  // An empty value and a negative one mean different things. `installed` without a value says the
  // package database was not read, which is Unknown, while false is a warning.
  // `unattended_upgrade` without a value is a setting nobody made, and "0" is one that turns
  // updates off; both warn, each in its own words.
  const std::vector<std::pair<au::Settings, std::pair<S, std::string>>> updates = {
      {on, {S::Pass, "Updates install themselves: unattended-upgrades runs every day"}},
      {changed([](au::Settings& s) { s.installed.reset(); }),
       {S::Unknown, "The package database could not be read, so whether updates install themselves cannot be told"}},
      {changed([](au::Settings& s) { s.installed = false; }),
       {S::Warning, "unattended-upgrades is not installed, so this computer installs no updates by itself"}},
      {changed([](au::Settings& s) { s.unattended_upgrade = "0"; }),
       {S::Warning, "unattended-upgrades is installed, but APT's setting APT::Periodic::Unattended-Upgrade turns it "
                    "off"}},
      {changed([](au::Settings& s) { s.unattended_upgrade.reset(); }),
       {S::Warning, "unattended-upgrades is installed, but APT's setting APT::Periodic::Unattended-Upgrade is not "
                    "set, so it never runs"}},
      {changed([](au::Settings& s) { s.update_lists = "0"; }),
       {S::Warning, "APT's setting APT::Periodic::Update-Package-Lists is off, so unattended-upgrades never learns "
                    "of new updates"}},
      {changed([](au::Settings& s) { s.timer = au::Timer::Masked; }),
       {S::Warning, "The timer apt-daily-upgrade.timer is masked, so APT's daily job never installs updates"}},
      {changed([](au::Settings& s) { s.timer = au::Timer::Disabled; }),
       {S::Warning, "The timer apt-daily-upgrade.timer is turned off, so APT's daily job never installs updates"}},
  };
  for (const auto& [settings, expected] : updates) {
    const auto row = judge_auto_updates(settings);
    EXPECT_EQ(row.status, expected.first) << expected.second;
    EXPECT_EQ(row.description, expected.second);
    // Advice comes with the warnings; neither the Pass nor the Unknown row has any.
    EXPECT_EQ(row.recommendation.has_value(), expected.first == S::Warning) << expected.second;
  }

  using Servers = std::vector<platform::remote_desktop::Server>;
  // An empty list is a good answer, since no server is listening. It must not be mixed up with a
  // table that could not be read, which is the Unknown case below.
  EXPECT_EQ(judge_remote_desktop(Servers{}).description, "No remote desktop server is listening");
  EXPECT_EQ(judge_remote_desktop(Servers{}).status, S::Pass);
  // Two servers, to show that each is named with its port in the order given.
  const auto on_rd = judge_remote_desktop(Servers{{"xrdp", 3389}, {"a VNC server", 5901}});
  EXPECT_EQ(on_rd.status, S::Warning);
  EXPECT_EQ(on_rd.description, "Remote desktop is on: xrdp on port 3389, a VNC server on port 5901");
  // The error text is carried into the description, so the person learns what failed.
  const auto unread = judge_remote_desktop(std::unexpected(std::string("The TCP connection table could not be read.")));
  EXPECT_EQ(unread.status, S::Unknown);
  EXPECT_NE(unread.description.find("could not be read"), std::string::npos);

  using platform::secure_boot::Firmware;
  // The number matters for the state Other, whose sentence prints it, and the text for Unreadable,
  // whose sentence puts it after the colon. Firmware without Secure Boot warns just as when it is
  // off, each with its own reason.
  const std::vector<std::tuple<platform::secure_boot::State, S, std::string>> firmware = {
      {{Firmware::On, 1, {}}, S::Pass, "Secure Boot is on"},
      {{Firmware::Off, 0, {}}, S::Warning, "Secure Boot is off"},
      {{Firmware::NoUefi, 0, {}}, S::Warning,
       "This computer starts without UEFI (a BIOS start), so it has no Secure Boot"},
      {{Firmware::NoSecureBoot, 0, {}}, S::Warning,
       "This computer's UEFI firmware has no Secure Boot, so it starts any boot loader"},
      {{Firmware::Other, 2, {}}, S::Unknown, "The firmware reports Secure Boot as 2, which is neither on nor off"},
      {{Firmware::Unreadable, 0, "the firmware's variables are not mounted (efivarfs)"}, S::Unknown,
       "Whether Secure Boot is on cannot be told: the firmware's variables are not mounted (efivarfs)"},
  };
  for (const auto& [state, status, description] : firmware) {
    const auto row = judge_secure_boot(state);
    EXPECT_EQ(row.status, status) << description;
    EXPECT_EQ(row.description, description);
  }
  // Names are compared and printed in lower case, and they keep the order of the process list.
  // "code" is an ordinary program and must not be named.
  const auto dbg = judge_debugger({"bash", "X64DBG.EXE", "ghidraRun", "code"});
  EXPECT_EQ(dbg.status, S::Warning);
  EXPECT_EQ(dbg.description, "Debugging tools detected: x64dbg.exe, ghidrarun");
  EXPECT_EQ(judge_debugger({"bash"}).status, S::Pass);
}

TEST(SecurityCheckJudgements, TempFolderTallyTexts) {
  // A tally is the number of files, their bytes, and whether the count was cut short. Below 1024
  // the size is told in bytes, and from 1024 on in larger units with one decimal.
  EXPECT_EQ(judge_temp_files({1, 1023, false}).description, "1 file (1023 bytes) in the Temp folder");
  EXPECT_EQ(judge_temp_files({2, 1024, false}).description, "2 files (1.0 KB) in the Temp folder");
  EXPECT_EQ(judge_temp_files({1234567, 1073741823, true}).description,
            "At least 1,234,567 files (1024.0 MB) in the Temp folder");
  // One byte below the limit of 1 GB still passes. Its size prints as 1024.0 MB because the unit
  // is chosen before the number is rounded.
  EXPECT_EQ(judge_temp_files({1234567, 1073741823, false}).status, S::Pass);
  // 1073741824 is 1024 * 1024 * 1024, the first size that warns.
  const auto big = judge_temp_files({3, 1073741824, false});
  EXPECT_EQ(big.status, S::Warning);
  EXPECT_EQ(big.description, "3 files (1.0 GB) in the Temp folder");
  EXPECT_EQ(size_text(5ull << 40), "5.0 TB");
  // TB is the largest unit, so the number goes on growing there: 5 << 50 bytes are 5120 TB.
  EXPECT_EQ(size_text(5ull << 50), "5120.0 TB");
}

// ---- Seeded states ----

// A fresh platform root, a tools folder of stand-in Windows tools whose
// recorded answers live in its state.json, and the registry as an
// administrator's.
class SecurityChecksSeeded : public ::testing::Test {
 protected:
  // Every place the checks read or change is turned to a new folder before a test body runs. The
  // current sources and folders are saved before they are replaced, because TearDown has to put
  // them back: they belong to the whole process and would leak into the next test.
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep runs at the same time out of each other's folders.
    dir_ = stdfs::temp_directory_path() / ("corvantis-seccheck-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(dir_ / "tools");
    // The checks that read this computer's own files read fixture trees: the
    // settings files, the process table and the device tree.
    stdfs::create_directories(dir_ / "host");
    stdfs::create_directories(dir_ / "tree" / "proc");
    // The variables are held by pointers in the fixture, so that they stay set after SetUp returns
    // and until TearDown resets them.
    host_root_ = std::make_unique<ScopedEnv>("CORVANTIS_HOST_ROOT", (dir_ / "host").string());
    system_tree_ = std::make_unique<ScopedEnv>("CORVANTIS_SYSTEM_TREE", (dir_ / "tree").string());
    saved_sources_ = platform::host_sources();
    // Changes a copy in which just the device tree's place differs, so the other sources stay as
    // they were.
    auto sources = saved_sources_;
    sources.sysfs = dir_ / "tree" / "sys";
    platform::set_host_sources(sources);
    saved_ = platform::folders();
    auto f = saved_;
    f.data = dir_ / "machine";
    f.root = dir_ / "platform";
    f.tools = dir_ / "tools";
    f.runtime = dir_ / "run";
    platform::set_folders(f);
    // Without this the keys that dword() writes would not land below the test's own folder.
    reg::Registry::use_for_this_process(reg::Options{f.root / "registry", "1000", true});
    const stdfs::path e2e = stdfs::path(CORVANTIS_SOURCE_DIR) / "tests/e2e";
    // One script stands in for five tools, as a link under each tool's name.
    for (const auto* name : {"sc", "net", "reg", "manage-bde", "powershell"})
      stdfs::create_symlink(e2e / "security_tools/wintool.py", f.tools / name);
    // netsh is the firewall's own stand-in, over the emulated firewall's store.
    stdfs::create_symlink(e2e / "firewall_tools/netsh", f.tools / "netsh");
    std::ofstream(f.tools / "platform_root") << f.root.string() << "\n";
  }
  // Gives back the registry, the folders, the sources and the variables first, and removes the
  // folder last, when none of them points into it any more.
  void TearDown() override {
    reg::Registry::use_for_this_process(std::nullopt);
    platform::set_folders(saved_);
    platform::set_host_sources(saved_sources_);
    host_root_.reset();
    system_tree_.reset();
    std::error_code ec;
    // Takes an error code so that a file which cannot be deleted does not throw out of TearDown.
    stdfs::remove_all(dir_, ec);
  }
  // Replaces the whole state, so a test has to give every answer it needs in one call. The stream
  // closes at the end of the statement, before a tool can run.
  void state(std::string_view json) { std::ofstream(dir_ / "tools" / "state.json") << json; }
  // The emulated firewall's store, which the firewall page reads and changes.
  void firewall(std::string_view json) {
    stdfs::create_directories(dir_ / "platform" / "firewall");
    std::ofstream(dir_ / "platform" / "firewall" / "firewall.json") << json;
  }
  void dword(std::string_view key, std::string_view name, std::uint32_t value) {
    // Makes the key when it is not there yet. A failed ASSERT in here leaves this helper alone;
    // the calling test goes on.
    auto k = reg::create_key(reg::Hive::LocalMachine, key);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->set_dword(name, value));
  }

  void write(const stdfs::path& file, std::string_view text) {
    // A file stream does not create folders, so the parents are made first.
    stdfs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A computer of an out-of-date release without unattended-upgrades, with
  // xrdp listening on every address, started with Secure Boot on.
  void seed_host() {
    write(dir_ / "host/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 8 (jessie)\"\nID=debian\nVERSION_ID=\"8\"\n");
    // The package database reads well but lists just apt, so unattended-upgrades counts as not
    // installed, which differs from a database that cannot be read.
    write(dir_ / "host/var/lib/dpkg/status", "Package: apt\nStatus: install ok installed\nVersion: 2.6.1\n\n");
    // One row of the kernel's TCP table: the port is hexadecimal (0D3D is 3389), the address of
    // zeros means every address, state 0A is listening, and 555 is the socket's inode.
    write(dir_ / "tree/proc/net/tcp",
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 555 1\n");
    write(dir_ / "tree/proc/42/stat", "42 (xrdp) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 100\n");
    stdfs::create_directories(dir_ / "tree/proc/42/fd");
    stdfs::create_symlink("/usr/sbin/xrdp", dir_ / "tree/proc/42/exe");
    // This link ties the table's row to the process: inode 555 is open in process 42, whose exe
    // link names xrdp. Change the number in one place and the port has no owner.
    stdfs::create_symlink("socket:[555]", dir_ / "tree/proc/42/fd/3");
    // A variable in efivarfs starts with four bytes of attributes, and the value follows: here 1,
    // for on. The length is given because of the zero bytes between.
    write(dir_ / "tree/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
          std::string("\x06\0\0\0\x01", 5));
  }

  stdfs::path dir_;
  // The folders and sources as they were before the test; TearDown writes both back.
  platform::Folders saved_;
  platform::HostSources saved_sources_;
  std::unique_ptr<ScopedEnv> host_root_;
  std::unique_ptr<ScopedEnv> system_tree_;
};

TEST_F(SecurityChecksSeeded, NothingSeededIsUnknownNeverPassedOrFailed) {
  state("{}");
  // A firewall store that does not read leaves every reader without an answer.
  firewall("{not json");
  // Ten of the list's twelve checks; debugger and temp_files are not among them. All ten run while
  // the list is being built, before the first row is judged.
  for (const auto& check : {check_os_version(), check_firewall(), check_disk_encryption(), check_antivirus(),
                            check_auto_updates(), check_password_policy(), check_remote_desktop(),
                            check_guest_account(), check_secure_boot(), check_open_shares()}) {
    EXPECT_EQ(check.status, S::Unknown) << check.id << ": " << check.description;
  }
}

TEST_F(SecurityChecksSeeded, ChecksReadTheSeededStateBothWays) {
  // The firewall's row reads the packet filter's live ruleset: here a
  // stand-in nft whose listing has an inbound chain that accepts everything.
  const auto nft = dir_ / "nft";
  // The listing holds a single input chain with the policy accept and no rules, so nothing inbound
  // is stopped and the row must say that the firewall is off.
  std::ofstream(nft) << "#!/bin/sh\necho '{\"nftables\": [{\"chain\": {\"family\": \"inet\", \"table\": \"t\", "
                        "\"name\": \"in\", \"type\": \"filter\", \"hook\": \"input\", \"policy\": \"accept\"}}]}'\n";
  stdfs::permissions(nft, stdfs::perms::owner_all);
  ScopedEnv stand_in("CORVANTIS_NFT", nft.string());
  // Each answer here is one that its check must report, four of them as a warning or worse with
  // the antivirus on, so a check that ignored its source would not match.
  state(R"({"antivirus": [["Defender", 397568]], "bitlocker": "Protection Off",
            "min_password_length": 4, "guest_active": true, "shares": ["Media   D:\\Media"]})");
  seed_host();
  EXPECT_EQ(check_os_version().description,
            "Debian GNU/Linux 8 (jessie) is out of date: it has had no security updates since 30 June 2020");
  EXPECT_EQ(check_firewall().description, "The firewall is off");
  EXPECT_EQ(check_disk_encryption().status, S::Warning);
  EXPECT_EQ(check_antivirus().description, "On: Defender");
  EXPECT_EQ(check_auto_updates().description,
            "unattended-upgrades is not installed, so this computer installs no updates by itself");
  EXPECT_EQ(check_password_policy().description, "Minimum password length is only 4 characters");
  EXPECT_EQ(check_remote_desktop().description, "Remote desktop is on: xrdp on port 3389");
  EXPECT_EQ(check_guest_account().status, S::Warning);
  EXPECT_EQ(check_secure_boot().status, S::Pass);
  EXPECT_EQ(check_open_shares().status, S::Warning);
}

TEST_F(SecurityChecksSeeded, EveryFixChangesTheStateAndTheCheckPassesAfter) {
  // The interface does not answer: the stand-in netsh reads the store back.
  firewall(R"({"interface": false, "profiles": {"Domain": false, "Private": false, "Public": false}})");
  // An administrator's state with a weak password rule and an active guest account, so the checks
  // have something to find before the fixes.
  state(R"({"admin": true, "min_password_length": 0, "guest_active": true})");
  // Windows reads Start 4 as a disabled service, and fDenyTSConnections 0 in the next line as
  // remote desktop allowed, so both fixes have something to change.
  dword("SYSTEM\\CurrentControlSet\\Services\\wuauserv", "Start", 4);
  dword("SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "fDenyTSConnections", 0);
  // Two entries lie directly in the folder, a.tmp and sub. The fix counts those and not what is
  // inside them, hence "Removed 2" further down.
  const auto temp = dir_ / "Temp";
  stdfs::create_directories(temp / "sub");
  std::ofstream(temp / "a.tmp") << "x";
  std::ofstream(temp / "sub" / "b.tmp") << "y";
  // Files made now are seconds old; the age rule sees them two days on.
  const ScopedEnv aged("CORVANTIS_CLOCK_SHIFT", "172800");

  // The check is kept as a callable because it runs twice, before the fix and after it.
  struct Case {
    std::string id;
    std::function<SecurityCheck()> check;
    std::string said;
  };
  // The update and remote-desktop checks read this computer's own settings
  // and listeners, which the stand-in tools do not change: their fixes are
  // seen through the stand-ins' answers (their Linux forms have tests of
  // their own over fixture trees).
  for (const auto& [id, said] : std::vector<std::pair<std::string, std::string>>{
           {"auto_updates", "Automatic updates have been turned on: unattended-upgrades runs every day."},
           {"remote_desktop", "Remote Desktop has been disabled."}}) {
    // These two fixes are judged by their sentence alone, with no check before or after.
    auto fixed = fix(id, temp);
    ASSERT_TRUE(fixed) << id << ": " << fixed.error();
    EXPECT_EQ(*fixed, said);
  }
  const std::vector<Case> cases = {
      {"firewall", [] { return check_firewall(); }, "The firewall has been switched on for every network."},
      {"password_policy", check_password_policy, "Minimum password length set to 8 characters."},
      {"guest_account", check_guest_account, "Guest account has been disabled."},
      {"temp_files", [temp] { return check_temp_files({temp}); }, "Removed 2 temporary items."},
  };
  for (const auto& c : cases) {
    // The temp_files check would pass even before its fix, since a folder of two bytes is far
    // below the 1 GB that warns.
    if (c.id != "temp_files") {
      EXPECT_NE(c.check().status, S::Pass) << c.id << " before its fix";
    }
    auto fixed = fix(c.id, temp);
    ASSERT_TRUE(fixed) << c.id << ": " << fixed.error();
    EXPECT_EQ(*fixed, c.said);
    // The check reads the state afresh, so a fix that reports success without changing anything
    // fails here.
    const auto after = c.check();
    EXPECT_EQ(after.status, S::Pass) << c.id << " after its fix: " << after.description;
  }
  EXPECT_TRUE(stdfs::is_empty(temp));
  // A second start of the update service finds it running.
  EXPECT_EQ(fix("auto_updates", temp).value_or(""), "Automatic updates are already on.");
  // The loop has emptied the folder, so a second run finds nothing and still succeeds. A fix can
  // be repeated without an error.
  EXPECT_EQ(fix("temp_files", temp).value_or(""), "The Temp folder was already empty.");
}

// Each fix fails with its own sentence, which depends on whether the process is root already, and
// the state stays as it was.
TEST_F(SecurityChecksSeeded, FixesWithoutTheRightsSayTheirOwnFailure) {
  // A locked store is one only an administrator may change.
  firewall(R"({"locked": true, "profiles": {"Domain": false, "Private": false, "Public": false}})");
  state(R"({"admin": false, "guest_active": true})");
  const auto temp = dir_ / "Temp";
  // The tests may run as root or as a person, and the advice to use root's rights makes sense for
  // the person alone. Both branches are therefore spelled out.
  if (::geteuid() == 0) {
    // Already root, the answer is what the tool said, not a request to run as
    // the administrator.
    EXPECT_TRUE(fix("firewall", temp).error().starts_with("Failed to enable firewall. The system said: "))
        << fix("firewall", temp).error();
    EXPECT_TRUE(fix("guest_account", temp)
                    .error()
                    .starts_with("Failed to switch off the guest account. The system said: "))
        << fix("guest_account", temp).error();
  } else {
    // The firewall can also be switched on through the background service, so its sentence offers
    // that way. The guest account's does not.
    EXPECT_EQ(fix("firewall", temp).error(),
              "Failed to enable firewall. It needs the administrator's (root's) rights, or Corvantis's background "
              "service to switch it on with an administrator's approval.");
    EXPECT_EQ(fix("guest_account", temp).error(),
              "Failed to switch off the guest account. It needs the administrator's (root's) rights.");
  }
  // This sentence is the same for root and for a person, so it stands outside the branch.
  EXPECT_EQ(fix("auto_updates", temp).error(), "Turning on automatic updates needs the administrator's (root's) rights.");
  EXPECT_EQ(check_firewall().status, S::Fail) << "nothing changed";
  // Ids are compared letter by letter: "Firewall" is not "firewall" and has no fix.
  EXPECT_EQ(fix("Firewall", temp).error(),
            "No automatic fix available for 'Firewall'. Please follow the recommendation.");
  EXPECT_EQ(fix("secure_boot", temp).error(),
            "No automatic fix available for 'secure_boot'. Please follow the recommendation.");
  // Removes the link from the tools folder, not the script it points to. The tool can then not be
  // started, which has a different sentence from a tool that ran and failed.
  stdfs::remove(dir_ / "tools" / "netsh");
  EXPECT_TRUE(fix("firewall", temp).error().starts_with("Failed to run command: ")) << fix("firewall", temp).error();
}

TEST_F(SecurityChecksSeeded, AToolThatHangsIsEndedAndTheFixSaysItFailed) {
  const auto hang = dir_ / "tools" / "hang";
  std::ofstream(hang) << "#!/bin/sh\nsleep 30\n";
  stdfs::permissions(hang, stdfs::perms::owner_all);
  std::atomic<bool> asked{false};
  // Stands in for the runner of tools and returns at once a run without a result, as for a tool
  // that was ended. The fix's answer is seen without any waiting.
  const FixTool quick = [&](std::string_view, const std::vector<std::string>&) -> std::expected<ToolRun, std::string> {
    asked = true;
    return ToolRun{std::nullopt, {}};
  };
  EXPECT_EQ(fix("remote_desktop", dir_, quick).error(),
            "Failed to disable Remote Desktop.");
  // Shows that the fix went through the tool it was given and not through the real runner.
  EXPECT_TRUE(asked);
  // The real runner's time limit ends a tool that does not finish.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(tool_output("hang", {}, std::chrono::milliseconds(300)));
  // The script sleeps for 30 seconds, so an end within 10 shows that the limit of 300 milliseconds
  // took effect, with room for a slow computer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(SecurityChecksSeeded, TempFixRemovesALinkOutOfTempButNeverWhatItNames) {
  const auto temp = dir_ / "Temp";
  const auto outside = dir_ / "precious";
  stdfs::create_directories(temp);
  stdfs::create_directories(outside / "deep");
  std::ofstream(outside / "keep.txt") << "mine";
  std::ofstream(outside / "deep" / "keep2.txt") << "mine too";
  // Links of three kinds: to a folder, to a file, and one a level deeper inside a real folder. A
  // removal that followed any of them would delete files in `outside`.
  stdfs::create_directory_symlink(outside, temp / "folder-link");
  stdfs::create_symlink(outside / "keep.txt", temp / "file-link");
  stdfs::create_directories(temp / "inner");
  stdfs::create_directory_symlink(outside, temp / "inner" / "nested-link");
  // Two days in seconds. Without the shift everything made above would be too new to be removed,
  // and the test would prove nothing about links.
  const ScopedEnv aged("CORVANTIS_CLOCK_SHIFT", "172800");

  auto fixed = clean_temp_folder(temp);
  ASSERT_TRUE(fixed) << fixed.error();
  // The two links go as links; the folder holding a link is left whole.
  EXPECT_EQ(*fixed, "Removed 2 of 3 temporary items. The rest are in use by programs that are open.");
  // Both files must still be there, the one in the deeper folder too, which a removal through
  // folder-link would have reached.
  EXPECT_TRUE(stdfs::exists(outside / "keep.txt"));
  EXPECT_TRUE(stdfs::exists(outside / "deep" / "keep2.txt"));
  // symlink_status looks at the link itself. A plain exists() follows it, and would also say no if
  // the link were left and its target gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(temp / "folder-link")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(temp / "file-link")));
  EXPECT_TRUE(stdfs::is_symlink(temp / "inner" / "nested-link"));
  // A folder that does not exist counts as empty and is no error.
  EXPECT_EQ(clean_temp_folder(dir_ / "no-such-folder").value_or(""), "The Temp folder was already empty.");
}

TEST_F(SecurityChecksSeeded, TempFixKeepsWhatIsNewInUseOrLive) {
  const auto temp = dir_ / "Temp";
  // Temp gets five entries: live, old-folder, old.tmp, held.tmp and future.tmp. Just old-folder
  // and old.tmp may go, the folder with all that is in it.
  stdfs::create_directories(temp / "live");
  stdfs::create_directories(temp / "old-folder" / "deep");
  std::ofstream(temp / "old.tmp") << "old";
  std::ofstream(temp / "held.tmp") << "held";
  std::ofstream(temp / "future.tmp") << "later";
  std::ofstream(temp / "old-folder" / "a") << "a";
  std::ofstream(temp / "old-folder" / "deep" / "b") << "b";
  // Access and modification time, both three days ahead. The clock is shifted by two days below,
  // so this file is still a day in the future when the fix looks at it.
  const timespec later[2] = {{::time(nullptr) + 3 * 86400, 0}, {::time(nullptr) + 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "future.tmp").c_str(), later, 0), 0);
  // A program's listening socket inside a folder of Temp.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string socket_path = (temp / "live" / "s").string();
  // The address has a fixed and short space for the path. Being strictly shorter leaves room for
  // the closing zero, which the empty initialisation of `where` has put there.
  ASSERT_LT(socket_path.size(), sizeof where.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), where.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // A program holding a file open.
  const int held = ::open((temp / "held.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // With the shift, held.tmp and the socket's folder are old enough to go, so it is their use that
  // keeps them and not their age.
  const ScopedEnv aged("CORVANTIS_CLOCK_SHIFT", "172800");

  // The file and the socket are still open during this call; they are closed right after it.
  // Closed earlier, nothing would show that held.tmp is in use.
  auto fixed = clean_temp_folder(temp);
  ::close(held);
  ::close(listener);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(*fixed, "Removed 2 of 5 temporary items. The rest are in use by programs that are open.");
  EXPECT_FALSE(stdfs::exists(temp / "old.tmp"));
  EXPECT_FALSE(stdfs::exists(temp / "old-folder"));
  EXPECT_TRUE(stdfs::exists(temp / "held.tmp"));
  EXPECT_TRUE(stdfs::exists(temp / "future.tmp"));
  // The socket keeps the folder around it as well, since its path must stay valid for programs
  // that connect.
  EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(temp / "live" / "s")));
}

TEST_F(SecurityChecksSeeded, WithoutTheirOwnTempTheFixCleansThePersonsFolderNeverTheSharedOne) {
  // A folder every account may write, as /tmp is, named by TEMP; TMP and
  // TMPDIR unset, as on a fresh system.
  const auto shared = dir_ / "shared";
  // Everyone may write here and the sticky bit is set, the mark of a shared folder. The file in it
  // plays the part of another person's.
  stdfs::create_directories(shared);
  stdfs::permissions(shared, stdfs::perms::all | stdfs::perms::sticky_bit);
  std::ofstream(shared / "someone-elses.tmp") << "theirs";
  // SetUp made "run" the runtime folder, and "temp" inside it is the person's own place.
  const auto own = dir_ / "run" / "temp";
  stdfs::create_directories(own);
  stdfs::permissions(own, stdfs::perms::owner_all);
  std::ofstream(own / "mine.tmp") << "mine";
  const ScopedEnv aged("CORVANTIS_CLOCK_SHIFT", "172800");
  // An empty value unsets the variable for the length of the test, so a TMP or TMPDIR of the
  // computer running it cannot decide the result.
  const ScopedEnv tmp("TMP", std::nullopt);
  const ScopedEnv tmpdir("TMPDIR", std::nullopt);
  // With TEMP unset, and with TEMP naming the shared folder, the answer is the same. The variable
  // is set anew in each round and put back at its end.
  for (const std::optional<std::string>& named : {std::optional<std::string>(), std::optional(shared.string())}) {
    const ScopedEnv temp("TEMP", named);
    EXPECT_EQ(temp_folder(), own);
  }
  {
    const ScopedEnv temp("TEMP", shared.string());
    // No folder is passed, so the fix finds one by itself, and TEMP names the shared one at this
    // moment.
    auto fixed = fix("temp_files");
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(*fixed, "Removed 1 temporary item.");
  }
  EXPECT_TRUE(stdfs::exists(shared / "someone-elses.tmp"));
  EXPECT_FALSE(stdfs::exists(own / "mine.tmp"));
  // With nothing there yet the person's folder is made, for them alone.
  stdfs::remove_all(own);
  // The folder was deleted just above. Asking for it makes it again, and the next check holds that
  // its owner alone has rights to it.
  const ScopedEnv temp("TEMP", std::nullopt);
  EXPECT_EQ(temp_folder(), own);
  EXPECT_EQ(stdfs::status(own).permissions(), stdfs::perms::owner_all);
  // The new folder has nothing in it, so the fix succeeds without removing anything.
  EXPECT_EQ(fix("temp_files").value_or(""), "The Temp folder was already empty.");
  EXPECT_TRUE(stdfs::exists(shared / "someone-elses.tmp"));
}

TEST_F(SecurityChecksSeeded, FolderMeasureSkipsLinksAndStopsAtItsDeadline) {
  const auto temp = dir_ / "Temp";
  stdfs::create_directories(temp / "a" / "b");
  std::ofstream(temp / "one") << std::string(100, 'x');
  std::ofstream(temp / "a" / "b" / "two") << std::string(24, 'x');
  stdfs::create_symlink(temp / "one", temp / "link");
  stdfs::create_directory_symlink(dir_ / "tools", temp / "dir-link");
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(measure_folder(temp, far), (FolderTally{2, 124, false}));
  // The deadline has passed before the start, so nothing is counted and the last field says that
  // the tally is cut short.
  EXPECT_EQ(measure_folder(temp, std::chrono::steady_clock::now() - std::chrono::seconds(1)),
            (FolderTally{0, 0, true}));
  // Of two folders the larger is told.
  const auto other = dir_ / "Temp2";
  stdfs::create_directories(other);
  std::ofstream(other / "big") << std::string(2000, 'x');
  // The three places hold 124 bytes, nothing because the folder is missing, and 2000 bytes. The
  // last is told alone, not as a sum: 2000 / 1024 rounds to 2.0 KB.
  EXPECT_EQ(check_temp_files({temp, dir_ / "missing", other}).description, "1 file (2.0 KB) in the Temp folder");
}

// ---- The runner ----

CheckDefinition quick_definition(std::string id, std::function<SecurityCheck()> check) {
  // The id is copied first because the name is built from it as well. The name and the severity
  // matter below, where the runner has to make a row for a check that gave none.
  return CheckDefinition{id, "Cat", "Name " + id, "critical", std::move(check)};
}

TEST(SecurityCheckRunner, AllAnswerInOrderAHangingOneTimesOutAThrowingOneStops) {
  // Makes a check that answers at once with a fixed row. Its severity is "low" while the
  // definition says "critical", so one can tell whose row it is.
  const auto answer = [](std::string id, CheckStatus status) {
    return [id, status] { return SecurityCheck{id, "Cat", "N", "found", status, "low", std::nullopt}; };
  };
  std::vector<CheckDefinition> list = {quick_definition("a", answer("a", S::Pass)),
                                       quick_definition("b", answer("b", S::Warning))};
  // The rows come back in the order of the list, which the comparisons by index rely on.
  auto rows = run_all(list, std::chrono::seconds(5));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].status, S::Warning);

  // One stops with an error: its row says so, the run does not wait long.
  list.push_back(quick_definition("c", []() -> SecurityCheck { throw std::runtime_error("broken"); }));
  // The limit is 20 seconds and the run must end within 10, so a check that throws is not waited
  // for until the limit.
  const auto started = std::chrono::steady_clock::now();
  rows = run_all(list, std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].description, "This check stopped with an error, so it says nothing about this computer.");
  // "critical" is from the definition: the check returned no row to take a severity from.
  EXPECT_EQ(rows[2].severity, "critical");

  // One hangs past the limit: Unknown with the time-out sentence.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by pointer and captured by copy, because this check may still be running
  // after run_all has returned. It ends once the flag is set, which happens right after the run.
  list.push_back(quick_definition("d", [release] {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return SecurityCheck{};
  }));
  rows = run_all(list, std::chrono::milliseconds(400));
  *release = true;
  ASSERT_EQ(rows.size(), 4u);
  // The check that hangs does not cost the others their rows.
  EXPECT_EQ(rows[0].status, S::Pass);
  // A check that ran out of time says nothing about the computer, so it is neither a Pass nor a
  // Fail and brings no advice.
  EXPECT_EQ(rows[3].status, S::Unknown);
  EXPECT_EQ(rows[3].name, "Name d");
  EXPECT_FALSE(rows[3].recommendation);
  // Builds the rows from results that are already there, four empty ones for the four definitions,
  // so the sentence with its 20 seconds can be read without waiting for them.
  const auto by_timeout = run_checks(list, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, true, 20);
  EXPECT_EQ(by_timeout[3].description, "The system did not answer within 20 seconds. Run the check again later.");
}

TEST(SecurityCheckRunner, TheListHasTwelveChecksInOrderAndTheReportCountsThem) {
  const auto list = check_list({});
  std::vector<std::string> ids;
  for (const auto& d : list) ids.push_back(d.id);
  // Compares ids and order at once, so a check that is added, dropped or moved fails here. The two
  // indexes below lean on this order: 1 is the firewall and 10 is temp_files.
  EXPECT_EQ(ids, (std::vector<std::string>{"os_version", "firewall", "disk_encryption", "antivirus", "auto_updates",
                                           "password_policy", "remote_desktop", "guest_account", "secure_boot",
                                           "debugger", "temp_files", "open_shares"}));
  EXPECT_EQ(list[1].severity, "critical");
  EXPECT_EQ(list[10].category, "System");

  std::vector<SecurityCheck> rows(12);
  // Rows 0 to 7 pass, 8 and 9 warn, 10 fails and 11 is Unknown.
  for (std::size_t i = 0; i < 12; ++i) rows[i].status = i < 8 ? S::Pass : i < 10 ? S::Warning : i < 11 ? S::Fail : S::Unknown;
  const auto summary = summarize(rows);
  // A warning counts half and an Unknown row counts as a row without points: (8 + 2 * 0.5) / 12 is
  // 75 percent.
  EXPECT_EQ(summary.score, 75u);
  EXPECT_EQ(summary.passed, 8u);
  EXPECT_EQ(summary.not_checked, 1u);
}

TEST(SecurityReport, TotalsScoreAndTheMergeOfNewerReadings) {
  auto row = [](std::string id, CheckStatus status) -> SecurityCheck {
    return {id, "c", id, "d", status, "high", "r"};
  };
  const auto report =
      summarize({row("a", CheckStatus::Pass), row("b", CheckStatus::Pass), row("c", CheckStatus::Pass),
                       row("d", CheckStatus::Warning), row("e", CheckStatus::Fail)});
  // Three passes and half a point for the warning, out of five rows: 3.5 / 5 is 70 percent.
  EXPECT_EQ(report.score, 70u);
  EXPECT_EQ(report.total_checks, 5u);
  EXPECT_EQ(report.passed, 3u);
  EXPECT_EQ(report.warnings, 1u);
  EXPECT_EQ(report.critical, 1u);
  EXPECT_EQ(report.not_checked, 0u);
  // No rows give a score of 0, without a division by the number of rows.
  EXPECT_EQ(summarize({}).score, 0u);
  EXPECT_EQ(summarize({row("u", CheckStatus::Unknown)}).not_checked, 1u);

  // The older report has one open row and one known row. The newer readings answer both and bring
  // a third, "z", that the older report does not have.
  auto older = summarize({row("a", CheckStatus::Unknown), row("b", CheckStatus::Fail)});
  const std::vector<SecurityCheck> newer{row("a", CheckStatus::Pass), row("b", CheckStatus::Pass),
                                         row("z", CheckStatus::Pass)};
  const auto merged = merge_security_report(older, newer);
  // "z" is dropped, because the older report decides which rows there are. The test stops here if
  // the count is wrong, since the next lines read by index.
  ASSERT_EQ(merged.checks.size(), 2u);
  EXPECT_EQ(merged.checks[0].status, CheckStatus::Pass) << "an Unknown row takes the newer reading";
  EXPECT_EQ(merged.checks[1].status, CheckStatus::Fail) << "a known row keeps its own";
  EXPECT_EQ(merged.passed, 1u);
  EXPECT_EQ(merged.not_checked, 0u);
  // The totals are counted again after the merge: one pass out of two rows is 50.
  EXPECT_EQ(merged.score, 50u);
}

TEST(SecurityChecksAntivirus, ProductsAndTheirStates) {
  const auto products = antivirus_products(
      "Windows Defender|397568\r\n"  // 0x61100: bits 12-15 hold 1
      "  Other AV | 393472 \r\n"     // 0x60100: 0 there; the name as it stands before "|"
      "no bar here\n"
      "Empty state|\n"
      "Signed|+4096\n"
      "Too large|4294971392\n"
      "Dash|-\n"
      "Words|on\n");
  // A line without a bar is no product, while a state that is empty or no number leaves the
  // product listed as off. Leading blanks of a name go and trailing ones stay. A plus sign is
  // accepted before the number. 4294971392 is 2^32 + 4096: cut to 32 bits it would be 4096 and
  // read as on, so a number that large must count as off.
  const std::vector<AntivirusProduct> expected{
      {"Windows Defender", true}, {"Other AV ", false}, {"Empty state", false}, {"Signed", true},
      {"Too large", false},       {"Dash", false},      {"Words", false}};
  EXPECT_EQ(products, expected);
  // 4096 is 0x1000, which has a 1 in bits 12 to 15 and nothing else.
  EXPECT_TRUE(antivirus_state_on("4096"));
  EXPECT_FALSE(antivirus_state_on("65535"));  // 0xFFFF: bits 12-15 hold 15
  // A sign without digits is no number, so the state is off.
  EXPECT_FALSE(antivirus_state_on("+"));
}

}  // namespace security_checks_test
}  // namespace app_lib::vulnerability
