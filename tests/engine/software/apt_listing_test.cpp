// The software check over this computer's package archive, with stand-in
// archive tools: what each installed package's row says, that the archive is
// asked once per listing for every package, and the readers of its listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/records/software_check.h"
#include "engine/scanner/scoped_env.h"
#include "engine/software/winget.h"
#include "platform/devices/host_sources.h"
#include "platform/packages/package_manager.h"
#include "platform/packages/package_manager_apt.h"
#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::software::winget {
namespace apt_listing_test {

namespace fs = std::filesystem;
namespace apt = platform::package_manager::apt;

constexpr std::string_view kPolicy =
    "dpkg:\n"
    "  Installed: 1.21.22\n"
    "  Candidate: 1.21.22\n"
    "  Version table:\n"
    " *** 1.21.22 500\n"
    "        500 http://deb.example/debian bookworm/main amd64 Packages\n"
    "bash:\n"
    "  Installed: 5.2.15-2+b8\n"
    "  Candidate: 5.2.15-2+b13\n"
    "held:\n"
    "  Installed: 1.0-1\n"
    "  Candidate: 1.0-2\n"
    "libc6:\r\n"
    "  Installed: 2.36-9+deb12u14\r\n"
    "  Candidate: 2.36-9+deb12u15\r\n"
    "local:\n"
    "  Installed: 0.1\n"
    "  Candidate: (none)\n";

// Seven lines, of which only the three Inst lines may become entries. `fresh` has no bracketed old
// version and libc6 trails an extra "[]". There is no Inst line for `held`, and its
// NewerFromPublisher status rests on that.
constexpr std::string_view kUpgrade =
    "Reading package lists...\n"
    "The following packages will be upgraded:\n"
    "  bash libc6\n"
    "Inst bash [5.2.15-2+b8] (5.2.15-2+b13 Debian:12.15/oldstable [amd64])\n"
    "Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12/oldstable-security [amd64]) []\n"
    "Inst fresh (2.0 Debian:12.15/oldstable [all])\n"
    "Conf bash (5.2.15-2+b13 Debian:12.15/oldstable [amd64])\n";

TEST(AptReaders, PolicyAndSimulatedUpgrade) {
  const auto policy = apt::read_policy(kPolicy);
  ASSERT_EQ(policy.size(), 5u);
  EXPECT_EQ(policy.at("bash").installed, "5.2.15-2+b8");
  EXPECT_EQ(policy.at("bash").candidate, "5.2.15-2+b13");
  EXPECT_EQ(policy.at("libc6").candidate, "2.36-9+deb12u15");
  EXPECT_FALSE(policy.at("local").candidate);
  // A value before any heading belongs to no package, and a heading without its colon starts none.
  EXPECT_TRUE(apt::read_policy("  Candidate: 1\nno heading\n").empty());

  const auto upgrades = apt::read_upgrade(kUpgrade);
  ASSERT_EQ(upgrades.size(), 3u);
  EXPECT_EQ(upgrades[0].name, "bash");
  EXPECT_EQ(upgrades[0].from, "5.2.15-2+b8");
  EXPECT_EQ(upgrades[0].to, "5.2.15-2+b13");
  EXPECT_EQ(upgrades[0].origin, "Debian:12.15/oldstable");
  EXPECT_EQ(upgrades[1].origin, "Debian-Security:12/oldstable-security");
  // A missing old version reads as empty and does not shift the fields, so 2.0 is still the new
  // version.
  EXPECT_EQ(upgrades[2].from, "");
  EXPECT_EQ(upgrades[2].to, "2.0");
  // Each line breaks off at a later point, from the bare keyword to empty parentheses. None may
  // give a half-filled entry.
  for (std::string_view bad : {"Inst", "Inst x", "Inst x [1", "Inst x [1] 2", "Inst x ()"})
    EXPECT_TRUE(apt::read_upgrade(bad).empty()) << bad;
}

// Builds a package database and two scripted tools, then points the program at them through the
// host sources and two environment variables. Sources and folders are process-wide, so TearDown
// puts back the copies SetUp saved.
class AptListing : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dpkg = temp_ / "dpkg";
    fs::create_directories(dpkg / "info");
    // Only libc6 has `Multi-Arch: same`, and only its id and its query carry `:amd64`, although
    // the policy answers under plain "libc6:". The version of apt itself, 2.6.1, is what the
    // listing reports in its `winget` field.
    std::ofstream(dpkg / "status") << "Package: dpkg\nStatus: install ok installed\nVersion: 1.21.22\n"
                                      "Maintainer: Dpkg Developers <d@example>\n\n"
                                      "Package: bash\nStatus: install ok installed\nVersion: 5.2.15-2+b8\n\n"
                                      "Package: held\nStatus: install ok installed\nVersion: 1.0-1\n\n"
                                      "Package: libc6\nStatus: install ok installed\nVersion: 2.36-9+deb12u14\n"
                                      "Architecture: amd64\nMulti-Arch: same\n\n"
                                      "Package: local\nStatus: install ok installed\nVersion: 0.1\n\n"
                                      "Package: apt\nStatus: install ok installed\nVersion: 2.6.1\n";
    std::ofstream(temp_ / "policy.out") << kPolicy;
    std::ofstream(temp_ / "upgrade.out") << kUpgrade;
    // Each stand-in records its arguments and answers with its recording.
    stand_in("apt-cache", "policy.out");
    stand_in("apt-get", "upgrade.out");
    folders_ = platform::folders();
    auto f = folders_;
    f.root = temp_ / "root";  // no emulation folder under it
    platform::set_folders(f);
    sources_ = platform::host_sources();
    auto s = sources_;
    s.dpkg = dpkg;
    // Off, so that Flatpak apps of the machine running the test stay out of the listing.
    s.flatpak = false;
    s.apt = true;
    platform::set_host_sources(s);
  }
  void TearDown() override {
    platform::set_host_sources(sources_);
    platform::set_folders(folders_);
  }
  // Every run appends its arguments as one line to `<name>.args`, so that file shows how often the
  // tool ran as well as what it was asked. The answer is the same whatever the arguments are.
  void stand_in(const std::string& name, const std::string& answer) {
    const auto path = temp_ / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (temp_ / (name + ".args")).string()
                        << "'\ncat '" << (temp_ / answer).string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string args(const std::string& name) {
    std::ifstream in(temp_ / (name + ".args"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_support::TempFolder temp_;
  // `temp_` has to stay declared above these two: members are initialised in declaration order,
  // and both take their path from it.
  engine::scanner::testing::ScopedEnv apt_get_{"CORVANTIS_APT_GET", (temp_ / "apt-get").string()};
  engine::scanner::testing::ScopedEnv apt_cache_{"CORVANTIS_APT_CACHE", (temp_ / "apt-cache").string()};
  platform::Folders folders_;
  platform::HostSources sources_;
};

TEST_F(AptListing, EachPackagesRowFromOneAskingOfTheArchive) {
  const auto listing = list_installed({});
  ASSERT_TRUE(listing) << listing.error().value_or("not there");
  EXPECT_EQ(listing->winget, "2.6.1");
  struct Row {
    std::string id, installed, available;
    AppStatus status;
  };
  // Two answers decide a status. For bash the policy's candidate +b13 differs from the installed
  // +b8 and an Inst line brings it, so it is an available update.
  const Row rows[] = {
      {"apt:bash", "5.2.15-2+b8", "5.2.15-2+b13", AppStatus::UpdateAvailable},
      {"apt:dpkg", "1.21.22", "1.21.22", AppStatus::UpToDate},
      {"apt:held", "1.0-1", "1.0-2", AppStatus::NewerFromPublisher},  // newer, but no upgrade brings it
      {"apt:libc6:amd64", "2.36-9+deb12u14", "2.36-9+deb12u15", AppStatus::UpdateAvailable},
      {"apt:local", "0.1", "", AppStatus::UpToDate},  // the archive has no candidate
  };
  for (const auto& row : rows) {
    auto app = std::find_if(listing->apps.begin(), listing->apps.end(), [&](const App& a) { return a.id == row.id; });
    ASSERT_NE(app, listing->apps.end()) << row.id;
    EXPECT_EQ(app->installed, row.installed) << row.id;
    EXPECT_EQ(app->available.value_or(""), row.available) << row.id;
    EXPECT_EQ(app->status, row.status) << row.id;
    EXPECT_FALSE(app->for_this_user) << row.id;
  }
  // The whole record is compared, so a second run would add a line and fail. The `--` ends the
  // options, and the names follow the order of the status file.
  EXPECT_EQ(args("apt-cache"), "policy -- dpkg bash held libc6:amd64 local apt\n");
  // `-s` only simulates, and without locking the simulation needs neither root nor a free package
  // database.
  EXPECT_EQ(args("apt-get"), "-s -o Debug::NoLocking=1 upgrade\n");
  // In Debian's order a tilde sorts before the end of the text, so 1.0~rc1 is older than 1.0,
  // where a plain text comparison would call it newer.
  EXPECT_EQ(platform::package_manager::compare_versions("1.0~rc1", "1.0"), -1) << "the archive's version order";
}

TEST_F(AptListing, AnUpgradeThatCannotBeSimulatedLeavesTheCandidateAsTheUpdate) {
  // Replaces the fixture's value with a path where no file exists, so the tool cannot start. With
  // no Inst lines to consult, `held` is judged by its candidate alone: 1.0-2 against 1.0-1 counts
  // as an update.
  engine::scanner::testing::ScopedEnv gone("CORVANTIS_APT_GET", (temp_ / "missing").string());
  const auto listing = list_installed({});
  ASSERT_TRUE(listing);
  auto held = std::find_if(listing->apps.begin(), listing->apps.end(), [](const App& a) { return a.id == "apt:held"; });
  ASSERT_NE(held, listing->apps.end());
  EXPECT_EQ(held->status, AppStatus::UpdateAvailable);
}

}  // namespace apt_listing_test
}  // namespace app_lib::software::winget
