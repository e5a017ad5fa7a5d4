/*
 * Runs the service manager's run record and a local pipe against temporary runtime folders. A test
 * of the fixture points the process's folders at its own through use_runtime, and TearDown puts
 * the earlier ones back. mark_running writes services/CorvantisUpdate.pid below the runtime
 * folder, and the record lasts as long as the value it returns, so inner scopes decide when it is
 * let go. running_process_id and WatchedService then answer from that same file.
 */
#include "platform/service/service_manager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/service/local_pipe.h"
#include "platform/system/paths.h"
#include "platform/process/process_watch.h"
#include "platform/service/service_control.h"
#include "platform/process/session_processes.h"
#include "support/temp_folder.h"

namespace app_lib::platform {
namespace {

namespace stdfs = std::filesystem;

class ServiceRecord : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = folders(); }
  // The folders belong to the whole process, so a test's own would otherwise reach the tests that
  // run after it.
  void TearDown() override { set_folders(saved_); }

  // Both runtime folders are set, so the record and the pipe land below the given path. The copy
  // starts from saved_, which leaves the other folders as they were.
  void use_runtime(const stdfs::path& runtime) {
    Folders mine = saved_;
    mine.runtime = runtime;
    mine.service_runtime = runtime;
    set_folders(mine);
  }
  // lstat reports a link itself and not its target. When it fails, the check is reported and the
  // zeroed struct gives mode 0.
  static unsigned mode_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test_support::TempFolder temp_;
  Folders saved_;
};

TEST_F(ServiceRecord, ARuntimeFolderOthersCouldChangeIsRefused) {
  const auto real = temp_ / "real";
  stdfs::create_directories(real);
  stdfs::create_directory_symlink(real, temp_ / "link");
  stdfs::create_directories(temp_ / "via");
  stdfs::create_directory_symlink(temp_ / "via", temp_ / "middle");
  struct Case {
    const char* what;
    stdfs::path runtime;
    unsigned mode;         // given before the mark, 0 for none
    bool other_owner;      // owned by uid 65534
    std::string refusal;   // the start of the error, empty when it is taken
  };
  // Followed by the owner's uid and the octal mode, as in "owned by uid 65534, mode 755)".
  const std::string not_own = " is not the service's own folder (owned by uid ";
  const Case cases[] = {
      {"writable by everyone", temp_ / "open", 0777, false,
       (temp_ / "open").string() + not_own + std::to_string(::geteuid()) + ", mode 777)"},
      {"writable by its group", temp_ / "group", 0775, false,
       (temp_ / "group").string() + not_own + std::to_string(::geteuid()) + ", mode 775)"},
      {"another account's", temp_ / "theirs", 0755, true, (temp_ / "theirs").string() + not_own + "65534, mode 755)"},
      {"a link", temp_ / "link", 0, false, "-"},
      {"below a link", temp_ / "middle" / "run", 0, false, "-"},
      {"the service's own", temp_ / "own", 0755, false, ""},
      {"the service's own, closed to others", temp_ / "closed", 0700, false, ""},
  };
  for (const auto& c : cases) {
    // The two link cases have mode 0 and are not created here: the first already exists as a link,
    // and "run" below the second must stay missing for the check after the loop body's scope.
    if (c.mode != 0) {
      stdfs::create_directories(c.runtime);
      // The mode given to a new folder is cut by the umask, so 0777 needs a chmod of its own.
      ASSERT_EQ(::chmod(c.runtime.c_str(), c.mode), 0);
    }
    if (c.other_owner) {
      // Only root may give a folder to another uid; for other accounts this case is passed over.
      if (::geteuid() != 0) continue;
      ASSERT_EQ(::chown(c.runtime.c_str(), 65534, 65534), 0);
    }
    use_runtime(c.runtime);
    {
      // The mark and the pipe end with this scope, so the next case starts with neither held.
      auto mark = service_manager::mark_running("CorvantisUpdate");
      auto pipe = local_pipe::serve("\\\\.\\pipe\\CorvantisRecordTest");
      if (c.refusal.empty()) {
        EXPECT_TRUE(mark) << c.what << ": " << mark.error().display();
        EXPECT_TRUE(pipe) << c.what << ": " << pipe.error().display();
        // Holds for the folder made with 0700 too: it is widened to 0755.
        EXPECT_EQ(mode_of(c.runtime), 0755u) << c.what << ": every account reaches the pipes";
        continue;
      }
      ASSERT_FALSE(mark) << c.what;
      EXPECT_FALSE(pipe) << c.what;
      // "-" stands for a refusal known by its kind, a path that leads through a link, and not by
      // its exact words.
      if (c.refusal == "-") {
        EXPECT_TRUE(platform::fs::leads_through_link(mark.error())) << c.what << ": " << mark.error().display();
      } else {
        EXPECT_EQ(mark.error().display(), c.refusal) << c.what;
      }
    }
    EXPECT_FALSE(stdfs::exists(real / "services")) << c.what << ": nothing was written through the link";
    EXPECT_FALSE(stdfs::exists(temp_ / "via" / "run")) << c.what << ": nothing was made through the link";
  }
}

TEST_F(ServiceRecord, APlantedLinkInPlaceOfTheRecordIsReplacedNotFollowed) {
  use_runtime(temp_ / "run");
  const auto target = temp_.write("secret", "kept\n");
  // 0600 differs from the record's 0644, so a write or a chmod that went through the link would
  // show in the target.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  stdfs::create_directories(temp_ / "run" / "services");
  stdfs::create_symlink(target, temp_ / "run" / "services" / "CorvantisUpdate.pid");
  auto mark = service_manager::mark_running("CorvantisUpdate");
  ASSERT_TRUE(mark) << mark.error().display();
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(test_support::TempFolder::read(target), "kept\n");
  const auto record = temp_ / "run" / "services" / "CorvantisUpdate.pid";
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(record)));
  EXPECT_EQ(mode_of(record), 0644u);
  EXPECT_EQ(service_manager::running_process_id("CorvantisUpdate"), processes::self()->pid);
}

TEST_F(ServiceRecord, ASecondServiceIsRefusedAndLeavesTheFirstOnesRecord) {
  use_runtime(temp_ / "run");
  const auto self = processes::self()->pid;
  {
    auto first = service_manager::mark_running("CorvantisUpdate");
    ASSERT_TRUE(first) << first.error().display();
    {
      auto second = service_manager::mark_running("CorvantisUpdate");
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().display(), "the service already runs as process " + std::to_string(self));
    }
    // The refused second mark has ended by now; its end must not take away the record the first
    // still holds.
    EXPECT_EQ(service_manager::running_process_id("CorvantisUpdate"), self);
  }
  EXPECT_FALSE(service_manager::running_process_id("CorvantisUpdate"));
  EXPECT_FALSE(stdfs::exists(temp_ / "run" / "services" / "CorvantisUpdate.pid"));
  // Once the first has let go, another service may start.
  auto again = service_manager::mark_running("CorvantisUpdate");
  EXPECT_TRUE(again) << again.error().display();
}

TEST_F(ServiceRecord, AWatchedServiceIsTheOneItsRecordNamesUntilTheRecordChangesOrItsProcessEnds) {
  use_runtime(temp_ / "run");
  service_manager::WatchedService watched("CorvantisUpdate");
  EXPECT_FALSE(watched.process()) << "no record yet";
  const auto self = processes::self()->pid;
  {
    auto mark = service_manager::mark_running("CorvantisUpdate");
    ASSERT_TRUE(mark) << mark.error().display();
    // Asked twice, here and for the child below, so that an answer given again from an unchanged
    // record is covered as well.
    EXPECT_EQ(watched.process(), self);
    EXPECT_EQ(watched.process(), self);
  }
  EXPECT_FALSE(watched.process()) << "its record is gone";
  // A record put in its place names a child, which runs this same program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must never return from here, or it would run the rest of the tests a second time.
    for (;;) ::pause();
  }
  // The record holds the start time beside the process id, because the system gives ids out again
  // and the id alone could name a later process.
  const auto started = process_watch::process_start_ticks("/proc/" + std::to_string(child));
  ASSERT_TRUE(started);
  temp_.write("run/services/CorvantisUpdate.pid", fmt::format("{} {}\n", child, *started));
  EXPECT_EQ(watched.process(), static_cast<std::uint32_t>(child));
  EXPECT_EQ(watched.process(), static_cast<std::uint32_t>(child));
  ::kill(child, SIGKILL);
  // Until it is waited for, a killed child stays in /proc as a zombie, so the wait comes before
  // the last question.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(watched.process()) << "its process has ended";
}

// The name is split at its inner capital and lowered: CorvantisUpdate gives corvantis-update. A
// name without capitals only gains the suffix.
TEST(ServiceUnits, AServiceIsTheUnitOfItsSplitName) {
  EXPECT_EQ(service_control::unit_name("CorvantisUpdate"), "corvantis-update.service");
  EXPECT_EQ(service_control::unit_name("corvantis"), "corvantis.service");
  // Without the system's service manager running here, nothing is asked of it.
  std::error_code ec;
  if (!stdfs::is_directory("/run/systemd/system", ec)) {
    EXPECT_FALSE(service_control::start_managed_unit("corvantis-update.service").has_value());
  }
}

}  // namespace
}  // namespace app_lib::platform
