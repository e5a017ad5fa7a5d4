/*
 * Checks how a manifest becomes an installer command line, how exit codes become a success or a
 * failure, and how a reason becomes an outcome with its message and retry flag. The command tests
 * build a Manifest in memory, pass it to installer_switches with the installer, log and msiexec
 * paths, and compare the program and arguments or the error text. The exit code test runs a table
 * of codes against one manifest. The tests share no state and touch no files of their own: the
 * paths are just text to compare.
 */
#include "engine/software/installer_command.h"

#include <gtest/gtest.h>

#include "base/records/software.h"
#include "engine/software/outcome.h"

namespace app_lib::software {
namespace installer_command_test {

using engine::software::Reason;
using engine::software::manifest::Manifest;

Manifest of_type(std::string type) {
  Manifest m;
  m.installer_type = std::move(type);
  return m;
}

TEST(SoftwareInstallerCommand, DefaultsByInstallerType) {
  // The space in the name is deliberate: it shows where quoting happens. The argument list must
  // hold the path as it is, while display() must put quotes round it.
  const std::filesystem::path installer = "/dl/setup file.exe";
  const std::filesystem::path log = "/dl/installer.log";
  const std::filesystem::path msiexec = "/tools/msiexec";

  auto msi = installer_switches(of_type("msi"), installer, log, msiexec);
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->program, msiexec);
  EXPECT_EQ(msi->args, (std::vector<std::string>{"/i", "/dl/setup file.exe", "/quiet", "/norestart", "/log",
                                                 "/dl/installer.log", "MSIRESTARTMANAGERCONTROL=Disable"}));
  EXPECT_EQ(msi->display(),
            "/tools/msiexec /i \"/dl/setup file.exe\" /quiet /norestart /log /dl/installer.log "
            "MSIRESTARTMANAGERCONTROL=Disable");

  // For this type the installer itself is the program, and the log path is joined to its switch as
  // one argument. The msi form above passes the switch and the path as two.
  auto inno = installer_switches(of_type("inno"), installer, log, msiexec);
  ASSERT_TRUE(inno);
  EXPECT_EQ(inno->program, installer);
  EXPECT_EQ(inno->args, (std::vector<std::string>{"/SP-", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                  "/LOG=/dl/installer.log", "/NOCLOSEAPPLICATIONS"}));

  auto nsis = installer_switches(of_type("nullsoft"), installer, log, msiexec);
  ASSERT_TRUE(nsis);
  EXPECT_EQ(nsis->args, (std::vector<std::string>{"/S"}));

  // A plain exe has no default silent switch, so without more from the manifest the result is an
  // error rather than a command that could show windows.
  auto exe = installer_switches(of_type("exe"), installer, log, msiexec);
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error(), "no silent switch");

  // Listing the silent mode is enough to accept an exe. The argument list is then empty, which is
  // a success and not a missing value.
  Manifest modes = of_type("exe");
  modes.install_modes = {"Silent"};
  auto silent_mode = installer_switches(modes, installer, log, msiexec);
  ASSERT_TRUE(silent_mode);
  EXPECT_TRUE(silent_mode->args.empty());
}

TEST(SoftwareInstallerCommand, ManifestSwitchesComeInOrderAndInnoKeepsItsOwnNoClose) {
  // The manifest's silent text replaces all the inno defaults, so /SP- and the others are gone.
  // The order is silent, log, custom, upgrade. /NOCLOSEAPPLICATIONS is not added at the end
  // because the silent text already has it in lower case.
  Manifest m = of_type("inno");
  m.silent = "/verysilent /nocloseapplications";
  m.log = "/LOG=C:\\elsewhere.log";  // never taken
  m.custom = "/MERGETASKS=desktopicon";
  m.upgrade = "--update";
  auto c = installer_switches(m, "/dl/i.exe", "/dl/installer.log", "/tools/msiexec");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->args,
            (std::vector<std::string>{"/verysilent", "/nocloseapplications", "/LOG=/dl/installer.log",
                                      "/MERGETASKS=desktopicon", "--update"}));
}

TEST(SoftwareInstallerCommand, HostileSwitchesAreRefused) {
  // Not all of these hold shell characters: a property that names a folder, an address, a second
  // log file and a lone dash must be refused as well.
  const std::vector<std::string> hostile = {
      "/S & calc.exe",
      "/S;rm -rf /",
      "/S | nc host 1",
      "TRANSFORMS=C:\\evil.mst",
      "INSTALLDIR=/etc",
      "/D=..\\..\\x",
      "\"/S\"",
      "/S 'x'",
      "URL=https://x.invalid",
      "/LOG=C:\\x.log",
      "PROPERTY=$(id)",
      "/S `id`",
      "/x>out",
      "/etc/passwd",
      "other.package.msi",
      "-",
  };
  for (const auto& text : hostile) {
    EXPECT_FALSE(switch_is_safe(text)) << text;
    // This type has a default silent switch, so a failure here can come only from the custom text.
    Manifest m = of_type("nullsoft");
    m.custom = text;
    auto c = installer_switches(m, "/dl/i.exe", "/dl/installer.log", "/tools/msiexec");
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().find("is not one Corvantis runs"), std::string::npos) << text;
  }
  // One text may hold several switches parted by spaces, and NAME=value pairs pass when the value
  // is a plain word.
  for (const auto* text : {"/S", "/quiet /norestart", "--silent -q", "ALLUSERS=1 REBOOT=ReallySuppress",
                           "/MERGETASKS=!runcode", "/TYPE=full"})
    EXPECT_TRUE(switch_is_safe(text)) << text;
}

TEST(SoftwareInstallerCommand, ExitCodes) {
  Manifest m = of_type("msi");
  // The -1 here is matched by exit code 4294967295 below: that is 2^32 - 1, the same 32 bits read
  // without a sign.
  m.expected_return_codes = {
      {1602, "cancelledByUser"}, {-1, "fileInUse"},      {5, "custom"},       {7, "rebootRequiredForInstall"},
      {8, "alreadyInstalled"},   {9, "blockedByPolicy"}, {10, "somethingNew"}};
  m.success_codes = {42};
  // Each row fills either success or failure, and the loop picks its checks by whether success is
  // set.
  struct Case {
    std::int64_t code;
    std::optional<ExitSuccess> success;
    std::optional<ExitFailure> failure;
  };
  // Code 42 succeeds because success_codes lists it. A response name that has no reason of its
  // own, such as somethingNew, falls back to InstallerFailed with the name added to the message,
  // while "custom" adds nothing.
  const std::vector<Case> cases = {
      {0, ExitSuccess{}, {}},
      {42, ExitSuccess{}, {}},
      {3010, ExitSuccess{true, false}, {}},
      {1641, ExitSuccess{true, false}, {}},
      {8, ExitSuccess{false, true}, {}},
      {1602, {}, ExitFailure{Reason::InstallerFailed, "exit code 1602: cancelled"}},
      {4294967295, {}, ExitFailure{Reason::AppInUse, "exit code 4294967295"}},
      {5, {}, ExitFailure{Reason::InstallerFailed, "exit code 5"}},
      {7, {}, ExitFailure{Reason::RestartFirst, "exit code 7"}},
      {9, {}, ExitFailure{Reason::InstallerKind, "exit code 9: blockedByPolicy"}},
      {10, {}, ExitFailure{Reason::InstallerFailed, "exit code 10: somethingNew"}},
  };
  for (const auto& c : cases) {
    auto r = exit_code_result(c.code, m);
    if (c.success) {
      ASSERT_TRUE(r) << c.code;
      EXPECT_EQ(*r, *c.success) << c.code;
    } else {
      ASSERT_FALSE(r) << c.code;
      EXPECT_EQ(r.error(), *c.failure) << c.code;
    }
  }
  // The manifest above does not list 3010 either, so its success there rests on the msi type.
  EXPECT_FALSE(exit_code_result(3010, of_type("exe")));
}

TEST(SoftwareOutcome, FailedOutcomesFollowTheirReason) {
  using engine::software::Failed;
  const auto busy = outcome_from_reason(Reason::Busy);
  EXPECT_TRUE(std::get<Failed>(busy.value).retry);
  // Compared as text, so the order of the keys counts too. With no detail given the key is left
  // out, not written as null.
  EXPECT_EQ(
      codec::to_text(busy),
      R"({"kind":"failed","reason":"busy","message":"Another app is being updated. Try again in a minute.","retry":true})");
  const auto not_reviewed = outcome_from_reason(Reason::NotReviewed, "x");
  EXPECT_FALSE(std::get<Failed>(not_reviewed.value).retry);
  EXPECT_EQ(
      codec::to_text(not_reviewed),
      R"({"kind":"failed","reason":"not_reviewed","message":"Corvantis can't update this app yet. Update it from the app itself or from its publisher's website.","detail":"x","retry":false})");
  int retrying = 0;
  // The cast covers the values 0 to 22. A reason added after them goes unchecked until the bound
  // is raised, and one that changes its retry answer changes the total.
  for (int i = 0; i < 23; ++i) retrying += reason_retries(static_cast<Reason>(i)) ? 1 : 0;
  EXPECT_EQ(retrying, 10);
  // The way back goes by the wording of the message, so a changed message needs the same change
  // here. The last text matches although it ends in a detail of its own.
  EXPECT_EQ(reason_of_refusal("Another app is being updated. Try again in a minute."), Reason::Busy);
  EXPECT_EQ(reason_of_refusal("That isn't an app this computer lists."), Reason::BadRequest);
  EXPECT_EQ(reason_of_refusal("The protection service did not answer: x"), Reason::NoService);
}

TEST(SoftwareOutcome, DebuggingFormOfTexts) {
  EXPECT_EQ(some_or_none(std::nullopt), "None");
  EXPECT_EQ(some_or_none(std::string("a\"b")), "Some(\"a\\\"b\")");
}

}  // namespace installer_command_test
}  // namespace app_lib::software
