/*
 * Runs the installer check over a table of requests, each made to fail at one step or to pass, and
 * compares the exact refusal text. A row picks a version, a signature file, the installed version,
 * a change to the package bytes and a key; bytes_for makes the bytes, and the request is built
 * around them. Since the first failing step gives the text, rows that break more than one thing
 * also pin the order of the steps.
 */
#include "engine/updates/installer_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/updates/fixtures.h"

namespace app_lib::updates {
namespace installer_check_test {

namespace fx = update_fixtures;

// One text covers a wrong key, the legacy kind, a rewritten comment and changed bytes, so the
// refusal does not tell which of them it was.
const std::string kNotVerified(kDoesNotVerify);

// One request for the check: the version asked for, the signature file it
// comes with, and the bytes sent (the fixture package unless changed).
struct Row {
  std::string name;
  std::string version;
  std::string signature_file;
  // Rows are filled by position, so the fields with defaults come last and a row can stop early.
  // Moving a field would shift the values in the table.
  std::string installed = "1.2.3";
  std::optional<std::string> failure;  // none: the check passes
  enum class Bytes { Package, OneShort, WindowsProgram, ChangedByte } bytes = Bytes::Package;
  std::string key = fx::test_key();
};

std::vector<std::uint8_t> bytes_for(Row::Bytes kind) {
  // Read anew from the fixture on each call, so a change made for one row cannot reach another.
  auto bytes = fx::package();
  switch (kind) {
    case Row::Bytes::Package:
      break;
    case Row::Bytes::OneShort:
      bytes.pop_back();
      break;
    case Row::Bytes::WindowsProgram:
      // The length stays the same, so the size step passes and the look at the first bytes must
      // refuse it. The signature no longer fits either, but that text must not appear.
      bytes[0] = 'M';
      bytes[1] = 'Z';
      break;
    case Row::Bytes::ChangedByte:
      // One bit flipped in the last byte leaves the size and the beginning intact, so it is left
      // to the signature to notice.
      bytes.back() ^= 0x01;
      break;
  }
  return bytes;
}

TEST(InstallerCheck, StepsInOrderWithTheirTexts) {
  const std::string good = "good.minisig";
  // The rows follow the steps: form of the version, newer than the installed one, size, package
  // format, key, signature, then the signed file name and version. A signed comment without a
  // version passes, whereas one without a file name is refused.
  const std::vector<Row> rows = {
      {"a signed newer package", "1.2.4", good},
      {"no version field", "1.2.4", "no-version.minisig"},
      {"two parts", "1.2", good, "1.2.3", "\"1.2\" is not a release version"},
      {"a pre-release", "1.2.3-beta", good, "1.2.3", "\"1.2.3-beta\" is not a release version"},
      // Leading zeros pass the first two steps (01 reads as 1); the name does not match.
      {"leading zero", "01.2.4", good, "1.2.3",
       "the signature is for corvantis_1.2.4_amd64.deb, not corvantis_01.2.4_amd64.deb"},
      {"the installed version", "1.2.4", good, "1.2.4", "1.2.4 is not newer than the installed 1.2.4"},
      {"an older version", "1.2.4", good, "1.3.0", "1.2.4 is not newer than the installed 1.3.0"},
      {"installed unreadable", "1.2.4", good, "unknown", "1.2.4 is not newer than the installed unknown"},
      // The size is checked before any signature work: this signature would not even read.
      {"one byte short", "1.2.4", "make.sh", "1.2.3", "the installer is not the size the request gave",
       Row::Bytes::OneShort},
      {"not a package", "1.2.4", good, "1.2.3", std::string("that is not a Debian package"),
       Row::Bytes::WindowsProgram},
      {"broken key", "1.2.4", good, "1.2.3",
       "the update key built into this program is unreadable: it is not base64 text", Row::Bytes::Package,
       "not a key!"},
      {"broken signature", "1.2.4", "test-key.pub", "1.2.3",
       "the signature is unreadable: it is not a signature file"},
      {"another key", "1.2.4", "other-key.minisig", "1.2.3", kNotVerified},
      {"the legacy kind", "1.2.4", "legacy.minisig", "1.2.3", kNotVerified},
      {"a rewritten trusted comment", "1.2.4", "rewritten.minisig", "1.2.3", kNotVerified},
      {"a changed byte", "1.2.4", good, "1.2.3", kNotVerified, Row::Bytes::ChangedByte},
      {"no file field", "1.2.4", "no-file.minisig", "1.2.3",
       "the signature does not name a file, so it cannot be corvantis_1.2.4_amd64.deb"},
      {"another file", "1.2.4", "other-file.minisig", "1.2.3",
       "the signature is for corvantis_1.2.5_amd64.deb, not corvantis_1.2.4_amd64.deb"},
      {"another version", "1.2.4", "other-version.minisig", "1.2.3",
       "the signature is for version 1.2.5, not 1.2.4"},
  };
  for (const Row& row : rows) {
    const auto bytes = bytes_for(row.bytes);
    // The size is that of the unchanged package, whatever bytes the row sends. That is what makes
    // OneShort a mismatch.
    const update_pipe::Request request{row.version, fx::signature(row.signature_file), fx::package().size(), false};
    const auto result = check_installer(row.key, "Corvantis", row.installed, request, bytes);
    if (row.failure) {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error(), *row.failure) << row.name;
    } else {
      EXPECT_TRUE(result.has_value()) << row.name << ": " << (result ? "" : result.error());
    }
  }
}

TEST(InstallerCheck, VerifyingGivesTheSignedComment) {
  const auto comment = verify_signature(fx::test_key(), fx::signature("good.minisig"), fx::package());
  ASSERT_TRUE(comment.has_value()) << comment.error();
  EXPECT_EQ(*comment, "file:corvantis_1.2.4_amd64.deb\tversion:1.2.4");
  // The comment is covered by a signature of its own, so editing it must fail although the package
  // bytes are the right ones.
  const auto rewritten = verify_signature(fx::test_key(), fx::signature("rewritten.minisig"), fx::package());
  ASSERT_FALSE(rewritten.has_value());
  EXPECT_EQ(rewritten.error(), kNotVerified);
}

}  // namespace installer_check_test
}  // namespace app_lib::updates
