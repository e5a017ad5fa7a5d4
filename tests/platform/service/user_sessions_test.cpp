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
#include <sstream>
#include <string>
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

// Signs a person in as `shape` does and gives the session once the person's
// process runs in it. "plain": the shell whose login uid is written becomes
// the person's process. "ssh": the shell stays root's, as the privileged
// first process of an ssh or su session is, and starts the person's process.
// "root": root signs in and keeps the session's only process.
struct SignIn {
  std::string name;
  std::uint32_t login;
  bool first_stays_root;
};

std::optional<ChildProcess> sign_in(const SignIn& how, const std::filesystem::path& home) {
  const std::string person = std::to_string(how.login);
  const std::string run = "env -i HOME=" + home.string() +
                          " GREETING=from-sign-in /usr/bin/setpriv --reuid=" + person + " --regid=" + person +
                          " --clear-groups /bin/sleep 60";
  auto keeper = ChildProcess::start(
      ProcessCommand{.program = "/bin/bash",
                     .args = {"-c", "echo " + person + " > /proc/self/loginuid && " +
                                        (how.login == 0         ? std::string("exec /bin/sleep 60")
                                         : how.first_stays_root ? "{ " + run + " & wait; }"
                                                                : "exec " + run)}});
  if (!keeper) return std::nullopt;
  return std::move(*keeper);
}

std::optional<std::uint32_t> session_with(const ChildProcess& keeper, std::uint32_t owner) {
  for (int i = 0; i < 100; ++i) {
    const auto session = processes::kernel_session(static_cast<std::uint32_t>(keeper.pid()));
    if (session) {
      for (const auto& p : processes::list())
        if (p.session == session && p.user_sid == processes::sid_for_account(owner)) return session;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(StartInSession, StartsAsThePersonWithTheirSignInEnvironmentAndNeverAsRoot) {
  if (!can_sign_in()) GTEST_SKIP() << "needs root and login sessions";
  test_support::TempFolder dir;
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(home, std::filesystem::perms::all);
  for (const SignIn& how :
       {SignIn{"plain", kPerson, false}, SignIn{"ssh", kPerson, true}, SignIn{"root", 0, false}}) {
    SCOPED_TRACE(how.name);
    auto keeper = sign_in(how, home);
    ASSERT_TRUE(keeper);
    const auto session = session_with(*keeper, how.login);
    ASSERT_TRUE(session) << "the sign-in has no session";

    // A pipe this process holds without close-on-exec, as the service holds
    // what whoever started it handed down: the person's program never gets it.
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0);
    const std::string held = std::to_string(inherited[1]);
    const auto out = home / ("started-" + how.name + ".txt");
    auto started =
        start_in_session(*session, "/bin/sh",
                         {"-c", "if [ -e /proc/$$/fd/" + held +
                                    " ]; then fds=held; else fds=none; fi; "
                                    "echo \"$(id -u) $GREETING $(pwd) $(cat /proc/self/sessionid) $fds\" > " +
                                    out.string()});
    ::close(inherited[0]);
    ::close(inherited[1]);
    if (how.login == 0) {
      // Root's own session: nothing is started, and the reason is said.
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(),
                "session " + std::to_string(*session) + " is root's own; no app is started as root");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(std::filesystem::exists(out));
    } else {
      ASSERT_TRUE(started) << started.error();
      for (int i = 0; i < 200 && read_whole(out).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    }
    keeper->kill_group();
    keeper->wait();
  }
}

TEST(StartInSession, NoOneSignedInIsRefused) {
  auto started = start_in_session(4000000000u, "/bin/true", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no one is signed in to session 4000000000");
}

}  // namespace start_in_session_test

namespace session_person_test {

using start_in_session_test::kPerson;

// A process table and a login manager's records of sessions, as the tests
// lay them out: each process a folder with its sessionid and loginuid files.
class SessionTree {
 public:
  SessionTree() {
    std::filesystem::create_directories(dir_.path() / "proc");
    std::filesystem::create_directories(dir_.path() / "sessions");
  }
  SessionSources sources() const { return {dir_.path() / "proc", dir_.path() / "sessions"}; }
  // A process of `owner` (when this test may give files away) in the session.
  std::filesystem::path process(std::uint32_t pid, std::uint32_t session, std::optional<std::uint32_t> login,
                                std::optional<std::uint32_t> owner = std::nullopt) {
    const auto folder = dir_.path() / "proc" / std::to_string(pid);
    dir_.write("proc/" + std::to_string(pid) + "/sessionid", std::to_string(session));
    if (login) dir_.write("proc/" + std::to_string(pid) + "/loginuid", std::to_string(*login));
    if (owner) (void)::chown(folder.c_str(), *owner, *owner);
    return folder;
  }
  std::filesystem::path record(std::uint32_t session, std::string_view text) {
    return dir_.write("sessions/" + std::to_string(session), text);
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  test_support::TempFolder dir_;
};

// The person of a session is the session's user: the login manager's record,
// else the login uid its processes carry, never the owner of its first
// process (root's in an ssh or su session).
TEST(SessionPerson, IsTheSessionsUserNeverTheFirstProcesssOwner) {
  SessionTree tree;
  // An ssh sign-in with no record: the server's process (root's, the first)
  // and the person's shell both carry the person's login uid.
  tree.process(100, 7, 1000);
  tree.process(101, 7, 1000, 1000);
  // Root's own sign-in.
  tree.process(200, 8, 0);
  // A record names the person, whatever the processes carry.
  tree.process(300, 10, 0);
  tree.record(10, "# This is private data. Do not parse.\nUID=1001\nUSER=someone\nACTIVE=1\n");
  // A record with a user name only.
  tree.process(310, 11, 1002);
  tree.record(11, "USER=root\n");
  // A record others may write, and a link for a record, are not believed.
  tree.process(320, 12, 1003);
  std::filesystem::permissions(tree.record(12, "UID=5\n"), std::filesystem::perms::all);
  tree.process(330, 13, 1004);
  std::filesystem::create_symlink(tree.path() / "sessions" / "10", tree.path() / "sessions" / "13");
  // A record that names no account leaves the processes to tell.
  tree.process(340, 14, 1005);
  tree.record(14, "UID=lots\nACTIVE=1\n");
  // A session whose processes carry no login uid, and one with no process.
  tree.process(400, 15, std::nullopt);
  std::filesystem::create_directory_symlink(tree.path() / "proc" / "100", tree.path() / "proc" / "self");

  const struct {
    std::uint32_t session;
    std::optional<std::uint32_t> person;
  } cases[] = {{7, 1000},  {8, 0},     {10, 1001}, {11, 0}, {12, 1003},
               {13, 1004}, {14, 1005}, {15, {}},   {16, {}}};
  for (const auto& c : cases) {
    const auto person = session_person(c.session, tree.sources());
    if (c.person) {
      EXPECT_EQ(person, *c.person) << c.session;
    } else {
      ASSERT_FALSE(person) << c.session;
      EXPECT_EQ(person.error(), "no one is signed in to session " + std::to_string(c.session));
    }
  }
}

// The token of a session stands for its person: a process of theirs in it,
// though root's first process comes before it; a session of root's own, and
// one where the person runs nothing, give none.
TEST(SessionPerson, TheTokenIsThatOfTheSessionsPerson) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tree's processes are given to other accounts";
  SessionTree tree;
  tree.process(100, 7, kPerson, 0);
  tree.process(101, 7, kPerson, 54000);
  tree.process(102, 7, kPerson, kPerson);
  tree.process(200, 8, 0, 0);
  tree.process(300, 9, kPerson, 0);
  auto token = session_user_token(7, tree.sources());
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token_user_sid(*token), processes::sid_for_account(kPerson));
  const auto root = session_user_token(8, tree.sources());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "session 8 is root's own, no person's");
  const auto idle = session_user_token(9, tree.sources());
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), "no process of the person signed in to session 9 runs");
}

}  // namespace session_person_test
}  // namespace app_lib::platform::sessions
