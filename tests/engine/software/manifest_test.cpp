/*
 * Checks the manifest reader, first on whole texts and then on its helpers. parse gives either a
 * Manifest or an error message, while clean_scalar, split_key and quote_closed are called directly
 * on single values and lines. Two more tests look up package ids in the reviewed list and read
 * version numbers. The tests keep no state between them and share just the constant manifest text,
 * so a change to that text affects the first test alone.
 */
#include "engine/software/manifest.h"

#include <gtest/gtest.h>

namespace app_lib::engine::software::manifest {
namespace manifest_test {

// A manifest as the package manager writes one for a download.
constexpr std::string_view kRecordedManifest = R"(# Created by the package manager
PackageIdentifier: VideoLAN.VLC
PackageVersion: 3.0.21
InstallerLocale: en-US
Installers:
- Architecture: x64
  InstallerType: NullSoft
  Scope: Machine
  InstallerUrl: https://example.invalid/vlc-3.0.21-win64.exe
  InstallerSha256: 2A5D8B2A8C5F3E4C1A5E1D1C9E6B6C3F7A1E2D3C4B5A69788796A5B4C3D2E1F0
  InstallerSwitches:
    Silent: "/S /norestart"
    Custom: '/LOG=''x'''
    Upgrade: /update # the publisher's own switch
  InstallerSuccessCodes:
  - 3010
  - -1
  - 0xBC2
  ExpectedReturnCodes:
  - InstallerReturnCode: 1602
    ReturnResponse: cancelledByUser
  - InstallerReturnCode: 1603
  - InstallerReturnCode: -2147024891
    ReturnResponse: blockedByPolicy
  ElevationRequirement: elevatesSelf
  UpgradeBehavior: install
  Dependencies:
    PackageDependencies:
    - PackageIdentifier: Microsoft.VCRedist.2015+.x64
  InstallModes:
  - interactive
  -  silent
ManifestType: singleton
ManifestVersion: 1.6.0
...
)";

TEST(SoftwareManifest, RecordedManifestReadsItsFields) {
  auto m = parse(kRecordedManifest);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->package_identifier, "VideoLAN.VLC");
  EXPECT_EQ(m->package_version, "3.0.21");
  // Type and scope are stored in lower case, here from NullSoft and Machine, while the elevation
  // value and the hash keep their letters.
  EXPECT_EQ(m->installer_type, "nullsoft");
  EXPECT_EQ(m->scope, "machine");
  EXPECT_EQ(m->elevation_requirement, "elevatesSelf");
  EXPECT_EQ(m->upgrade_behavior, "install");
  EXPECT_EQ(m->installer_sha256, "2A5D8B2A8C5F3E4C1A5E1D1C9E6B6C3F7A1E2D3C4B5A69788796A5B4C3D2E1F0");
  EXPECT_EQ(m->silent, "/S /norestart");
  // Inside single quotes a doubled quote stands for one, so '/LOG=''x''' gives /LOG='x'.
  EXPECT_EQ(m->custom, "/LOG='x'");
  // The text after the # is cut off, and the apostrophe in it must not be taken for an opening
  // quote.
  EXPECT_EQ(m->upgrade, "/update");
  // 0xBC2 is 3010 in decimal, so reading it would list 3010 twice. Codes not written in decimal
  // are skipped, and the rest of the list is still read.
  EXPECT_EQ(m->success_codes, (std::vector<std::int64_t>{3010, -1}));
  // Three codes are written, but 1603 has no response beside it and is dropped.
  ASSERT_EQ(m->expected_return_codes.size(), 2u);
  EXPECT_EQ(m->expected_return_codes[0], (ReturnCode{1602, "cancelledByUser"}));
  EXPECT_EQ(m->expected_return_codes[1], (ReturnCode{-2147024891, "blockedByPolicy"}));
  EXPECT_TRUE(m->has_dependencies);
  EXPECT_EQ(m->install_modes, (std::vector<std::string>{"interactive", "silent"}));
}

TEST(SoftwareManifest, ListAtTheKeysIndentReadsLikeAnIndentedOne) {
  // YAML lets a list start at the indent of its key. Were the dash at column 0 taken for the end
  // of Installers, the flat form would seem to have no installer.
  const std::string flat = "PackageIdentifier: A.B\nInstallers:\n- InstallerType: exe\n  Scope: user\n";
  const std::string deep =
      "PackageIdentifier: A.B\nInstallers:\n    - InstallerType: exe\n      Scope: user\n";
  auto a = parse(flat);
  auto b = parse(deep);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->installer_type, "exe");
  EXPECT_EQ(a->scope, "user");
}

TEST(SoftwareManifest, InstallerCountMustBeOne) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Two installers are an error, so parse does not pick one of them. An empty list, a missing key
  // and a text that is itself a list all count as no installer.
  const std::vector<Case> cases = {
      {"Installers:\n- InstallerType: exe\n- InstallerType: msi\n",
       "the manifest has 2 installers, not the one winget chose"},
      {"Installers:\nPackageVersion: 1\n", "the manifest has no installer"},
      {"Installers: []\n", "the manifest has no installer"},
      {"PackageIdentifier: A.B\n", "the manifest has no installer"},
      {"- a\n- b\n", "the manifest has no installer"},
  };
  for (const auto& c : cases) {
    auto m = parse(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(SoftwareManifest, ScalarsAreCleanedAsWritten) {
  struct Case {
    std::string_view raw;
    std::string_view clean;
  };
  // The quotes go when they enclose the whole raw text. In the fourth row a note follows them, so
  // the note is cut and the quotes stay. An unknown escape such as \q keeps its backslash, and so
  // does a backslash right before the last quote.
  const Case cases[] = {
      {R"("/S /norestart")", "/S /norestart"},
      {R"('/LOG=''x''')", "/LOG='x'"},
      {"/update # note", "/update"},
      {R"("/S" # note)", R"("/S")"},
      {R"("a\"b\\c\/d\ne\tf\qg")", "a\"b\\c/d\ne\tf\\qg"},
      {R"("end\")", "end\\"},
      {"  plain  ", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_scalar(c.raw), c.clean) << c.raw;
}

TEST(SoftwareManifest, QuotedAndBlockValuesSpanLines) {
  const std::string text =
      "Installers:\n"
      "- InstallerSwitches:\n"
      "    Silent: \"/S\n"
      "      /quiet\"\n"
      "    Custom: |\n"
      "      first\n"
      "      second\n"
      "    Upgrade: >\n"
      "    Log: next\n"
      "  InstallerType:\tEXE\n";
  auto m = parse(text);
  ASSERT_TRUE(m) << m.error();
  // The line break inside the quotes and the indent after it become one space.
  EXPECT_EQ(m->silent, "/S /quiet");
  // Block lines lose their shared indent and are joined by a line break, with none after the last.
  EXPECT_EQ(m->custom, "first\nsecond");
  EXPECT_EQ(m->upgrade, std::nullopt);  // a block text that is not more indented is empty
  EXPECT_EQ(m->log, "next");
  // ":\t" is no key separator and the line holds no ": ".
  EXPECT_EQ(m->installer_type, std::nullopt);
}

TEST(SoftwareManifest, KeyLines) {
  // Spaces after the value are dropped. A bare "Key:" still counts as a key, with an empty value,
  // which is how a nested block begins.
  EXPECT_EQ(split_key("Key: value  "), (std::pair<std::string, std::string>{"Key", "value"}));
  EXPECT_EQ(split_key("Key:"), (std::pair<std::string, std::string>{"Key", ""}));
  EXPECT_FALSE(split_key("\"Key\": v"));
  EXPECT_FALSE(split_key("Key value"));
  EXPECT_FALSE(split_key("Ke y: v"));
  // These three bytes are the UTF-8 byte order mark. split_key does not strip it, so such a line
  // is no key line.
  EXPECT_FALSE(split_key("\xEF\xBB\xBFKey: v"));
  // An escaped quote does not close the value: \" within double quotes, '' within single ones. In
  // 'it''s the pair is text, so the value is still open.
  EXPECT_TRUE(quote_closed("\"a\\\"b\""));
  EXPECT_FALSE(quote_closed("\"a\\\""));
  EXPECT_FALSE(quote_closed("'it''s"));
  EXPECT_TRUE(quote_closed("'it''s'"));
}

TEST(SoftwareManifest, LaterKeyWinsAndTabIndentIsText) {
  auto m =
      parse("PackageVersion: 1\nPackageVersion: 2\n\tPackageIdentifier: X\nInstallers:\n- Scope: user\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->package_version, "2");
  EXPECT_EQ(m->package_identifier, std::nullopt);
}

TEST(SoftwareManifest, ReviewedPackages) {
  EXPECT_EQ(reviewed_package("google.chrome")->id, "Google.Chrome");
  // A row whose id ends in a dot matches ids that go on after it, and the row's own id comes back,
  // not the one asked for. The bare prefix does not match, as the check with nothing after the dot
  // shows.
  EXPECT_EQ(reviewed_package("Python.Python.3.12")->id, "Python.Python.3.");
  EXPECT_FALSE(reviewed_package("Python.Python.3.12")->crosses_majors);
  EXPECT_EQ(reviewed_package("OpenJS.NodeJS.LTS")->id, "OpenJS.NodeJS.");
  EXPECT_EQ(reviewed_package(" Mozilla.Firefox ")->signers.front(), "Mozilla Corporation");
  EXPECT_FALSE(reviewed_package("Python.Python.3."));
  // A row with no dot at its end must match the whole id, so a longer id does not pass on the
  // strength of its beginning.
  EXPECT_FALSE(reviewed_package("Google.Chrome.Beta"));
  EXPECT_FALSE(reviewed_package(""));
  for (const auto& row : reviewed_packages()) EXPECT_EQ(row.signers.size(), 1u) << row.id;
}

TEST(SoftwareManifest, ReleaseVersionNumbers) {
  using V = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  // The first three parts count, and a suffix or a fourth part is ignored. Leading zeros do not
  // matter: 01.002.3 gives 1, 2, 3.
  for (const auto* text : {"1.2.3-beta.4", "1.2.3+7", "1.2.3.4", "01.002.3"})
    EXPECT_EQ(parse_version_numbers(text), (V{1, 2, 3})) << text;
  // The long last part does not fit in 64 bits, so the whole text is refused rather than wrapped
  // to a smaller number. Spaces in front are not trimmed either.
  for (const auto* text : {"1.2", "1.2.x", "1..3", " 1.2.3", "1.2.99999999999999999999"})
    EXPECT_EQ(parse_version_numbers(text), std::nullopt) << text;
}

}  // namespace manifest_test
}  // namespace app_lib::engine::software::manifest
