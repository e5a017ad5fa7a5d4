// The host's installed packages: which stanzas of the package database count,
// what each field becomes, the install day and files' folder from a package's
// file list, and the bundle listing.
#include "platform/packages/installed_packages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utime.h>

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
  const auto packages = read_dpkg_status(kStatus);
  ASSERT_EQ(packages.size(), 3u);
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
  std::ofstream(dpkg / "info" / "libc6:amd64.list") << "/.\n/lib/x86_64-linux-gnu\n/lib/x86_64-linux-gnu/libc.so.6\n";
  const auto file_list = dpkg / "info" / "libc6:amd64.list";
  utimbuf times{1710504000, 1710504000};  // 2024-03-15 12:00 UTC
  ASSERT_EQ(::utime(file_list.c_str(), &times), 0);

  const auto saved = host_sources();
  auto sources = saved;
  sources.dpkg = dpkg;
  sources.flatpak = false;
  set_host_sources(sources);
  const auto packages = list();
  const auto programs = optimizer::installed_programs();
  set_host_sources(saved);

  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[1].installed_on, "2024-03-15");
  EXPECT_EQ(packages[1].folder, "/lib/x86_64-linux-gnu");
  EXPECT_FALSE(packages[0].installed_on) << "no file list: no day";

  std::vector<std::string> keys;
  for (const auto& p : programs) keys.push_back(p.key + "/" + p.name + "/" + p.version.value_or("-"));
  EXPECT_EQ(keys, (std::vector<std::string>{"dpkg:bare/bare/3:0.1~rc1-2", "dpkg:dpkg/dpkg/1.21.22",
                                            "dpkg:libc6:amd64/libc6:amd64/2.36-9+deb12u14"}));
  EXPECT_EQ(programs[2].installed_on, "2024-03-15");
  EXPECT_EQ(programs[1].publisher, "Dpkg Developers");
}

}  // namespace installed_packages_test
}  // namespace app_lib::platform::installed_packages
