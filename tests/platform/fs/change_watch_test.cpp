/*
 * Changes real folders under a temporary one and checks which events a watch reports, through both
 * backends and, at the end, through an injected source that needs no disk. A test hands an
 * EventLog's handler to open() and names a folder to watch; it then changes files and blocks in
 * wait_for while the events come in on another thread. The handler points into the log, so the log
 * is declared before the watch and outlives it. That an event came is proved by waiting for it;
 * that none came, by reading the log after a later event or a pause.
 */
#include "platform/fs/change_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace app_lib::platform::change_watch {
namespace change_watch_test {

using namespace std::chrono_literals;
using test_support::TempFolder;

class EventLog {
 public:
  // The returned function keeps a bare pointer to this log, so the log must neither move nor go
  // away while a watch may still call it.
  Handler handler() {
    return [this](const ChangeEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  // Waits until an event of the kind for the path arrived.
  bool wait_for(ChangeKind kind, const std::filesystem::path& path) {
    // The predicate runs before the first sleep, so an event logged before the call counts too.
    // Nothing is ever taken out of the log: a second wait for the same kind and path succeeds at
    // once on the old event.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& e : events_) {
        // The last path is the name after the change. A rename from a.exe to c.exe carries {a.exe,
        // c.exe} and is found by c.exe; an event with one path is found by that path.
        if (e.kind == kind && !e.paths.empty() && e.paths.back() == path) return true;
      }
      return false;
    });
  }
  // Returns a copy made under the lock, so a test can loop over it while the handler goes on
  // appending.
  std::vector<ChangeEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Guards events_, which the handler fills while the test thread reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ChangeEvent> events_;
};

void write_file(const std::filesystem::path& path) {
  // The unnamed stream is destroyed at the end of the statement, which closes the file; the Modify
  // events awaited below are for a file written and closed.
  std::ofstream(path) << "content";
}

TEST(ChangeWatchPerFolder, SeesNewFilesInNewFoldersAndPairsRenames) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "w");
  std::filesystem::create_directories(temp / "outside");
  EventLog log;
  auto watch = open(Backend::PerFolder, log.handler());
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ((*watch)->backend(), "inotify");
  ASSERT_TRUE((*watch)->watch(temp / "w"));

  write_file(temp / "w" / "a.exe");
  EXPECT_TRUE(log.wait_for(ChangeKind::Create, temp / "w" / "a.exe"));
  EXPECT_TRUE(log.wait_for(ChangeKind::Modify, temp / "w" / "a.exe")) << "written and closed";

  // A folder made later is watched as it appears.
  std::filesystem::create_directories(temp / "w" / "new" / "deeper");
  EXPECT_TRUE(log.wait_for(ChangeKind::Create, temp / "w" / "new"));
  // The event for "new" does not say that "deeper" is watched yet. The pause gives the watch time
  // to reach it before a file is written there.
  std::this_thread::sleep_for(100ms);
  write_file(temp / "w" / "new" / "deeper" / "b.exe");
  EXPECT_TRUE(log.wait_for(ChangeKind::Modify, temp / "w" / "new" / "deeper" / "b.exe"));

  // A rename inside the tree carries both names; one from outside its new name.
  std::filesystem::rename(temp / "w" / "a.exe", temp / "w" / "c.exe");
  EXPECT_TRUE(log.wait_for(ChangeKind::Rename, temp / "w" / "c.exe"));
  write_file(temp / "outside" / "d.exe");
  std::filesystem::rename(temp / "outside" / "d.exe", temp / "w" / "d.exe");
  // The old name lies in a folder that is not watched, so there is nothing to pair with and the
  // event has the new name alone. The move out below is the mirror case, reported under the old
  // name.
  EXPECT_TRUE(log.wait_for(ChangeKind::RenameTo, temp / "w" / "d.exe"));
  std::filesystem::rename(temp / "w" / "d.exe", temp / "outside" / "e.exe");
  EXPECT_TRUE(log.wait_for(ChangeKind::RenameFrom, temp / "w" / "d.exe"));
  // This has to run before the folder is renamed below: that Rename starts with "w/new" and would
  // fail the check for a.exe.
  for (const auto& e : log.events()) {
    if (e.kind == ChangeKind::Rename) {
      ASSERT_EQ(e.paths.size(), 2u);
      EXPECT_EQ(e.paths[0], temp / "w" / "a.exe");
    }
  }

  // A renamed folder keeps being watched under its new name.
  std::filesystem::rename(temp / "w" / "new", temp / "w" / "renamed");
  EXPECT_TRUE(log.wait_for(ChangeKind::Rename, temp / "w" / "renamed"));
  write_file(temp / "w" / "renamed" / "deeper" / "f.exe");
  EXPECT_TRUE(log.wait_for(ChangeKind::Modify, temp / "w" / "renamed" / "deeper" / "f.exe"));

  ASSERT_TRUE((*watch)->unwatch(temp / "w"));
  // The first unwatch took the folder off, so a second one for the same path is an error and not a
  // silent success.
  EXPECT_FALSE((*watch)->unwatch(temp / "w"));
  EXPECT_FALSE((*watch)->watch(temp / "nothing-here")) << "a folder that is not there";
}

TEST(ChangeWatchFileSystem, FallsBackToPerFolderAndSaysWhyWhenRefused) {
  TempFolder temp;
  EventLog log;
  std::string note;
  auto watch = open(Backend::FileSystem, log.handler(), &note);
  ASSERT_TRUE(watch) << watch.error();
  // Either backend is a pass, since the kernel and the process's rights decide which one opens.
  // Only a fallback has to leave a reason in the note, and the checks after this hold for both.
  if ((*watch)->backend() == "inotify") {
    EXPECT_FALSE(note.empty());
  } else {
    EXPECT_EQ((*watch)->backend(), "fanotify");
  }
  ASSERT_TRUE((*watch)->watch(temp.path()));
  write_file(temp / "x.exe");
  EXPECT_TRUE(log.wait_for(ChangeKind::Modify, temp / "x.exe"));
}

TEST(ChangeWatch, AFolderThatLeadsThroughALinkIsNotWatchedAndNoLinkIsEntered) {
  TempFolder temp;
  // The temporary folder may itself be reached through a link, which would get the good paths
  // refused as well. The canonical base leaves only the links made here.
  const auto base = std::filesystem::canonical(temp.path());
  std::filesystem::create_directories(base / "w" / "sub");
  std::filesystem::create_directories(base / "outside" / "sub");
  std::filesystem::create_directory_symlink(base / "outside", base / "w" / "to-outside");
  std::filesystem::create_directory_symlink(base / "w", base / "w-link");
  for (Backend backend : {Backend::PerFolder, Backend::FileSystem}) {
    EventLog log;
    auto watch = open(backend, log.handler());
    ASSERT_TRUE(watch) << watch.error();
    SCOPED_TRACE(std::string((*watch)->backend()));
    // A link as the folder itself or anywhere on its way.
    for (const auto& refused : {base / "w-link", base / "w-link" / "sub", base / "w" / "to-outside" / "sub"}) {
      SCOPED_TRACE(refused.native());
      auto watched = (*watch)->watch(refused);
      ASSERT_FALSE(watched);
      EXPECT_EQ(watched.error(), "the folder leads through a link");
    }
    // Watched as it is, a link inside leads nowhere: a change behind it is
    // not reported, a change in the tree is, under the real path.
    ASSERT_TRUE((*watch)->watch(base / "w" / "." / "sub" / ".."));
    // The write behind the link comes first, so when the event for inside.exe has arrived, one for
    // the earlier write has had its chance to be logged before the loop reads the log.
    write_file(base / "outside" / "sub" / "behind.exe");
    write_file(base / "w" / "sub" / "inside.exe");
    EXPECT_TRUE(log.wait_for(ChangeKind::Modify, base / "w" / "sub" / "inside.exe"));
    for (const auto& e : log.events()) {
      for (const auto& path : e.paths) EXPECT_TRUE(path.string().starts_with((base / "w").string())) << path;
    }
    // The roundabout spelling comes down to "w" here too, so a folder can be unwatched by the same
    // path it was watched by.
    ASSERT_TRUE((*watch)->unwatch(base / "w" / "." / "sub" / ".."));
  }
}

// Writes a file as another account, as a person does while the service
// watches: a child process that takes that account's ids first.
bool write_as(uid_t uid, const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group ids. The child leaves by _exit so that it does not run the test program's exit
    // handlers or flush its copied output buffers.
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(3);
    const char text[] = "written by the person";
    // The size less one leaves out the closing zero byte: 22 bytes in the array, 21 written. A
    // short write counts as a failure.
    const bool whole = ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    ::close(fd);
    ::_exit(whole ? 0 : 4);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  // A child ended by a signal has no exit status, so WIFEXITED is asked first; the codes 2, 3 and
  // 4 all come out as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ChangeWatchFileSystem, AsRootSeesAnotherAccountsFilesUnderTheFolderAsItReallyIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "whole-file-system notification needs root";
  constexpr uid_t kPerson = 54321;
  TempFolder temp;
  // A folder named through a link is not watched; named as it really is, its
  // changes come under that real path.
  std::filesystem::create_directories(temp / "real" / "Downloads");
  std::filesystem::create_directories(temp / "elsewhere");
  std::filesystem::create_directory_symlink(temp / "real", temp / "home");
  // The other account needs to pass through the temporary folder and "real" to reach "Downloads",
  // so they are opened up as well as the folders it writes in.
  for (const auto& folder : {temp.path(), temp / "real", temp / "real" / "Downloads", temp / "elsewhere"})
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  EventLog log;
  std::string note;
  auto watch = open(Backend::FileSystem, log.handler(), &note);
  ASSERT_TRUE(watch) << watch.error();
  if ((*watch)->backend() != "fanotify") GTEST_SKIP() << "this kernel refuses it: " << note;
  auto through_link = (*watch)->watch(temp / "home" / "Downloads");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "the folder leads through a link");
  const auto watched = std::filesystem::canonical(temp / "real" / "Downloads");
  ASSERT_TRUE((*watch)->watch(watched));

  ASSERT_TRUE(write_as(kPerson, watched / "theirs.com"));
  EXPECT_TRUE(log.wait_for(ChangeKind::Create, watched / "theirs.com"));
  EXPECT_TRUE(log.wait_for(ChangeKind::Modify, watched / "theirs.com")) << "written and closed by the person";

  // Moved in from a folder nobody watches; a folder made later is covered.
  ASSERT_TRUE(write_as(kPerson, temp / "elsewhere" / "moved.com"));
  std::filesystem::rename(temp / "elsewhere" / "moved.com", watched / "moved.com");
  EXPECT_TRUE(log.wait_for(ChangeKind::RenameTo, watched / "moved.com"));
  std::filesystem::create_directories(watched / "later");
  std::filesystem::permissions(watched / "later", std::filesystem::perms::all);
  ASSERT_TRUE(write_as(kPerson, watched / "later" / "deeper.com"));
  EXPECT_TRUE(log.wait_for(ChangeKind::Modify, watched / "later" / "deeper.com"));
  // The backend is told of changes on the whole file system, so the writes in "elsewhere" test
  // that events outside the watched folder are dropped.
  for (const auto& e : log.events()) {
    for (const auto& path : e.paths) {
      EXPECT_FALSE(path.string().starts_with((temp / "elsewhere").string())) << "outside the folder: " << path;
      EXPECT_TRUE(path.string().starts_with(watched.string())) << "not under the real folder: " << path;
    }
  }

  // Unwatched, the folder's changes stop coming.
  ASSERT_TRUE((*watch)->unwatch(watched));
  const auto seen = log.events().size();
  write_file(watched / "after.com");
  write_file(temp / "elsewhere" / "sentinel.com");
  // There is no event to wait for when none should come, so the test pauses and then compares the
  // count with the one taken after unwatch.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.events().size(), seen);
}

TEST(ChangeWatchInjected, EventsGoToTheWatchOpenedLast) {
  auto source = std::make_shared<InjectedSource>();
  auto factory = injected_factory(source);
  EventLog first_log, second_log;
  auto first = factory(first_log.handler());
  ASSERT_TRUE(first);
  auto second = factory(second_log.handler());
  ASSERT_TRUE(second);
  // If dropping the older watch cleared the source's handler, the emit below would find nobody and
  // return false.
  first->reset();  // an older watch going away leaves the newer one
  // The injected source calls the handler before emit returns, so the logs are read at once
  // without wait_for. The path need not exist.
  EXPECT_TRUE(source->emit({ChangeKind::Create, {"/a"}, false, {}}));
  EXPECT_EQ(second_log.events().size(), 1u);
  EXPECT_TRUE(first_log.events().empty());
  second->reset();
  EXPECT_FALSE(source->emit({ChangeKind::Create, {"/a"}, false, {}}));
}

}  // namespace change_watch_test
}  // namespace app_lib::platform::change_watch
