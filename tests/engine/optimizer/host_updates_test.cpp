// The update search answered by this computer's package archive, read back
// by the update status's own reader: each package a simulated upgrade brings
// as a software or driver update with its severity, the last refresh's time,
// and an archive that cannot be asked.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/optimizer/checks.h"
#include "engine/scanner/scoped_env.h"
#include "platform/host_tools/scripts.h"
#include "support/temp_folder.h"

namespace app_lib::optimizer {
namespace host_updates_test {

namespace fs = std::filesystem;
using engine::scanner::testing::ScopedEnv;

TEST(HostUpdateSearch, UpgradesReadAsTheUpdateStatus) {
  test_support::TempFolder temp;
  std::ofstream(temp / "upgrade.out")
      << "Inst bash [5.2.15-2+b8] (5.2.15-2+b13 Debian:12.15/oldstable [amd64])\n"
         "Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12/oldstable-security [amd64]) []\n"
         "Inst firmware-misc-nonfree [20230210-5] (20230210-6 Debian:12.15/oldstable [all])\n"
         "Conf bash (5.2.15-2+b13 Debian:12.15/oldstable [amd64])\n";
  std::ofstream(temp / "apt-get") << "#!/bin/sh\ncat '" << (temp / "upgrade.out").string() << "'\n";
  fs::permissions(temp / "apt-get", fs::perms::owner_all);
  fs::create_directories(temp / "apt" / "lists");
  // c_Packages has the latest time but is not an InRelease file, so it must not count. Of the
  // other two, b_InRelease is the newer, at 1710507600.
  for (auto [name, when] : {std::pair{"a_InRelease", 1710504000}, {"b_InRelease", 1710507600}, {"c_Packages", 1710600000}}) {
    const auto path = temp / "apt" / "lists" / name;
    std::ofstream(path) << "x";
    utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  ScopedEnv tool("CORVANTIS_APT_GET", (temp / "apt-get").string());
  ScopedEnv state("CORVANTIS_APT_STATE_DIR", (temp / "apt").string());

  platform::host_tools::ToolIo io;
  EXPECT_EQ(platform::host_tools::ps_updates({}, io), 0);
  // Three Inst lines give two software updates and one driver update; the Conf line repeats bash
  // and adds nothing.
  const auto scan = parse_windows_update(io.out);
  EXPECT_EQ(scan.status, "ok");
  const std::time_t newest = 1710507600;
  std::tm tm{};
  // The last check is given in local time, so the expected text is worked out in this computer's
  // zone; a fixed text would hold in one zone only.
  localtime_r(&newest, &tm);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(scan.last_check, expected) << "the newest signed list";
  ASSERT_EQ(scan.software.size(), 2u);
  // The title joins the package name and the new version, not the installed one in square
  // brackets. The archive decides the severity: libc6 comes from Debian-Security and is critical,
  // bash is optional.
  EXPECT_EQ(scan.software[0], (MissingUpdate{"bash 5.2.15-2+b13", "", "Optional"}));
  EXPECT_EQ(scan.software[1], (MissingUpdate{"libc6 2.36-9+deb12u15", "", "Critical"}));
  // The firmware package is sorted with the drivers. Its manufacturer is the part of the archive's
  // name before the colon, Debian from "Debian:12.15".
  ASSERT_EQ(scan.drivers.size(), 1u);
  EXPECT_EQ(scan.drivers[0].title, "firmware-misc-nonfree 20230210-6");
  EXPECT_EQ(scan.drivers[0].category, "Firmware");
  EXPECT_EQ(scan.drivers[0].manufacturer, "Debian");
}

TEST(HostUpdateSearch, AnArchiveThatCannotBeAskedIsAnError) {
  test_support::TempFolder temp;
  // Names a program that does not exist, so the search cannot start. The exit code is ignored
  // below because the error has to show in the printed text, which is what the reader gets.
  ScopedEnv tool("CORVANTIS_APT_GET", (temp / "missing").string());
  platform::host_tools::ToolIo io;
  (void)platform::host_tools::ps_updates({}, io);
  EXPECT_EQ(parse_windows_update(io.out).status, "error");
}

}  // namespace host_updates_test
}  // namespace app_lib::optimizer
