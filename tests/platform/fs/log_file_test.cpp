// The log file is its owner's alone: what it makes, what it keeps, and the
// names it refuses to write through.
#include "platform/fs/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "support/temp_folder.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

constexpr std::uintmax_t kMost = 1 << 20;

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Appends `text` on a thread of its own and gives what the log reported on
// standard error; fails the test (and lets the open go by reading `fifo`)
// when the append is still waiting after a few seconds.
std::string append_reported(LogFile& log, std::string_view text, const fs::path& fifo = {}) {
  testing::internal::CaptureStderr();
  auto done = std::async(std::launch::async, [&] { log.append(text); });
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the append waits on " << fifo;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (reader >= 0) ::close(reader);
  }
  return testing::internal::GetCapturedStderr();
}

TEST(LogFile, MakesItsFileOwnerOnlyAndKeepsAnExistingFilesMode) {
  TempFolder temp;
  // Even a mask that takes nothing away leaves the new file its owner's.
  const mode_t mask = ::umask(0);
  {
    LogFile log(temp / "new.log", kMost);
    log.append("one\n");
  }
  const auto existing = temp.write("existing.log", "before\n");
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  {
    LogFile log(existing, kMost);
    log.append("after\n");
  }
  ::umask(mask);
  EXPECT_EQ(mode_of(temp / "new.log"), 0600u);
  EXPECT_EQ(TempFolder::read(temp / "new.log"), "one\n");
  EXPECT_EQ(mode_of(existing), 0644u);
  EXPECT_EQ(TempFolder::read(existing), "before\nafter\n");
}

TEST(LogFile, NarrowedAccessTakesOthersOffAnExistingFile) {
  TempFolder temp;
  const auto existing = temp.write("narrowed.log", "before\n");
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  LogFile log(existing, kMost, OthersAccess::Narrowed);
  log.append("after\n");
  EXPECT_EQ(mode_of(existing), 0600u);
  // Widened again while it is open: narrowed again before the next line.
  ASSERT_EQ(::chmod(existing.c_str(), 0666), 0);
  log.append("again\n");
  EXPECT_EQ(mode_of(existing), 0600u);
  EXPECT_EQ(TempFolder::read(existing), "before\nafter\nagain\n");
}

// Each name holds something that is not the log's own regular file: nothing
// is written there or through it, the append never waits, and the reason is
// reported once however many lines are refused.
TEST(LogFile, RefusesLinksFifosAndFoldersAtItsNameWithoutWaiting) {
  struct Case {
    std::string_view what;
    std::function<void(const fs::path& name, const fs::path& target)> plant;
    std::string_view reason;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& name, const fs::path& target) { fs::create_symlink(target, name); },
       "it is a symbolic link, which the log does not follow"},
      {"a link to nothing",
       [](const fs::path& name, const fs::path& target) {
         fs::remove(target);
         fs::create_symlink(target, name);
       },
       "it is a symbolic link, which the log does not follow"},
      {"a FIFO no one reads",
       [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file"},
      {"a folder", [](const fs::path& name, const fs::path&) { fs::create_directory(name); },
       "it is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const auto target = temp.write("target", "kept\n");
    const auto name = temp / "refused.log";
    c.plant(name, target);
    const bool had_target = fs::exists(target);
    LogFile log(name, kMost);
    const std::string reported = append_reported(log, "line\n", name) + append_reported(log, "line\n", name);
    EXPECT_EQ(reported, "the log " + name.string() + " is not written: " + std::string(c.reason) + "\n");
    EXPECT_EQ(fs::exists(target), had_target);
    if (had_target) {
      EXPECT_EQ(TempFolder::read(target), "kept\n");
    }
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(name)));
  }
}

TEST(LogFile, RefusesAFifoThatIsReadAndWritesNothingIntoIt) {
  TempFolder temp;
  const auto name = temp / "read.log";
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  // With a reader the open itself succeeds: the file's kind refuses it.
  const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  LogFile log(name, kMost);
  EXPECT_NE(append_reported(log, "line\n", name).find("it is a FIFO, not a regular file"), std::string::npos);
  // No byte came: the reader finds the FIFO empty (or the writer gone).
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

// A line after the name was replaced by a link goes neither through the link
// nor into the file that was moved away.
TEST(LogFile, LetsGoOfItsFileWhenALinkTakesItsName) {
  TempFolder temp;
  const auto name = temp / "swapped.log";
  const auto target = temp.write("target", "kept\n");
  LogFile log(name, kMost);
  log.append("first\n");
  fs::rename(name, temp / "moved.log");
  fs::create_symlink(target, name);
  EXPECT_NE(append_reported(log, "second\n").find("it is a symbolic link"), std::string::npos);
  EXPECT_EQ(TempFolder::read(target), "kept\n");
  EXPECT_EQ(TempFolder::read(temp / "moved.log"), "first\n");
  // The name free again: the log is made anew and the refusal is over.
  fs::remove(name);
  EXPECT_EQ(append_reported(log, "third\n"), "");
  EXPECT_EQ(TempFolder::read(name), "third\n");
}

// In a folder that every account may write to, only a file of the log's own
// account is written; another account's file there is refused.
TEST(LogFile, InAFolderOthersMayWriteToRefusesAnotherAccountsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account takes root";
  TempFolder temp;
  const auto shared = temp / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const auto planted = shared / "planted.log";
  temp.write("shared/planted.log", "theirs\n");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  LogFile theirs(planted, kMost);
  EXPECT_NE(append_reported(theirs, "line\n")
                .find("it belongs to account 65534 in a folder that other accounts "
                      "may write to"),
            std::string::npos);
  EXPECT_EQ(TempFolder::read(planted), "theirs\n");

  LogFile own(shared / "own.log", kMost);
  EXPECT_EQ(append_reported(own, "line\n"), "");
  EXPECT_EQ(TempFolder::read(shared / "own.log"), "line\n");
}

}  // namespace
}  // namespace app_lib::platform
