/*
 * Tests how the program's command line is turned into a role, and what the roles and helpers
 * answer. choose_role is checked against a table of argument lists, while run_role is called in
 * the test's own process with malformed approvals, its exit code and printed text captured. Other
 * tests compare the version and help texts with the built-in key, and check account names and the
 * refusal to relaunch into an empty session.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/build_info.h"

#include "platform/process/session_processes.h"

namespace app_lib::entry {
namespace {

// The program name comes first and the argument after it decides alone: -h followed by
// --update-service gives Help, while --update-service followed by --help gives UpdateService. The
// match is by exact bytes, so another case, a trailing space or a leading stray byte falls back to
// Desktop. Only --protection-approve may carry an equals sign and a value.
TEST(RoleChoice, FirstArgumentOnlyExactlyAndAsText) {
  struct Case {
    std::vector<std::string> args;
    Role role;
  };
  const Case cases[] = {
      {{"corvantis"}, Role::Desktop},
      {{"corvantis", "--update-service"}, Role::UpdateService},
      {{"corvantis", "--update-runner", "x"}, Role::UpdateRunner},
      {{"corvantis", "--web-protection", "on"}, Role::WebProtection},
      {{"corvantis", "--network-cutoff", "release", "1234"}, Role::NetworkCutoff},
      {{"corvantis", "--uninstall-check", "--silent"}, Role::UninstallCheck},
      {{"corvantis", "--protection-approve=usb"}, Role::ProtectionApprove},
      {{"corvantis", "--protection-approve=web-protection", "--minimized"}, Role::ProtectionApprove},
      // The approval tool whatever follows it: it refuses a missing kind
      // itself, and never opens the window.
      {{"corvantis", "--protection-approve"}, Role::ProtectionApprove},
      {{"corvantis", "--protection-approve", std::string(64, 'a')}, Role::ProtectionApprove},
      {{"corvantis", "--protection-approve="}, Role::ProtectionApprove},
      {{"corvantis", "--protection-approveX"}, Role::Desktop},
      {{"corvantis", "--PROTECTION-APPROVE=usb"}, Role::Desktop},
      {{"corvantis", "--uninstall-password-window", "own"}, Role::UninstallWindow},
      {{"corvantis", "--minimized", "--update-service"}, Role::Desktop},
      {{"corvantis", "--UPDATE-SERVICE"}, Role::Desktop},
      {{"corvantis", "--update-service=1"}, Role::Desktop},
      {{"corvantis", "--update-service "}, Role::Desktop},
      {{"corvantis", "\xff--update-service"}, Role::Desktop},
      {{"corvantis", "--help"}, Role::Help},
      {{"corvantis", "-h", "--update-service"}, Role::Help},
      {{"corvantis", "--version"}, Role::Version},
      {{"corvantis", "--update-service", "--help"}, Role::UpdateService},
      {{"corvantis", "--HELP"}, Role::Desktop},
  };
  for (const auto& c : cases) {
    // The first row has no second argument, so the label must not index it.
    EXPECT_EQ(choose_role(c.args), c.role) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

// A program that carries the published test key says so in its version; the
// flag is the key itself, read here with the system's base64 tool.
TEST(RoleChoice, ATestKeyBuildIsToldApartInItsVersion) {
  // With -w0 the tool doesn't wrap its output or end it with a newline, so the text can be
  // compared with the key byte for byte.
  const std::string command =
      std::string("base64 -w0 ") + CORVANTIS_SOURCE_DIR + "/tests/fixtures/update/test-key.pub";
  std::string fixture_key;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char piece[256];
    while (const auto n = std::fread(piece, 1, sizeof piece, out)) fixture_key.append(piece, n);
    ::pclose(out);
  }
  // Stops here if the tool or the fixture gave nothing, before an empty text is compared with the
  // key. 152 base64 characters stand for 112 to 114 bytes, depending on the padding.
  ASSERT_EQ(fixture_key.size(), 152u);
  EXPECT_EQ(build::carries_test_key(), build::update_key() == fixture_key);
  const std::string shown = shown_version();
  if (build::carries_test_key()) {
    EXPECT_EQ(shown, std::string(build::version()) +
                         "+testkey (a test build: it trusts the published test key, so it must never be installed "
                         "on a computer in use)");
  } else {
    EXPECT_EQ(shown, build::version());
  }
  // The newline in the match makes sure nothing follows the version on its line.
  EXPECT_NE(usage_text("Corvantis").find("Corvantis " + shown + "\n"), std::string::npos);
}

// The help names every switch the program takes.
TEST(RoleChoice, HelpNamesEverySwitch) {
  const auto text = usage_text("Corvantis");
  // The space after --web-protection matters: without it, --web-protection-fallback alone would
  // satisfy the search.
  for (const char* name : {"--update-service", "--update-runner", "--web-protection ", "--web-protection-fallback",
                           "--network-cutoff", "--uninstall-check", "--protection-approve", "--version", "--help",
                           "--minimized"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

// The approval tool with a missing or bad kind or digest says why and ends
// with 2: it starts no window and asks no service.
TEST(RoleChoice, AnApprovalOutOfFormEndsWithTwo) {
  // A well-formed digest is 64 hex digits. The rows break one thing or more: no kind, an unknown
  // kind, 63 or 65 digits, or 64 characters ending in g, which is no hex digit.
  const std::string good(64, 'c');
  const std::vector<std::vector<std::string>> forms = {
      {"corvantis", "--protection-approve"},
      {"corvantis", "--protection-approve", good},
      {"corvantis", "--protection-approve", "g"},
      {"corvantis", "--protection-approve=firewall"},
      {"corvantis", "--protection-approve=firewall", std::string(63, 'c') + "g"},
      {"corvantis", "--protection-approve=firewall", std::string(63, 'c')},
      {"corvantis", "--protection-approve=firewall", std::string(65, 'c')},
      {"corvantis", "--protection-approve=nothing", good},
  };
  for (const auto& args : forms) {
    ::testing::internal::CaptureStdout();
    const int code = run_role(args);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 2) << args.back();
    // The only newline must be the last character, so the answer is a single line ending in a full
    // stop. Empty output fails the first half, and the size is then never reduced below zero.
    EXPECT_TRUE(said.ends_with(".\n") && said.find('\n') == said.size() - 1) << args.back() << ": " << said;
  }
}

// Every position counts, even the first, where the program name usually stands.
TEST(RoleChoice, MinimizedAnywhereButOnlyExactly) {
  EXPECT_TRUE(started_minimized(std::vector<std::string>{"--minimized"}));
  EXPECT_TRUE(started_minimized(std::vector<std::string>{"corvantis", "a", "--minimized"}));
  EXPECT_FALSE(started_minimized(std::vector<std::string>{"corvantis", "--MINIMIZED"}));
  EXPECT_FALSE(started_minimized(std::vector<std::string>{"corvantis", "--minimized=yes"}));
  EXPECT_FALSE(started_minimized(std::vector<std::string>{"corvantis"}));
}

TEST(EntryHelpers, AccountNamesAndRelaunchFailures) {
  EXPECT_EQ(account_name("S-1-5-18"), "NT AUTHORITY\\SYSTEM");
  const auto self = platform::processes::self();
  // Both must be there before the identifier is dereferenced below.
  ASSERT_TRUE(self && self->user_sid);
  const auto mine = account_name(*self->user_sid);
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_NE(mine->find('\\'), std::string::npos);
  // Malformed identifiers and ones without an account get the same error, which repeats the input
  // as given: a prefix with no number after it, a number with a letter behind it, and the empty
  // text.
  for (const char* sid : {"S-1-9", "S-1-22-1-", "S-1-22-1-12x", "S-1-5-21-0-0-0-1000", ""}) {
    const auto none = account_name(sid);
    ASSERT_FALSE(none) << sid;
    EXPECT_EQ(none.error(), std::string("no account has the identifier ") + sid);
  }
  // A session nobody is signed in to starts nothing.
  const auto relaunched = relaunch_in_session(4000000000u);
  ASSERT_FALSE(relaunched);
  // 4000000000 fits an unsigned 32-bit number but not a signed one, so a signed conversion on the
  // way would show up here as -294967296.
  EXPECT_EQ(relaunched.error(), "no one is signed in to session 4000000000");
}

}  // namespace
}  // namespace app_lib::entry
