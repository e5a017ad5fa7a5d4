// The host's installed packages: which stanzas of the package database count,
// what each field becomes, the install day and files' folder from a package's
// file list, and the bundle listing.
#include "platform/packages/installed_packages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>
#include <utime.h>

#include "base/records/codec_base.h"
#include "engine/optimizer/installed.h"
#include "platform/devices/host_sources.h"
#include "support/temp_folder.h"

namespace app_lib::platform::installed_packages {
namespace installed_packages_test {

constexpr std::string_view kStatus =
    "Package: dpkg\n"
    "Status: install ok installed\n"
    "Installed-Size: 6731\n"
    "Maintainer: Dpkg Developers <debian-dpkg@lists.debian.org>\n"
    "Architecture: amd64\n"
    "Multi-Arch: foreign\n"
    "Version: 1.21.22\n"
    "Description: Debian package management system\n"
    " This package provides the low-level infrastructure.\n"
    " Package: not-a-package\n"
    "\n"
    "Package: libc6\r\n"
    "Status: install ok installed\r\n"
    "Installed-Size: 13001\r\n"
    "Maintainer: GNU Libc Maintainers <debian-glibc@lists.debian.org>\r\n"
    "Architecture: amd64\r\n"
    "Multi-Arch: same\r\n"
    "Version: 2.36-9+deb12u14\r\n"
    "\r\n"
    "Package: gone\n"
    "Status: deinstall ok config-files\n"
    "Version: 1.0\n"
    "\n"
    "Package: half\n"
    "Status: install ok half-installed\n"
    "Version: 2.0\n"
    "\n"
    "Package: bare\n"
    "Status: install ok installed\n"
    "Maintainer: <only@mail>\n"
    "Installed-Size: lots\n"
    "Version: 3:0.1~rc1-2";

TEST(HostPackages, StatusStanzasAndTheirFields) {
  auto packages = read_dpkg_status(kStatus);
  ASSERT_EQ(packages.size(), 4u);
  EXPECT_EQ(packages[2].id, "half") << "left half set up, it is listed as needing repair";
  EXPECT_TRUE(packages[2].needs_repair);
  EXPECT_FALSE(packages[0].needs_repair);
  packages.erase(packages.begin() + 2);
  EXPECT_EQ(packages[0].id, "dpkg");
  EXPECT_EQ(packages[0].name, "dpkg");
  EXPECT_EQ(packages[0].version, "1.21.22");
  EXPECT_EQ(packages[0].publisher, "Dpkg Developers");
  EXPECT_EQ(packages[0].size_bytes, 6731u * 1024);
  EXPECT_EQ(packages[0].source, "dpkg");
  EXPECT_EQ(packages[1].id, "libc6:amd64") << "one installed per architecture carries its architecture";
  EXPECT_EQ(packages[1].publisher, "GNU Libc Maintainers");
  EXPECT_EQ(packages[2].id, "bare");
  EXPECT_EQ(packages[2].version, "3:0.1~rc1-2");
  EXPECT_FALSE(packages[2].publisher);
  EXPECT_FALSE(packages[2].size_bytes);
}

TEST(HostPackages, WhatAFailedRunLeavesIsListedAsNeedingRepair) {
  // (Status line, listed, needs repair)
  const std::tuple<std::string_view, bool, bool> cases[] = {
      {"install ok installed", true, false},
      {"hold ok installed", true, false},
      {"install ok half-configured", true, true},
      {"install ok unpacked", true, true},
      {"install ok half-installed", true, true},
      {"install ok triggers-awaited", true, true},
      {"install ok triggers-pending", true, true},
      {"install reinstreq installed", true, true},
      {"deinstall ok installed", true, false},
      {"deinstall ok config-files", false, false},
      {"purge ok not-installed", false, false},
      {"install ok not-installed", false, false},
      {"install ok", false, false},
      {"install ok installed extra", false, false},
  };
  for (const auto& [status, listed, repair] : cases) {
    const auto packages = read_dpkg_status(fmt::format("Package: p\nStatus: {}\nVersion: 1\n", status));
    ASSERT_EQ(packages.size(), listed ? 1u : 0u) << status;
    if (listed) {
      EXPECT_EQ(packages[0].needs_repair, repair) << status;
    }
  }
}

TEST(HostPackages, TheFilesAPackageInstalledAmongThoseAsked) {
  const std::unordered_set<std::string> asked = {"/usr/bin/bash", "/usr/lib/firefox/firefox",
                                                 "/usr/bin/other"};
  // A merged /usr holds /bin's files under /usr/bin too; letters compare lowered.
  EXPECT_EQ(files_named("/.\n/bin\n/bin/bash\n/usr/lib/Firefox/firefox\n/usr/bin/ls\n", asked),
            (std::vector<std::string>{"/usr/bin/bash", "/usr/lib/firefox/firefox"}));
  EXPECT_TRUE(files_named("/usr/bin/ls\n", asked).empty());
}

TEST(HostPackages, CommonFolderOfAFileList) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/.\n/usr\n/usr/lib\n/usr/lib/x86_64-linux-gnu\n/usr/lib/x86_64-linux-gnu/libz.so.1\n", "/usr/lib/x86_64-linux-gnu"},
      {"/.\n/usr/lib/app/a\n/usr/lib/app/b\n", "/usr/lib/app"},
      {"/usr/lib/app\n/usr/lib/app64/x\n", "/usr/lib"},
      {"/usr/lib64/x\n/usr/lib/y\n", "/usr"},
      {"/.\n/etc\n/usr/bin/dpkg\n", ""},
      {"", ""},
      {"relative\n", ""},
      {"/.\n/usr\n/usr/bin\n/usr/bin/tool\n", "/usr/bin"},
  };
  for (const auto& [list, folder] : cases) EXPECT_EQ(common_folder(list), folder) << list;
}

TEST(HostPackages, BundleListing) {
  const auto bundles = read_flatpak_list(
      "org.example.Editor\tEditor\t4.2\tflathub\tsystem\t120 MB\n"
      "org.example.Mine\t\t1.0\tflathub\tuser\t1 MB\r\n"
      "too\tfew\n"
      "\tNo id\t1\tx\tsystem\t1\n");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0].name, "Editor");
  EXPECT_EQ(bundles[0].publisher, "flathub");
  EXPECT_FALSE(bundles[0].for_this_user);
  EXPECT_EQ(bundles[1].name, "org.example.Mine") << "no name: its id";
  EXPECT_TRUE(bundles[1].for_this_user);
}

TEST(HostPackages, ListReadsTheDatabaseFolderAndTheProgramsListShowsThem) {
  test_support::TempFolder temp;
  const auto dpkg = temp / "dpkg";
  std::filesystem::create_directories(dpkg / "info");
  std::ofstream(dpkg / "status") << kStatus;
  std::ofstream(dpkg / "info" / "libc6:amd64.list")
      << "/.\n/lib/x86_64-linux-gnu\n/lib/x86_64-linux-gnu/libc.so.6\n";
  std::ofstream(dpkg / "info" / "dpkg.list") << "/.\n/usr/bin/dpkg\n/usr/bin/dpkg-query\n";
  const auto file_list = dpkg / "info" / "libc6:amd64.list";
  utimbuf times{1710504000, 1710504000};  // 2024-03-15 12:00 UTC
  ASSERT_EQ(::utime(file_list.c_str(), &times), 0);

  const auto saved = host_sources();
  auto sources = saved;
  sources.dpkg = dpkg;
  sources.flatpak = false;
  set_host_sources(sources);
  const auto packages = list({"/usr/bin/dpkg-query", "/usr/bin/absent"});
  // The program's own count of use stands where the system keeps no record.
  const auto programs =
      optimizer::installed_programs({{"/usr/bin/dpkg-query", DateTime::from_unix(1710590400)}});
  set_host_sources(saved);

  ASSERT_EQ(packages.size(), 4u);
  EXPECT_EQ(packages[1].installed_on, "2024-03-15");
  EXPECT_EQ(packages[1].folder, "/lib/x86_64-linux-gnu");
  EXPECT_FALSE(packages[2].installed_on) << "no file list: no day";
  EXPECT_EQ(packages[0].asked_files, std::vector<std::string>{"/usr/bin/dpkg-query"});
  EXPECT_TRUE(packages[1].asked_files.empty());

  std::vector<std::string> keys;
  for (const auto& p : programs) keys.push_back(p.key + "/" + p.name + "/" + p.version.value_or("-"));
  EXPECT_EQ(keys,
            (std::vector<std::string>{"dpkg:bare/bare/3:0.1~rc1-2", "dpkg:dpkg/dpkg/1.21.22",
                                      "dpkg:half/half/2.0", "dpkg:libc6:amd64/libc6:amd64/2.36-9+deb12u14"}));
  EXPECT_EQ(programs[3].installed_on, "2024-03-15");
  EXPECT_EQ(programs[1].publisher, "Dpkg Developers");
  EXPECT_EQ(programs[1].last_opened, "2024-03-16T12:00:00+00:00");
  EXPECT_FALSE(programs[3].last_opened);
  EXPECT_TRUE(programs[2].needs_repair);
  EXPECT_EQ(codec::to_text(programs[2]).find("\"needs_repair\":true") != std::string::npos, true);
  EXPECT_EQ(codec::to_text(programs[1]).find("needs_repair"), std::string::npos) << "left out when not";
}

}  // namespace installed_packages_test
}  // namespace app_lib::platform::installed_packages
