// The control file of a package read from its bytes, and the installer check
// that refuses a signed package whose control file names another package,
// another architecture or another version. The packages are made here with
// the package tool from a tiny tree, and signed with a key of the test's own.
#include "engine/updates/deb_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/updates/fixtures.h"
#include "engine/updates/installer_check.h"
#include "support/temp_folder.h"

namespace app_lib::updates {
namespace deb_control_test {

namespace fx = update_fixtures;

// A package built by dpkg-deb from a tree with this control file.
std::vector<std::uint8_t> make_deb(const test_support::TempFolder& temp, const std::string& name,
                                   const std::string& control, const std::string& compression = "gzip") {
  const auto tree = temp / name;
  temp.write(name + "/DEBIAN/control", control);
  temp.write(name + "/usr/share/doc/" + name + "/note", "a tiny package\n");
  const auto deb = temp / (name + ".deb");
  const auto command = fmt::format("dpkg-deb --root-owner-group -Z{} --build '{}' '{}' > /dev/null 2>&1",
                                   compression, tree.string(), deb.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(deb, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string control(std::string_view package, std::string_view version, std::string_view architecture) {
  return fmt::format(
      "Package: {}\nVersion: {}\nArchitecture: {}\nMaintainer: Tests <t@example.invalid>\n"
      "Description: a package of the installer check\n continued text\n",
      package, version, architecture);
}

TEST(DebControl, ReadFromPackagesAsTheyAreBuilt) {
  test_support::TempFolder temp;
  const DebControl expected{"corvantis", "1.2.4", "amd64"};
  EXPECT_EQ(read_deb_control(make_deb(temp, "gz", control("corvantis", "1.2.4", "amd64"))), expected);
  EXPECT_EQ(read_deb_control(make_deb(temp, "plain", control("corvantis", "1.2.4", "amd64"), "none")),
            expected);
  EXPECT_EQ(read_deb_control(fx::package()), expected);
  // A form this program's packages never take is refused with a sentence.
  const auto xz = read_deb_control(make_deb(temp, "xz", control("corvantis", "1.2.4", "amd64"), "xz"));
  ASSERT_FALSE(xz);
  EXPECT_EQ(xz.error(), "its control archive is packed as control.tar.xz, which Corvantis does not read");
}

TEST(DebControl, DamagedPackagesAreRefusedWithoutReadingPastThem) {
  test_support::TempFolder temp;
  const auto good = make_deb(temp, "gz", control("corvantis", "1.2.4", "amd64"));
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  auto cut = good;
  cut.resize(200);
  auto huge = fx::package();
  // The control member's size field (its header follows "debian-binary"'s
  // 60-byte header and 4 bytes) made larger than the package.
  const std::string big = "9999999999";
  std::copy(big.begin(), big.end(), huge.begin() + 8 + 60 + 4 + 48);
  auto no_magic = good;
  no_magic[0] = 'X';
  const std::vector<Case> cases = {
      {"not an archive", no_magic, "it is not an ar archive"},
      {"cut short", cut, "a member runs past the end"},
      {"a size past the end", huge, "a member runs past the end"},
      {"empty", {}, "it is not an ar archive"},
  };
  for (const auto& c : cases) {
    const auto read = read_deb_control(c.bytes);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  EXPECT_EQ(control_fields("Package: a\nVersion: 1\n\nPackage: b\nArchitecture: all\n"),
            (DebControl{"a", "1", ""}));
}

TEST(InstallerCheck, ASignedPackageInstallsOnlyWhatItsControlFileSays) {
  test_support::TempFolder temp;
  const fx::TestSigner signer;
  struct Case {
    std::string control;
    std::optional<std::string> refusal;  // none: the check passes
  };
  const std::vector<Case> cases = {
      {control("corvantis", "0.4.21", "amd64"), std::nullopt},
      {control("bash", "0.4.21", "amd64"), "the package is bash, not corvantis"},
      {control("corvantis", "0.4.21", "arm64"), "the package is for arm64, not this computer's amd64"},
      {control("corvantis", "0.4.21", "all"), "the package is for all, not this computer's amd64"},
      {control("corvantis", "0.4.22", "amd64"),
       "the package holds version 0.4.22, not the 0.4.21 that was signed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto bytes = make_deb(temp, fmt::format("p{}", n++), c.control);
    // Signed as Corvantis's package of that version, whatever it holds.
    const auto signature = signer.sign(bytes, "file:corvantis_0.4.21_amd64.deb\tversion:0.4.21");
    const update_pipe::Request request{"0.4.21", signature, bytes.size(), false};
    const auto checked = check_installer(signer.public_key(), "Corvantis", "0.4.20", request, bytes);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << *c.refusal;
      EXPECT_EQ(checked.error(), *c.refusal);
    }
  }
}

}  // namespace deb_control_test
}  // namespace app_lib::updates
