#include "platform/service/local_pipe.h"
#include "platform/service/local_pipe_checks.h"

#include <gtest/gtest.h>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/paths.h"
#include "platform/service/service_manager.h"
#include "platform/process/session_processes.h"
#include "support/other_program.h"
#include "support/temp_folder.h"

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class LocalPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = folders();
    Folders mine = saved_;
    mine.runtime = temp_.path() / "run";
    mine.service_runtime = temp_.path() / "run";
    set_folders(mine);
  }
  void TearDown() override { set_folders(saved_); }

  test_support::TempFolder temp_;
  Folders saved_;
};

TEST_F(LocalPipeTest, ClientLearnsTheServingProcessAndBytesCrossBothWays) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisTest");
  ASSERT_TRUE(server) << server.error().display();
  // A second server of the same pipe is refused while the first serves.
  EXPECT_FALSE(local_pipe::serve("\\\\.\\pipe\\CorvantisTest"));
  std::thread echo([&] {
    auto stream = (*server)->accept();
    ASSERT_TRUE(stream);
    Bytes got(3);
    ASSERT_TRUE((*stream)->read_exact(got));
    ASSERT_TRUE((*stream)->write_all(got));
  });
  auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisTest");
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->server_pid, processes::self()->pid);
  opened->stream->set_time_limit(60s);  // a failed echo must not hang the test
  ASSERT_TRUE(opened->stream->write_all(Bytes{1, 2, 3}));
  Bytes back(3);
  ASSERT_TRUE(opened->stream->read_exact(back));
  EXPECT_EQ(back, (Bytes{1, 2, 3}));
  echo.join();
}

// Looking for a caller or for input ends when one is there, and also, after
// a while, when none comes; what comes is still there to be taken.
TEST_F(LocalPipeTest, LookingForCallersAndInputEndsWithOrWithoutThem) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisLook");
  ASSERT_TRUE(server);
  (*server)->look_for_caller(std::chrono::microseconds(200));
  auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisLook");
  ASSERT_TRUE(opened);
  (*server)->look_for_caller(std::chrono::hours(1));
  auto held = (*server)->accept();
  ASSERT_TRUE(held);
  (*held)->set_time_limit(60s);
  (*held)->look_for_input(std::chrono::microseconds(200));
  ASSERT_TRUE(opened->stream->write_all(Bytes{7, 8}));
  (*held)->look_for_input(std::chrono::hours(1));
  Bytes got(2);
  ASSERT_TRUE((*held)->read_exact(got));
  EXPECT_EQ(got, (Bytes{7, 8}));
  // A closed end ends the look too.
  opened->stream.reset();
  (*held)->look_for_input(std::chrono::hours(1));
  EXPECT_EQ((*held)->read_some(got).value_or(9), 0u);
  (*server)->stop();
  (*server)->look_for_caller(std::chrono::hours(1));
}

// The served end tells whether a whole line has come without reading any of it.
TEST_F(LocalPipeTest, AWholeLineIsSeenWaitingAndLeftToBeRead) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisLine");
  ASSERT_TRUE(server);
  auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisLine");
  ASSERT_TRUE(opened);
  auto held = (*server)->accept();
  ASSERT_TRUE(held);
  (*held)->set_time_limit(60s);
  EXPECT_FALSE((*held)->line_waiting()) << "nothing came";
  ASSERT_TRUE(opened->stream->write_all(Bytes{'a', 'b'}));
  (*held)->look_for_input(std::chrono::hours(1));
  EXPECT_FALSE((*held)->line_waiting()) << "half a line";
  ASSERT_TRUE(opened->stream->write_all(Bytes{'\n', 'c'}));
  EXPECT_TRUE((*held)->line_waiting());
  Bytes got(4);
  ASSERT_TRUE((*held)->read_exact(got));
  EXPECT_EQ(got, (Bytes{'a', 'b', '\n', 'c'}));
}

// A peer that never reads nor answers holds neither side past its time limit.
TEST_F(LocalPipeTest, ASilentPeerEndsReadsAndWritesAtTheTimeLimit) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisSilent");
  ASSERT_TRUE(server);
  auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisSilent");
  ASSERT_TRUE(opened);
  auto held = (*server)->accept();  // accepted, never answered and never read
  ASSERT_TRUE(held);
  opened->stream->set_time_limit(50ms);
  Bytes buffer(1);
  auto read = opened->stream->read_exact(buffer);
  ASSERT_FALSE(read);
  EXPECT_TRUE(local_pipe::is_time_out(read.error())) << read.error().display();

  (*held)->set_time_limit(100ms);
  auto written = (*held)->write_all(Bytes(8u << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_TRUE(local_pipe::is_time_out(written.error())) << written.error().display();
}

TEST_F(LocalPipeTest, TheServedEndLearnsWhoCalls) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisWho");
  ASSERT_TRUE(server);
  auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisWho");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->server_uid, ::geteuid());
  auto held = (*server)->accept();
  ASSERT_TRUE(held);
  auto client = (*held)->client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->pid, processes::self()->pid);
  EXPECT_EQ(client->uid, ::geteuid());
  EXPECT_TRUE(client->runs_this_program);
  EXPECT_EQ(std::filesystem::path(client->image_path), *executable_path());
  EXPECT_EQ(client->foreign_code, std::nullopt) << "this program runs only its own and the system's code";
}

// What the served end finds of a child of this process (which runs this
// program) that maps `file` as code and then connects; `first`, when given,
// runs in the child before (only calls that are safe after a fork), and the
// child gives up when it fails.
std::expected<local_pipe::ClientProcess, std::string> caller_mapping(const std::filesystem::path& file,
                                                                     bool (*first)() = nullptr,
                                                                     bool remove_once_mapped = false) {
  const std::string pipe = "\\\\.\\pipe\\CorvantisForeign";
  auto server = local_pipe::serve(pipe);
  if (!server) return std::unexpected(server.error().display());
  const std::string socket = local_pipe::socket_path(pipe).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("no fork"));
  if (child == 0) {
    // Only calls that are safe after a fork: map the file, then connect.
    if (first && !first()) ::_exit(1);
    const int fd = ::open(file.c_str(), O_RDONLY);
    const bool mapped = fd >= 0 && ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) != MAP_FAILED;
    if (remove_once_mapped) (void)::unlink(file.c_str());
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    (void)::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    if (!mapped) ::_exit(1);
    for (;;) ::pause();
  }
  auto held = (*server)->accept();
  auto client = held ? (*held)->client() : std::unexpected(held.error().display());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return client;
}

// A caller of this program that maps a file from elsewhere as code is told
// apart by the served end as the kernel names its mappings.
TEST_F(LocalPipeTest, ACallerOfThisProgramRunningAFileFromElsewhereIsSeen) {
  const auto library = temp_.write("my lib.so", std::string(4096, '\0'));
  auto client = caller_mapping(library);
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(client->runs_this_program);
  EXPECT_EQ(client->foreign_code, library.string() + " is loaded");
}

// A file this program runs as code from the system's folders counts by what
// it is: the same file under another name is still the system's, a copy of
// it elsewhere is not. The file is the C library, which the program maps from
// its start (one loaded later, as other tests of this process may, is looked
// at by its name alone).
TEST_F(LocalPipeTest, ACodeFileCountsByWhatItIsNotByTheNameItWasOpenedBy) {
  std::filesystem::path system_library;
  {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line) && system_library.empty();) {
      const auto path = line.find(" /usr/");
      if (line.find(" r-xp ") != std::string::npos && path != std::string::npos &&
          line.find("/libc.so", path) != std::string::npos)
        system_library = line.substr(path + 1);
    }
  }
  ASSERT_FALSE(system_library.empty()) << "this program maps no C library of the system";
  // The second name must be on the library's own file system, which the
  // tests' temporary folder (in memory) is not: it goes in a folder beside
  // the test program, gone with the test.
  std::error_code error;
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() /
                      ("code-names-" + temp_.path().filename().string());
  std::filesystem::create_directories(beside, error);
  struct Gone {
    std::filesystem::path folder;
    ~Gone() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } gone{beside};
  const auto linked = beside / "linked.so";
  const auto copied = temp_ / "copied.so";
  std::filesystem::create_hard_link(system_library, linked, error);
  if (error) GTEST_SKIP() << "no second name for " << system_library << ": " << error.message();
  ASSERT_TRUE(std::filesystem::copy_file(system_library, copied));
  const struct {
    std::filesystem::path file;
    std::optional<std::string> found;
  } cases[] = {
      {linked, std::nullopt},
      {copied, copied.string() + " is loaded"},
  };
  for (const auto& c : cases) {
    auto client = caller_mapping(c.file);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->foreign_code, c.found) << c.file;
  }
}

// A caller in a user namespace of its own is refused whatever it maps: there
// a person may mount their own files at the system's paths.
TEST_F(LocalPipeTest, ACallerInAUserNamespaceOfItsOwnIsSeen) {
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "this system makes no user namespaces";
  auto client = caller_mapping("/usr/lib/os-release", [] { return ::unshare(CLONE_NEWUSER) == 0; });
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(client->runs_this_program);
  EXPECT_EQ(client->foreign_code, "it runs in a user namespace of its own");
}

// A file mapped from a system path counts by what it is: another file put at
// that path in a mount namespace of the caller's (here by root, as a person
// does inside a user namespace) is not the system's file there, whatever its
// name says; the system's own file at the same path is.
TEST_F(LocalPipeTest, AFileAtASystemPathCountsByWhatItIsNotByItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes a mount namespace without a user namespace";
  const std::filesystem::path system_file = "/usr/lib/os-release";
  if (!std::filesystem::is_regular_file(system_file)) GTEST_SKIP() << system_file << " is missing";
  static std::string lib;
  lib = temp_.write("my.so", std::string(4096, '\0')).string();
  auto own = caller_mapping(system_file);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->foreign_code, std::nullopt) << "the system's own file at its path";
  auto other = caller_mapping(system_file, [] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(lib.c_str(), "/usr/lib/os-release", nullptr, MS_BIND, nullptr) == 0;
  });
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->foreign_code, "/usr/lib/os-release is loaded from another file than the one at that path");
}

// A code file removed since it was mapped (a library upgraded while the app
// runs) counts where the caller sees the service's own mount tree, and not in
// a mount namespace of the caller's own. The file stands in this program's
// folder, one of the allowed ones.
TEST_F(LocalPipeTest, ACodeFileRemovedSinceItWasMappedCountsOnlyInTheServicesMountTree) {
  const auto own_folder = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto library = own_folder / ("upgraded-" + std::to_string(::getpid()) + ".so");
  {
    std::ofstream out(library);
    out << std::string(4096, '\0');
  }
  auto same = caller_mapping(library, nullptr, true);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->foreign_code, std::nullopt);
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes a mount namespace without a user namespace";
  {
    std::ofstream out(library);
    out << std::string(4096, '\0');
  }
  auto own_tree = caller_mapping(library, [] { return ::unshare(CLONE_NEWNS) == 0; }, true);
  std::filesystem::remove(library);
  ASSERT_TRUE(own_tree) << own_tree.error();
  EXPECT_EQ(own_tree->foreign_code,
            library.string() + " was removed or replaced since it was loaded, in a mount namespace of its own");
}

// Two connections of one child of this process that maps `file` as code, as
// the served end finds them, each with how many code files its check judged
// by the file at their paths; `between` runs once the first is judged and
// before the second is made, `first` as for `caller_mapping`.
struct Judged {
  std::expected<local_pipe::ClientProcess, std::string> client;
  std::uint64_t by_path = 0;
};
std::vector<Judged> caller_mapping_twice(const std::filesystem::path& file,
                                         const std::function<void()>& between, bool (*first)() = nullptr) {
  const std::string pipe = "\\\\.\\pipe\\CorvantisTwice";
  auto server = local_pipe::serve(pipe);
  if (!server) return {};
  const std::string socket = local_pipe::socket_path(pipe).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
  int go[2];
  if (::pipe(go) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    // Only calls that are safe after a fork; it connects both times even
    // when it could not map the file, so that the served end never waits.
    const int fd = !first || first() ? ::open(file.c_str(), O_RDONLY) : -1;
    const bool mapped =
        fd >= 0 && ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) != MAP_FAILED;
    for (int i = 0; i < 2; ++i) {
      char byte = 0;
      if (i == 1) (void)::read(go[0], &byte, 1);
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      (void)::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    }
    if (!mapped) ::_exit(1);
    for (;;) ::pause();
  }
  std::vector<Judged> judged;
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      between();
      (void)::write(go[1], "g", 1);
    }
    auto held = (*server)->accept();
    const auto before = local_pipe::code_files_judged();
    auto client = held ? (*held)->client() : std::unexpected(held.error().display());
    judged.push_back({std::move(client), local_pipe::code_files_judged() - before});
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(go[0]);
  ::close(go[1]);
  return judged;
}

// A code file judged once to be the very file at its path is taken on that
// verdict by a later connection while it is unchanged, and judged again once
// it has changed: written in place (the same inode), or renamed out of the
// allowed folders, where its new name is found. The file stands in this
// program's folder, one of the allowed ones.
TEST_F(LocalPipeTest, ACodeFileJudgedOnceIsJudgedAgainOnlyOnceItChanged) {
  const auto own_folder = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto library = own_folder / ("judged-" + std::to_string(::getpid()) + ".so");
  const auto moved = own_folder.parent_path() / library.filename();
  std::error_code ignored;
  auto write = [&](std::size_t size) {
    std::ofstream out(library, std::ios::trunc);
    out << std::string(size, '\0');
  };
  const struct {
    const char* change;
    std::function<void()> between;
    std::optional<std::string> found;
    std::uint64_t judged_again;
  } cases[] = {
      {"none", [] {}, std::nullopt, 0},
      {"written in place", [&] { write(8192); }, std::nullopt, 1},
      {"renamed", [&] { std::filesystem::rename(library, moved, ignored); }, moved.string() + " is loaded",
       0},
  };
  for (const auto& c : cases) {
    write(4096);
    const auto judged = caller_mapping_twice(library, c.between);
    std::filesystem::remove(library, ignored);
    std::filesystem::remove(moved, ignored);
    ASSERT_EQ(judged.size(), 2u) << c.change;
    ASSERT_TRUE(judged[0].client) << judged[0].client.error();
    EXPECT_EQ(judged[0].client->foreign_code, std::nullopt) << c.change;
    EXPECT_GE(judged[0].by_path, 1u) << c.change;
    ASSERT_TRUE(judged[1].client) << judged[1].client.error();
    EXPECT_EQ(judged[1].client->foreign_code, c.found) << c.change;
    if (!c.found) {
      EXPECT_EQ(judged[1].by_path, c.judged_again) << c.change;
    }
  }
}

// A code file replaced by another at its path after it was judged is not
// taken on that verdict: a caller in a mount namespace of its own that still
// maps the old one is refused, as one whose file was replaced before it was
// ever judged.
TEST_F(LocalPipeTest, ACodeFileReplacedSinceItWasJudgedIsJudgedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes a mount namespace without a user namespace";
  const auto own_folder = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto library = own_folder / ("replaced-" + std::to_string(::getpid()) + ".so");
  const auto next = own_folder / ("replaced-" + std::to_string(::getpid()) + ".so.new");
  {
    std::ofstream out(library);
    out << std::string(4096, '\0');
  }
  const auto judged = caller_mapping_twice(
      library,
      [&] {
        {
          std::ofstream out(next);
          out << std::string(4096, '\0');
        }
        std::error_code ignored;
        std::filesystem::rename(next, library, ignored);
      },
      [] { return ::unshare(CLONE_NEWNS) == 0; });
  std::filesystem::remove(library);
  ASSERT_EQ(judged.size(), 2u);
  ASSERT_TRUE(judged[0].client) << judged[0].client.error();
  EXPECT_EQ(judged[0].client->foreign_code, std::nullopt);
  ASSERT_TRUE(judged[1].client) << judged[1].client.error();
  EXPECT_EQ(
      judged[1].client->foreign_code,
      library.string() + " was removed or replaced since it was loaded, in a mount namespace of its own");
}

// Callers of one process asking at once: each learns what the process runs
// at the time, a file mapped as code after earlier checks included.
TEST_F(LocalPipeTest, CallersOfOneProcessAskingAtOnceEachSeeItsCodeAsItIsNow) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisAtOnce");
  ASSERT_TRUE(server);
  const auto library = temp_.write("later.so", std::string(4096, '\0'));
  auto served_at_once = [&]() {
    constexpr int kCallers = 8;
    std::vector<local_pipe::Opened> callers;
    std::vector<std::unique_ptr<local_pipe::ServedStream>> served;
    for (int i = 0; i < kCallers; ++i) {
      auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisAtOnce");
      auto accepted = (*server)->accept();
      if (!opened || !accepted) return std::vector<std::optional<std::string>>{};
      callers.push_back(std::move(*opened));
      served.push_back(std::move(*accepted));
    }
    std::vector<std::optional<std::string>> found(kCallers, "not asked");
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
      threads.emplace_back([&, i] {
        auto client = served[i]->client();
        found[i] = client ? client->foreign_code : client.error();
      });
    }
    for (auto& t : threads) t.join();
    return found;
  };
  for (const auto& found : served_at_once()) EXPECT_EQ(found, std::nullopt);
  const int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto after = served_at_once();
  ::munmap(mapped, 4096);
  ASSERT_FALSE(after.empty());
  for (const auto& found : after) EXPECT_EQ(found, library.string() + " is loaded");
}

// A check that began before a caller came never answers for it: callers that
// come while one runs share the next one, which one of them runs.
TEST(SharedChecks, ACallerTakesOnlyTheAnswerOfACheckBegunAfterItCame) {
  local_pipe::SharedChecks<int, int> checks;
  std::mutex mutex;
  std::condition_variable changed;
  bool first_running = false, first_may_end = false;
  std::atomic<int> shared_runs{0}, runs_for_others{0};
  int first = 0, second = 0, third = 0;
  std::thread a([&] {
    first = checks.run(7, [&](bool) {
      std::unique_lock lock(mutex);
      first_running = true;
      changed.notify_all();
      changed.wait(lock, [&] { return first_may_end; });
      return 1;
    });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_running; });
  }
  auto later = [&](int answer) {
    return checks.run(7, [&, answer](bool for_others) {
      ++shared_runs;
      if (for_others) ++runs_for_others;
      return answer;
    });
  };
  std::thread b([&] { second = later(2); });
  std::thread c([&] { third = later(3); });
  while (checks.waiting(7) < 2) std::this_thread::yield();
  {
    std::lock_guard lock(mutex);
    first_may_end = true;
  }
  changed.notify_all();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, third);
  EXPECT_NE(second, 1) << "the answer of a check begun before the caller came";
  EXPECT_EQ(shared_runs.load(), 1);
  EXPECT_EQ(runs_for_others.load(), 1);
  // With none running, the next caller runs its own at once.
  EXPECT_EQ(checks.waiting(7), 0u);
  EXPECT_EQ(checks.run(7, [](bool for_others) { return for_others ? -1 : 4; }), 4);
}

TEST(ForeignCode, TheLoadersWaysToAddCodeAndFilesMappedFromElsewhere) {
  using namespace std::string_literals;
  const std::vector<std::string> allowed = {"/usr/", "/lib/", "/opt/corvantis/"};
  const std::string clean_env = "HOME=/home/a\0PATH=/usr/bin\0"s;
  const std::string system_maps =
      "55d0c0a00000-55d0c0a21000 r-xp 00002000 fd:01 131                        /opt/corvantis/corvantis\n"
      "7f0d1c000000-7f0d1c021000 rw-p 00000000 00:00 0 \n"
      "7f0d1c400000-7f0d1c595000 r-xp 00028000 fd:01 2372                       "
      "/usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7ffd5a5f0000-7ffd5a5f2000 r-xp 00000000 00:00 0                          [vdso]\n"
      "7ffd5a3f0000-7ffd5a411000 rw-p 00000000 00:00 0                          [stack]\n";
  struct Case {
    std::string environ_text;
    std::string maps;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {clean_env, system_maps, std::nullopt},
      {clean_env + "LD_PRELOAD=/x.so"s + "\0"s, system_maps, "LD_PRELOAD is set"},
      {"LD_AUDIT=/usr/lib/audit.so"s + "\0"s, system_maps, "LD_AUDIT is set"},
      // A name that merely begins alike is another variable.
      {"LD_PRELOADED=1"s + "\0"s, system_maps, std::nullopt},
      {clean_env, system_maps + "7f0d1d000000-7f0d1d001000 r-xp 00000000 fd:01 9 /home/a/x.so\n",
       "/home/a/x.so is loaded"},
      {clean_env, system_maps + "7f0d1d000000-7f0d1d001000 r--p 00000000 fd:01 9 /home/a/x.so\n",
       std::nullopt},
      {clean_env, system_maps + "7f0d1d000000-7f0d1d001000 r-xp 00000000 fd:01 9 /usr/lib/old.so (deleted)\n",
       std::nullopt},
      {clean_env, system_maps + "7f0d1d000000-7f0d1d001000 r-xp 00000000 00:01 9 /memfd:x (deleted)\n",
       "/memfd:x is loaded"},
      {clean_env, system_maps + "7f0d1d000000-7f0d1d001000 r-xp 00000000 fd:01 9 /usr/../home/a/x.so\n",
       "/usr/../home/a/x.so is loaded"},
      {clean_env, system_maps + "7f0d1d000000-7f0d1d001000 r-xp 00000000 fd:01 9 /home/a/my lib.so\n",
       "/home/a/my lib.so is loaded"},
      {clean_env, "00400000-00452000 r-xp 00000000 08:02 173521 /opt/corvantis-copy/corvantis\n",
       "/opt/corvantis-copy/corvantis is loaded"},
      {clean_env, "00400000-00452000 rwxp 00000000 00:00 0 [heap]\n", "[heap] is loaded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_pipe::foreign_code_in(c.environ_text, c.maps, allowed), c.found)
        << c.environ_text << c.maps;
  }
}

// The caller's session is the kernel's record of its sign-in: a session
// number in the caller's environment changes nothing.
// The executable mappings the served end checks name exactly the files the
// whole maps list names as executable, with their ranges, whichever way the
// kernel gives them.
TEST(ForeignCode, TheExecutableMappingsAreTheOnesTheWholeListNames) {
  auto whole = [] {
    std::ifstream in("/proc/self/maps");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  auto executable = [](std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;  // range, path
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, path);
      if (perms.size() >= 3 && perms[2] == 'x' && path != "[vsyscall]") out.emplace_back(range, path);
    }
    return out;
  };
  auto asked = local_pipe::executable_mappings(static_cast<std::uint32_t>(::getpid()), 8 << 20);
  ASSERT_TRUE(asked) << asked.error().display();
  const auto named = executable(*asked);
  EXPECT_FALSE(named.empty());
  EXPECT_EQ(named, executable(whole));
}

TEST_F(LocalPipeTest, TheCallersSessionIsTheKernelsNotItsEnvironments) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisSession");
  ASSERT_TRUE(server);
  const std::string socket = local_pipe::socket_path("\\\\.\\pipe\\CorvantisSession").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string script =
        "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ntime.sleep(2)\n";
    char* const environment[] = {const_cast<char*>("XDG_SESSION_ID=77"),
                                 const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execle("/usr/bin/python3", "python3", "-c", script.c_str(), socket.c_str(), nullptr, environment);
    ::_exit(127);
  }
  auto held = (*server)->accept();
  ASSERT_TRUE(held);
  auto client = (*held)->client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->pid, static_cast<std::uint32_t>(child));
  // The child was started from this process: it carries this session.
  EXPECT_EQ(client->session, processes::kernel_session(processes::self()->pid));
  // The same number as the kernel writes it for this process, read here on its own.
  std::optional<std::uint32_t> written;
  {
    std::ifstream in("/proc/self/sessionid");
    std::uint64_t number = 0;
    if (in >> number && number != 0 && number < 4294967295ull) written = static_cast<std::uint32_t>(number);
  }
  EXPECT_EQ(client->session, written);
  if (client->session) {
    EXPECT_NE(*client->session, 77u);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(LocalPipeTest, AFullQueueOfWaitingConnectionsIsBusy) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisFull");
  ASSERT_TRUE(server);
  std::vector<local_pipe::Opened> waiting;
  bool busy = false;
  for (int i = 0; i < 1000 && !busy; ++i) {
    auto opened = local_pipe::open("\\\\.\\pipe\\CorvantisFull");
    if (opened) {
      waiting.push_back(std::move(*opened));
    } else {
      busy = local_pipe::is_busy(opened.error());
      ASSERT_TRUE(busy) << opened.error().display();
    }
  }
  EXPECT_TRUE(busy);
  // Accepting one frees a place.
  ASSERT_TRUE((*server)->accept());
  EXPECT_TRUE(local_pipe::open("\\\\.\\pipe\\CorvantisFull"));
}

TEST_F(LocalPipeTest, StoppingTheServerEndsEveryWaitingAccept) {
  auto server = local_pipe::serve("\\\\.\\pipe\\CorvantisStop");
  ASSERT_TRUE(server);
  // Two threads wait in accept at once, as a pipe's accept loop has them.
  std::thread first([&] { EXPECT_FALSE((*server)->accept()); });
  std::thread second([&] { EXPECT_FALSE((*server)->accept()); });
  std::this_thread::sleep_for(50ms);
  (*server)->stop();
  first.join();
  second.join();
}

TEST(SecurityDescriptors, TheProgramsThreeDescriptorsHaveModes) {
  EXPECT_EQ(local_pipe::security_descriptor_from_sddl("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)")->mode,
            0666u);
  EXPECT_EQ(local_pipe::security_descriptor_from_sddl("O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")->mode,
            0700u);
  EXPECT_EQ(local_pipe::security_descriptor_from_sddl("O:SYG:SYD:(A;;CCRC;;;SY)")->mode, 0600u);
  EXPECT_EQ(local_pipe::security_descriptor_from_sddl("D:(A;;GA;;;WD)").error(),
            "bad security descriptor D:(A;;GA;;;WD): The parameter is incorrect.");
}

TEST_F(LocalPipeTest, NamesThatLeaveThePipesFolderAndUnservedPipesFail) {
  for (const char* name : {"\\\\.\\pipe\\..", "\\\\.\\pipe\\", "\\\\.\\pipe\\a b", "\\\\.\\pipe\\x:y"}) {
    EXPECT_FALSE(local_pipe::serve(name)) << name;
    EXPECT_FALSE(local_pipe::open(name)) << name;
  }
  EXPECT_FALSE(local_pipe::open("\\\\.\\pipe\\NobodyServesThis"));
}

TEST_F(LocalPipeTest, ServiceRecordCountsOnlyWhileItsProcessRunsThisProgram) {
  EXPECT_FALSE(service_manager::running_process_id("CorvantisUpdate"));
  {
    auto running = service_manager::mark_running("CorvantisUpdate");
    ASSERT_TRUE(running) << running.error().display();
    EXPECT_EQ(service_manager::running_process_id("CorvantisUpdate"), processes::self()->pid);
  }
  EXPECT_FALSE(service_manager::running_process_id("CorvantisUpdate"));
  EXPECT_FALSE(service_manager::mark_running("../x"));
  // A record naming a process that runs another program does not count.
  std::filesystem::create_directories(temp_.path() / "run" / "services");
  std::ofstream(temp_.path() / "run" / "services" / "CorvantisUpdate.pid") << "1\n";
  EXPECT_FALSE(service_manager::running_process_id("CorvantisUpdate"));
}

TEST_F(LocalPipeTest, AServiceRunningAnotherProgramFileIsToldApart) {
  test_support::OtherProgram other;
  ASSERT_NE(other.pid(), 0u);
  // Its record names that very process: the service runs, from another file.
  ASSERT_TRUE(other.record_as("CorvantisUpdate"));
  const auto seen = service_manager::service_process("CorvantisUpdate");
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().other_program, other.program());
  EXPECT_EQ(seen.error().pid, other.pid());
  EXPECT_FALSE(service_manager::running_process_id("CorvantisUpdate"));
  // Without the start time the id may belong to any later process: no
  // service runs, and none is named.
  ASSERT_TRUE(other.record_as("CorvantisUpdate", false));
  ASSERT_FALSE(service_manager::service_process("CorvantisUpdate"));
  EXPECT_FALSE(service_manager::service_process("CorvantisUpdate").error().other_program);
}

TEST_F(LocalPipeTest, ServiceRecordIsReadOnlyAsFarAsAProcessId) {
  const auto record = temp_.path() / "run" / "services" / "CorvantisUpdate.pid";
  std::filesystem::create_directories(record.parent_path());
  const std::string own = std::to_string(processes::self()->pid);
  struct Case {
    std::string text;
    bool counts;
  };
  const Case cases[] = {
      {own, true},                          // no line end
      {own + "\nrest of the file", true},   // only the first line is the id
      {"12345678901\n", false},             // more digits than any process id
      {std::string(4u << 20, '7'), false},  // one endless line
      {"", false},
  };
  for (const auto& c : cases) {
    std::ofstream(record, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(service_manager::running_process_id("CorvantisUpdate").has_value(), c.counts)
        << c.text.substr(0, 20);
  }
}

}  // namespace
}  // namespace app_lib::platform
