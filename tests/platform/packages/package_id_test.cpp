// The one rule for package ids and the versions an update may ask for: the
// archive's packages with dpkg's names and versions (epochs, "~"), the
// application bundles by their reverse-DNS ids, and the emulated catalogue's
// dotted ids; nothing a tool could read as an option or as two words.
#include <gtest/gtest.h>

#include <string>

#include "platform/packages/package_id.h"

namespace app_lib::platform::package_id {
namespace {

TEST(PackageId, UpdateRequestsOfEachForm) {
  struct Case {
    std::string id;
    std::string version;
    bool valid;
  };
  const Case cases[] = {
      // The archive's packages.
      {"apt:bash", "5.2.15-2+b7", true},
      {"apt:libc6:amd64", "2.36-9+deb12u15", true},
      {"apt:tzdata", "2025a-0+deb12u1", true},
      {"apt:openssh-server", "1:9.2p1-2+deb12u7", true},
      {"apt:hello", "2.10~rc1-1~bpo12+1", true},
      {"apt:", "1.0", false},
      {"apt:-o", "1.0", false},
      {"apt:Bash", "1.0", false},
      {"apt:bash", "1.0 other", false},
      {"apt:bash", "-1.0", false},
      {"apt:bash", "a:1.0", false},
      {"apt:bash", "1.0-", false},
      {"apt:a:b:c", "1.0", false},
      // The application bundles.
      {"flatpak:org.gnome.Calculator", "46.1", true},
      {"flatpak:com.example.My_App-2", "1.2~beta", true},
      {"flatpak:org.gnome", "46.1", false},
      {"flatpak:org.2gnome.Calc", "46.1", false},
      {"flatpak:org..Calc", "46.1", false},
      {"flatpak:org.gnome.Calculator", "46 1", false},
      {"flatpak:org.gnome.Calculator", "--help", false},
      // The emulated catalogue.
      {"Notepad++.Notepad++", "8.6.4", true},
      {"VideoLAN.VLC", "3", true},
      {"NoDot", "1.0", false},
      {"A.B/../c", "1.0", false},
      {std::string(129, 'a') + ".", "1.0", false},
      {"VideoLAN.VLC", "1 2", false},
      {"VideoLAN.VLC", std::string(65, '1'), false},
      {"VideoLAN.VLC", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_update(c.id, c.version), c.valid) << c.id << " " << c.version;
}

TEST(PackageId, ArchiveNamesAreMadeAndReadBack) {
  EXPECT_EQ(archive_id("libc6:amd64"), "apt:libc6:amd64");
  EXPECT_EQ(archive_name(archive_id("libc6:amd64")), "libc6:amd64");
  EXPECT_EQ(bundle_id("org.gnome.Calculator"), "flatpak:org.gnome.Calculator");
  EXPECT_EQ(archive_name("flatpak:org.gnome.Calculator"), std::nullopt);
  EXPECT_EQ(archive_name("apt:-o"), std::nullopt);
  EXPECT_EQ(archive_name("VideoLAN.VLC"), std::nullopt);
}

}  // namespace
}  // namespace app_lib::platform::package_id
