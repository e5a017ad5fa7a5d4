// Junk files end to end on a fixture computer: what the scan lists, what it
// leaves for age, use and links, and what a clean deletes.
#include "engine/optimizer/junk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "optimizer_fixture.h"
#include "platform/paths.h"

namespace app_lib::optimizer {
namespace {

namespace stdfs = std::filesystem;

// Keeps a file open for the life of the object, as a running program would.
struct HeldOpen {
  explicit HeldOpen(const stdfs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~HeldOpen() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

void set_future_time(const stdfs::path& path) {
  const timespec when[2] = {{::time(nullptr) + 3 * 86400, 0}, {::time(nullptr) + 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
}

class JunkTest : public testing::OptimizerTest {
 protected:
  JunkTest() {
    temp = folder("Temp");
    local_temp = folder("Local/Temp");
    outside = folder("Outside");
    env("TEMP", temp.string());
    env("TMP", std::nullopt);
    env("LOCALAPPDATA", (temp_ / "Local").string());
    // Files made now are a few seconds old; the age rules see them two days on.
    env("CORVANTIS_CLOCK_SHIFT", "172800");
    env("TMPDIR", std::nullopt);
    // The person's own fall-back temporary folder lies in the runtime folder.
    auto mine = saved_folders_;
    mine.runtime = temp_ / "run";
    platform::set_folders(mine);

    temp_.write("Temp/old.tmp", "12345");
    temp_.write("Temp/held.tmp", "held!!");
    set_future_time(temp_.write("Temp/future.tmp", "newer"));
    temp_.write("Temp/cache/a.bin", "aaaa");
    temp_.write("Temp/cache/deep/b.bin", "bbbbbb");
    temp_.write("Temp/busy/c.bin", "cc");
    temp_.write("Temp/linked/d.bin", "d");
    stdfs::create_directory_symlink(outside, temp / "linked" / "out");
    stdfs::create_directory_symlink(outside, temp / "outside-link");
    temp_.write("Outside/keep.txt", "precious");
    temp_.write("Local/Temp/setup.log", "log lines");
    temp_.write("Local/Temp/data.bin", "not a log");
  }

  const JunkItem* listed(const JunkScan& scan, const stdfs::path& path) {
    auto it = std::find_if(scan.files.begin(), scan.files.end(),
                           [&](const JunkItem& item) { return item.path == path.string(); });
    return it == scan.files.end() ? nullptr : &*it;
  }

  ~JunkTest() override { platform::set_folders(saved_folders_); }

  platform::Folders saved_folders_ = platform::folders();
  stdfs::path temp, local_temp, outside;
};

TEST_F(JunkTest, ScanListsOldFilesAndLeavesWhatIsNewInUseOrLinked) {
  HeldOpen held(temp / "held.tmp");
  HeldOpen busy(temp / "busy" / "c.bin");
  ASSERT_GE(held.fd, 0);
  const JunkScan scan = scan_junk();

  const JunkItem* old = listed(scan, temp / "old.tmp");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->size_bytes, 5u);
  EXPECT_EQ(old->category, "Temporary Files");
  const JunkItem* cache = listed(scan, temp / "cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->folder);
  EXPECT_EQ(cache->file_count, 2u);
  EXPECT_EQ(cache->size_bytes, 10u);
  const JunkItem* log = listed(scan, local_temp / "setup.log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->category, "Log Files");

  // Not listed: the open file and the folder holding one, the future-dated
  // file, the folder with a link inside, the link itself, a local non-log.
  for (const char* name : {"held.tmp", "busy", "future.tmp", "linked", "outside-link"})
    EXPECT_EQ(listed(scan, temp / name), nullptr) << name;
  EXPECT_EQ(listed(scan, local_temp / "data.bin"), nullptr);
  EXPECT_EQ(scan.files.size(), 3u);
  EXPECT_EQ(scan.in_use_files, 1u);
  EXPECT_EQ(scan.in_use_bytes, 6u);
  EXPECT_EQ(scan.in_use_folders, 1u);
  EXPECT_EQ(scan.recent_bytes, 5u);
  EXPECT_EQ(scan.total_files, 4u);
  EXPECT_EQ(scan.total_size_bytes, 5u + 10u + 9u);
  ASSERT_EQ(scan.categories.size(), 3u);
  EXPECT_EQ(scan.categories.front().name, "Temporary Folders");
}

TEST_F(JunkTest, CleanDeletesOnlyChosenJunkAndNeverThroughALink) {
  std::vector<CleanupResult> ticks;
  std::vector<std::string> chosen = {
      (temp / "old.tmp").string(),         (temp / "cache").string(),
      (local_temp / "setup.log").string(), (temp / "held.tmp").string(),
      (temp / "future.tmp").string(),      (temp / "linked").string(),
      (temp / "outside-link").string(),    (temp / "outside-link" / "keep.txt").string(),
      (outside / "keep.txt").string(),     (temp / "cache" / "deep").string(),
      "relative/../../etc/passwd"};
  CleanupResult totals;
  {
    HeldOpen held(temp / "held.tmp");
    totals = clean_junk(chosen, [&](const CleanupResult& t) { ticks.push_back(t); });
  }
  EXPECT_FALSE(stdfs::exists(temp / "old.tmp"));
  EXPECT_FALSE(stdfs::exists(temp / "cache"));
  EXPECT_FALSE(stdfs::exists(local_temp / "setup.log"));
  // Kept: the open file, the future-dated one, the folder with a link (and
  // what it holds) and everything outside.
  for (const auto& kept :
       {temp / "held.tmp", temp / "future.tmp", temp / "linked" / "d.bin", outside / "keep.txt"})
    EXPECT_TRUE(stdfs::exists(kept)) << kept;
  EXPECT_TRUE(stdfs::is_symlink(temp / "outside-link"));

  EXPECT_EQ(totals.files_cleaned, 4u);
  EXPECT_EQ(totals.bytes_freed, 5u + 10u + 9u);
  EXPECT_EQ(totals.files_left, 3u);  // held, future and the linked folder's file
  EXPECT_EQ(totals.bytes_left, 6u + 5u + 1u);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.back(), totals);
}

TEST_F(JunkTest, CleanRefusesEverythingWhenNoTemporaryFolderIsKnown) {
  env("TEMP", std::nullopt);
  env("LOCALAPPDATA", std::nullopt);
  const auto totals = clean_junk({(temp / "old.tmp").string()}, nullptr);
  EXPECT_TRUE(stdfs::exists(temp / "old.tmp"));
  EXPECT_EQ(totals, CleanupResult{});
}

TEST_F(JunkTest, ASharedOrUnsetTempGivesThePersonsOwnFolderOnly) {
  // A folder every account may write, as /tmp is.
  const stdfs::path shared = folder("Shared");
  stdfs::permissions(shared, stdfs::perms::all | stdfs::perms::sticky_bit);
  temp_.write("Shared/someone-elses.tmp", "theirs");
  const std::string own = (temp_ / "run" / "temp").string();
  struct Case {
    std::optional<std::string> temp_var, tmp_var;
    std::vector<std::string> roots;
  } cases[] = {
      {std::nullopt, std::nullopt, {own}},
      {shared.string(), std::nullopt, {own}},
      {shared.string(), shared.string(), {own}},
      {"/tmp", std::nullopt, {own}},
      {shared.string(), temp.string(), {temp.string()}},
      {temp.string(), temp.string(), {temp.string()}},
  };
  for (const auto& c : cases) {
    env("TEMP", c.temp_var);
    env("TMP", c.tmp_var);
    EXPECT_EQ(temp_roots(), c.roots) << c.temp_var.value_or("unset") << " " << c.tmp_var.value_or("unset");
  }
  // What is old in the shared folder is neither listed nor cleaned; the
  // person's own folder is.
  env("TEMP", shared.string());
  env("TMP", std::nullopt);
  temp_.write("run/temp/mine.tmp", "mine");
  const JunkScan scan = scan_junk();
  EXPECT_EQ(listed(scan, shared / "someone-elses.tmp"), nullptr);
  EXPECT_NE(listed(scan, stdfs::path(own) / "mine.tmp"), nullptr);
  const auto totals = clean_junk({(shared / "someone-elses.tmp").string(), own + "/mine.tmp"}, nullptr);
  EXPECT_TRUE(stdfs::exists(shared / "someone-elses.tmp"));
  EXPECT_FALSE(stdfs::exists(stdfs::path(own) / "mine.tmp"));
  EXPECT_EQ(totals.files_cleaned, 1u);
}

}  // namespace
}  // namespace app_lib::optimizer
