// The system's release and the firmware's Secure Boot, read from fixture
// trees laid out as Debian lays them out, and from this computer's own files
// checked against what the shell and the firmware tree say.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system/os_version.h"
#include "platform/system/secure_boot.h"
#include "support/shell_output.h"
#include "support/temp_folder.h"

namespace app_lib::platform {
namespace security_facts_test {

using test_support::shell_output;

TEST(OsRelease, ValuesOfTheFirstReleaseFileQuotedOrNot) {
  test_support::TempFolder root;
  // With neither release file under the root, the result holds no value, not a Release with empty
  // fields.
  EXPECT_FALSE(os_version::read_release(root.path()));
  // Only the vendor's copy, as a system whose /etc link is missing has it.
  root.write("usr/lib/os-release", "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_CODENAME=forky\n");
  // The fields compare in the order id, ID_LIKE, version id, codename, display name. Keys the file
  // lacks stay empty, except that the display name falls back to NAME when there is no
  // PRETTY_NAME.
  EXPECT_EQ(os_version::read_release(root.path()),
            (os_version::Release{"debian", "", "", "forky", "Debian GNU/Linux"}));
  // The vendor's copy stays in place, so the next check also proves that the etc file wins. Its
  // lines mix a comment, single quotes, double quotes and bare values.
  root.write(
      "etc/os-release",
      "# a derivative\nPRETTY_NAME='Ubuntu 24.04 LTS'\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n"
      "VERSION_CODENAME=noble\nUBUNTU_CODENAME=noble\n");
  EXPECT_EQ(os_version::read_release(root.path()),
            (os_version::Release{"ubuntu", "debian", "24.04", "noble", "Ubuntu 24.04 LTS"}));
  // A file that names no ID is "linux", as the format says.
  EXPECT_EQ(os_version::parse_release("NAME=Thing\n").id, "linux");
}

TEST(OsRelease, ThisComputersFileAsTheShellReadsIt) {
  const auto release = os_version::read_release();
  // The printf runs only if sourcing succeeds, and it then prints at least the two bars. Empty
  // output therefore means the shell could not load the file.
  const auto shell = shell_output(
      ". /etc/os-release 2>/dev/null && printf '%s|%s|%s' \"$ID\" \"$VERSION_ID\" "
      "\"$VERSION_CODENAME\"");
  if (shell.empty()) {
    EXPECT_FALSE(release);
    return;
  }
  ASSERT_TRUE(release);
  EXPECT_EQ(release->id + "|" + release->version_id + "|" + release->codename, shell);
}

TEST(OsRelease, TheSupportTableRunsInOrderWithLongTermSupportLast) {
  const auto table = os_version::supported_releases();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_LT(std::chrono::sys_days(table[i].security_end), std::chrono::sys_days(table[i].lts_end))
        << table[i].codename;
    if (i > 0) {
      // Compared as numbers because text order would put "10" before "9". The strict comparison
      // also rejects a version listed twice.
      EXPECT_LT(std::stoi(std::string(table[i - 1].version_id)), std::stoi(std::string(table[i].version_id)));
    }
  }
}

// There is no leading slash, so the path can be written under a temporary root; the live test adds
// the slash itself.
constexpr std::string_view kVariable =
    "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

TEST(SecureBoot, TheFirmwaresVariableOrWhyThereIsNone) {
  using secure_boot::Firmware;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    Firmware firmware;
    std::uint32_t value;
  };
  // The explicit length keeps the zero bytes, which would otherwise end the string after one byte.
  // These four attribute bytes precede the variable's data.
  const std::string attributes("\x06\0\0\0", 4);
  const std::vector<Case> cases = {
      {"no device tree at all", {}, Firmware::Unreadable, 0},
      {"a BIOS start", {{"sys/firmware/acpi/tables/DSDT", "x"}}, Firmware::NoUefi, 0},
      {"variables not mounted", {{"sys/firmware/efi/runtime", "x"}}, Firmware::Unreadable, 0},
      {"firmware without the variable",
       {{"sys/firmware/efi/efivars/Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c", attributes + "x"}},
       Firmware::NoSecureBoot,
       0},
      {"on", {{std::string(kVariable), attributes + std::string("\x01", 1)}}, Firmware::On, 1},
      {"off", {{std::string(kVariable), attributes + std::string("\0", 1)}}, Firmware::Off, 0},
      {"neither", {{std::string(kVariable), attributes + std::string("\x02", 1)}}, Firmware::Other, 2},
      {"short variable", {{std::string(kVariable), std::string("\x06\0", 2)}}, Firmware::Unreadable, 0},
  };
  for (const auto& c : cases) {
    // A fresh root for each case keeps one case's files from deciding the next one's result.
    test_support::TempFolder root;
    for (const auto& [name, bytes] : c.files) root.write(name, bytes);
    const auto state = secure_boot::read(root.path() / "sys");
    EXPECT_EQ(state.firmware, c.firmware) << c.name;
    EXPECT_EQ(state.value, c.value) << c.name;
    // A reason is given exactly when the state is Unreadable; every other state must leave it
    // empty.
    EXPECT_EQ(state.why.empty(), c.firmware != Firmware::Unreadable) << c.name;
  }
}

TEST(SecureBoot, ThisComputersFirmwareAsItsTreeSaysIt) {
  const auto state = secure_boot::read();
  const bool uefi = !shell_output("test -d /sys/firmware/efi && echo yes").empty();
  if (!uefi) {
    EXPECT_EQ(state.firmware, secure_boot::Firmware::NoUefi);
    return;
  }
  // Skips the four attribute bytes and prints the one data byte as an unsigned decimal, so a byte
  // of 1 arrives as "1".
  const auto byte =
      shell_output(std::string("od -An -t u1 -j4 -N1 /") + std::string(kVariable) + " 2>/dev/null");
  // No byte can mean an absent or an unreadable variable, so the only claim made is that the state
  // is not On.
  if (byte.empty()) {
    EXPECT_NE(state.firmware, secure_boot::Firmware::On);
    return;
  }
  EXPECT_EQ(state.value, static_cast<std::uint32_t>(std::stoul(byte)));
}

}  // namespace security_facts_test
}  // namespace app_lib::platform
