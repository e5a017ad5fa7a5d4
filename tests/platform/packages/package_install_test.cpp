// Installing a package with an administrator's rights, through a stand-in
// policy agent that notes what it was asked to run and answers as told.
#include "platform/packages/package_install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_folder.h"

namespace app_lib::platform::package_install {
namespace {

class ElevatedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("CORVANTIS_ELEVATION_AGENT");
    if (saved) saved_ = saved;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("CORVANTIS_ELEVATION_AGENT", saved_->c_str(), 1);
    } else {
      ::unsetenv("CORVANTIS_ELEVATION_AGENT");
    }
  }
  // An agent that writes its arguments to "asked" and exits with `code`.
  void agent_exiting(int code) {
    const auto agent = temp_.write("agent", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (temp_ / "asked").string() +
                                                "\"\nexit " + std::to_string(code) + "\n");
    ASSERT_EQ(::chmod(agent.c_str(), 0755), 0);
    ::setenv("CORVANTIS_ELEVATION_AGENT", agent.c_str(), 1);
  }

  test_support::TempFolder temp_;
  std::optional<std::string> saved_;
};

TEST_F(ElevatedInstall, ThePackageToolInstallsTheFileAndTheAnswerIsTold) {
  const auto package = temp_ / "corvantis_1.2.4_amd64.deb";
  struct Case {
    int code;
    bool ok;
    FailureKind kind;
    std::string text;
  };
  const Case cases[] = {
      {0, true, FailureKind::NotStarted, ""},
      {126, false, FailureKind::PermissionNotGiven, "Administrator permission was not given."},
      {127, false, FailureKind::PermissionNotGiven, "Administrator permission was not given."},
      {100, false, FailureKind::NotStarted, "the installer ended with code 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    agent_exiting(c.code);
    const auto done = install_elevated(package);
    ASSERT_EQ(done.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(done.error().kind, c.kind);
      EXPECT_EQ(done.error().text, c.text);
    }
    EXPECT_EQ(test_support::TempFolder::read(temp_ / "asked"),
              "/usr/bin/apt-get\ninstall\n--yes\n--no-install-recommends\n-o\nDpkg::Use-Pty=0\n" + package.string() +
                  "\n");
  }
}

TEST_F(ElevatedInstall, OnlyAPackageFileIsEverHandedOn) {
  agent_exiting(0);
  for (const std::filesystem::path path : {"corvantis_1.2.4_amd64.deb", "/tmp/corvantis", "/tmp/x.deb.sh"}) {
    SCOPED_TRACE(path);
    const auto done = install_elevated(path);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, FailureKind::NotStarted);
    EXPECT_EQ(done.error().text, path.string() + " is not a package file that can be installed");
  }
  EXPECT_FALSE(std::filesystem::exists(temp_ / "asked"));
}

}  // namespace
}  // namespace app_lib::platform::package_install
