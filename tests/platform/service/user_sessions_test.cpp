// Starting a program in another person's session from the administrator's
// process, as the service opens the app for someone signed in: the program
// runs with that person's ids, in a login session of its own, with the
// environment their sign-in gave them.
#include "platform/service/user_sessions.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "platform/process/session_processes.h"
#include "support/temp_folder.h"

namespace app_lib::platform::sessions {
namespace start_in_session_test {

constexpr std::uint32_t kPerson = 54331;

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool can_sign_in() {
  auto self = processes::self();
  if (!self || self->user_sid != "S-1-5-18") return false;
  std::ifstream login("/proc/self/loginuid");
  return login.good() && std::filesystem::exists("/usr/bin/setpriv");
}

TEST(StartInSession, StartsAsThePersonWithTheirSignInEnvironment) {
  if (!can_sign_in()) GTEST_SKIP() << "needs root and login sessions";
  test_support::TempFolder dir;
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(home, std::filesystem::perms::all);
  // The person signs in: a shell whose login uid is written gets a session of
  // its own and becomes the person's long-lived process in it.
  auto keeper = ChildProcess::start(ProcessCommand{
      .program = "/bin/bash",
      .args = {"-c", "echo " + std::to_string(kPerson) +
                         " > /proc/self/loginuid && exec env -i HOME=" + home.string() +
                         " GREETING=from-sign-in /usr/bin/setpriv --reuid=" + std::to_string(kPerson) +
                         " --regid=" + std::to_string(kPerson) + " --clear-groups /bin/sleep 60"}});
  ASSERT_TRUE(keeper) << keeper.error();
  std::optional<std::uint32_t> session;
  for (int i = 0; i < 100 && !session; ++i) {
    auto info = processes::find(static_cast<std::uint32_t>(keeper->pid()));
    if (info && info->user_sid == processes::sid_for_account(kPerson)) session = info->session;
    if (!session) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(session) << "the person's process has no session";

  // A pipe this process holds without close-on-exec, as the service holds
  // what whoever started it handed down: the person's program never gets it.
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);
  const std::string held = std::to_string(inherited[1]);
  const auto out = home / "started.txt";
  auto started =
      start_in_session(*session, "/bin/sh",
                       {"-c", "if [ -e /proc/$$/fd/" + held +
                                  " ]; then fds=held; else fds=none; fi; "
                                  "echo \"$(id -u) $GREETING $(pwd) $(cat /proc/self/sessionid) $fds\" > " +
                                  out.string()});
  ::close(inherited[0]);
  ::close(inherited[1]);
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 200 && read_whole(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string said = read_whole(out);
  ASSERT_FALSE(said.empty()) << "the program did not run";
  std::istringstream words(said);
  std::string uid, greeting, folder, its_session, descriptors;
  words >> uid >> greeting >> folder >> its_session >> descriptors;
  EXPECT_EQ(uid, std::to_string(kPerson));
  EXPECT_EQ(greeting, "from-sign-in");
  EXPECT_EQ(std::filesystem::path(folder), std::filesystem::canonical(home));
  // A login session of the person's own, never the administrator's.
  EXPECT_NE(its_session, "4294967295");
  EXPECT_NE(its_session, read_whole("/proc/self/sessionid"));
  EXPECT_EQ(descriptors, "none");
  keeper->kill_group();
  keeper->wait();
}

TEST(StartInSession, NoOneSignedInIsRefused) {
  auto started = start_in_session(4000000000u, "/bin/true", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no one is signed in to session 4000000000");
}

}  // namespace start_in_session_test
}  // namespace app_lib::platform::sessions
