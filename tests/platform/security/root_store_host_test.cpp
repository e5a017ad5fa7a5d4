/*
 * Checks how a computer's root certificates are divided into those its package ships, kept as
 * thumbprints, and those added to it, each with the place it came from. host_roots() takes the
 * folder to treat as the file system's root, so the first test gives it a small made-up tree with
 * exact expectations. The second gives it "/" and can check only what holds on differing
 * computers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/security/root_store.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace app_lib::platform::root_store {
namespace {

using test_support::TempFolder;
using test_support::TestCa;

// A Debian tree: one root under /usr/local/share/ca-certificates, the
// package's own root listed by dpkg and in the conf, a root the conf adds that
// the package does not ship, and one the conf switches off.
TEST(HostRoots, AddedRootsAreThoseThePackageDoesNotShip) {
  TempFolder root;
  const auto local = TestCa::make("Local Root");
  const auto shipped = TestCa::make("Shipped Root");
  const auto added = TestCa::make("Conf Root");
  const auto off = TestCa::make("Off Root");
  root.write("usr/local/share/ca-certificates/local.crt", local.certificate().cert_pem());
  root.write("usr/local/share/ca-certificates/notes.txt", "not a certificate");
  root.write("usr/share/ca-certificates/mozilla/Shipped.crt", shipped.certificate().cert_pem());
  root.write("usr/share/ca-certificates/extra/conf.crt", added.certificate().cert_pem());
  root.write("usr/share/ca-certificates/extra/off.crt", off.certificate().cert_pem());
  root.write("var/lib/dpkg/info/ca-certificates.list",
             "/usr/share/ca-certificates\n/usr/share/ca-certificates/mozilla/Shipped.crt\n");
  // The leading "!" switches an entry off, so off.crt must not be found although its file exists.
  root.write("etc/ca-certificates.conf", "# comment\nmozilla/Shipped.crt\nextra/conf.crt\n!extra/off.crt\n");
  const HostRoots found = host_roots(root.path());
  // Local files come before conf entries. notes.txt is left out, and Shipped.crt, though in the
  // conf, is not counted as added because dpkg lists it.
  ASSERT_EQ(found.added.size(), 2u);
  EXPECT_EQ(found.added[0].place, AddedRoot::Place::LocalFile);
  EXPECT_EQ(found.added[0].file, root / "usr/local/share/ca-certificates/local.crt");
  EXPECT_EQ(found.added[1].place, AddedRoot::Place::ConfEntry);
  EXPECT_EQ(found.added[1].entry, "extra/conf.crt");
  ASSERT_EQ(found.shipped.size(), 1u);
  const std::string shipped_pem = shipped.certificate().cert_pem();
  EXPECT_EQ(*found.shipped.begin(),
            *thumbprint_of(std::vector<std::uint8_t>(shipped_pem.begin(), shipped_pem.end())));
  // Removes the whole line; when no line matches, the answer is nullopt and not an unchanged text.
  EXPECT_EQ(without_conf_entry("a.crt\nextra/conf.crt\nb.crt\n", "extra/conf.crt"), "a.crt\nb.crt\n");
  EXPECT_EQ(without_conf_entry("a.crt\n", "b.crt"), std::nullopt);
}

// This computer's own store: the added files are the *.crt files that
// /usr/local/share/ca-certificates holds, as `ls` would list them.
TEST(HostRoots, ThisComputersOwnStore) {
  const HostRoots found = host_roots("/");
  std::size_t files = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/local/share/ca-certificates", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".crt") ++files;
  const auto local = std::count_if(found.added.begin(), found.added.end(),
                                   [](const AddedRoot& r) { return r.place == AddedRoot::Place::LocalFile; });
  // An upper bound only, since a .crt file need not yield a root. If the folder is missing, the
  // count stays 0 and no local root may be reported.
  EXPECT_LE(static_cast<std::size_t>(local), files);
  // Shipped roots are expected only where dpkg's list exists.
  if (std::filesystem::exists("/var/lib/dpkg/info/ca-certificates.list")) {
    EXPECT_FALSE(found.shipped.empty());
  }
  const SystemStore store = system_store();
  EXPECT_TRUE(store.file || store.folder);
}

}  // namespace
}  // namespace app_lib::platform::root_store
