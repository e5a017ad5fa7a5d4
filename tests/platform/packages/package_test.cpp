#include "platform/packages/package.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace app_lib::platform::package {
namespace package_test {

using namespace std::chrono_literals;

std::optional<int> wait_for_end(RunningInstall& run) {
  for (int i = 0; i < 1000; ++i) {
    auto status = run.exit_status();
    if (!status) return std::nullopt;
    if (*status) return *status;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(Package, NamesAndFormOfAnInstaller) {
  EXPECT_EQ(installer_file_name("Corvantis", "1.2.4"), "corvantis_1.2.4_amd64.deb");
  const std::string deb = "!<arch>\ndebian-binary   1767225600  0     0     100644  4         `\n2.0\n";
  EXPECT_TRUE(looks_like_installer({reinterpret_cast<const std::uint8_t*>(deb.data()), deb.size()}));
  for (const std::string& bytes : {std::string("MZ\x90\x00", 4), std::string("!<arch>\n"),
                                  std::string("!<arch>\nother.o"), std::string()})
    EXPECT_FALSE(looks_like_installer({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  const auto command = runner_install("/job", "corvantis_1.2.4_amd64.deb");
  EXPECT_EQ(command.program, "/usr/bin/apt-get");
  EXPECT_EQ(command.args.back(), "./tmp/corvantis_1.2.4_amd64.deb");
  EXPECT_EQ(command.working_folder, std::filesystem::path("/job"));
  for (const auto& arg : command.args) EXPECT_NE(arg, "--allow-downgrades");
}

TEST(Package, AnInstallerRunsApartWithOnlyItsEnvironment) {
  test_support::TempFolder temp;
  const auto out = temp / "seen";
  // A pipe this process holds without close-on-exec: the installer, left
  // running, must not keep it open.
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);
  const std::string held = std::to_string(inherited[1]);
  ProcessCommand command{
      "/bin/sh",
      {"-c", "if [ -e /proc/$$/fd/" + held +
                 " ]; then fds=held; else fds=none; fi; "
                 "printf '%s|%s|%s|%s' \"$TMPDIR\" \"$HOME\" \"$(pwd)\" \"$fds\" > " +
                 out.string() + "; [ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && exit 3; exit 4"},
      0,
      temp.path()};
  auto run = start_detached(command, {"TMPDIR=/job/tmp", "PATH=/usr/bin:/bin"});
  ::close(inherited[0]);
  ::close(inherited[1]);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(wait_for_end(*run), 3) << "it leads a session of its own";
  EXPECT_EQ(test_support::TempFolder::read(out), "/job/tmp||" + temp.path().string() + "|none");

  auto missing = start_detached({"/nonexistent/installer", {}, 0, std::nullopt}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("/nonexistent/installer: ")) << missing.error();
}

}  // namespace package_test
}  // namespace app_lib::platform::package
