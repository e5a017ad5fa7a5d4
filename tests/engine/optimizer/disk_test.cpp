// The drive list and one drive's fullest top-level folders on fixture drives.
#include "engine/optimizer/disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/records/record.h"
#include "optimizer_fixture.h"

namespace app_lib::optimizer {
namespace disk_test {

namespace stdfs = std::filesystem;

class DiskUsageTest : public testing::OptimizerTest {
 protected:
  DiskUsageTest() {
    drive = folder("DriveC");
    // D names a folder that is not there: listed, with no space read.
    env("CORVANTIS_DRIVES", "C=" + drive.string() + ";D=" + (temp_ / "not-there").string());
  }
  stdfs::path drive;
};

// df's figures: a drive of 252 GB with 22 GB free to everyone and 156 GB
// kept for root is 74 GB used, 77 % of what files may take, never 91 % of
// its size; a drive without such blocks is counted the same either way.
TEST(DiskShare, UsedIsOfUsedAndFreeAsDfCountsIt) {
  namespace info = platform::system_info;
  constexpr std::uint64_t GB = 1'000'000'000;
  struct Case {
    info::DiskSpace space;
    std::uint64_t used;
    double percent;
  } cases[] = {
      {{252 * GB, 22 * GB, 156 * GB}, 74 * GB, 74.0 / 96.0 * 100.0},
      {{100 * GB, 25 * GB, 0}, 75 * GB, 75.0},
      {{100 * GB, 100 * GB, 0}, 0, 0.0},
      {{0, 0, 0}, 0, 0.0},
      {{10 * GB, 8 * GB, 5 * GB}, 0, 0.0},  // figures that do not add up count nothing used
  };
  for (const auto& c : cases) {
    EXPECT_EQ(info::used_bytes(c.space), c.used) << c.space.total_bytes;
    EXPECT_NEAR(info::used_percent(c.space), c.percent, 1e-9) << c.space.total_bytes;
  }
}

TEST_F(DiskUsageTest, DrivesAreListedInLetterOrderWithTheirSpaceOnly) {
  const auto drives = disk_drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].drive, "C:\\");
  EXPECT_GT(drives[0].total_bytes, 0u);
  // As df counts them: the blocks kept for root are neither used nor free.
  const auto space = platform::system_info::disk_space(drive);
  ASSERT_TRUE(space);
  // Another program may write to that disk meanwhile.
  EXPECT_NEAR(static_cast<double>(drives[0].used_bytes),
              static_cast<double>(platform::system_info::used_bytes(*space)), 64.0 * (1 << 20));
  EXPECT_NEAR(drives[0].usage_percent,
              static_cast<double>(drives[0].used_bytes) /
                  static_cast<double>(drives[0].used_bytes + drives[0].free_bytes) * 100.0,
              0.01);
  EXPECT_EQ(drives[1], (DriveUsage{"D:\\", 0, 0, 0, 0.0}));
  // The drive list's element has its five keys, in order, and no folders.
  EXPECT_EQ(codec::to_text(drives[1]),
            R"({"drive":"D:\\","total_bytes":0,"used_bytes":0,"free_bytes":0,"usage_percent":0.0})");
}

TEST_F(DiskUsageTest, TopFoldersCountTheirOwnFilesLargestFirstAtMostFifteen) {
  // Sixteen folders of 1 to 16 files of 100 bytes (listed in no particular
  // order), one holding only a sub-folder, a link to a full folder, and a
  // loose file at the root.
  for (int n = 1; n <= 16; ++n) {
    for (int f = 0; f < n; ++f)
      temp_.write("DriveC/f" + std::to_string(n) + "/x" + std::to_string(f), std::string(100, 'x'));
  }
  temp_.write("DriveC/nested/inner/big", std::string(100000, 'y'));
  stdfs::create_directory_symlink(drive / "f16", drive / "link-to-f16");
  temp_.write("DriveC/loose.bin", std::string(5000, 'z'));

  const auto usage = analyze_disk_usage("C:\\");
  EXPECT_EQ(usage.drive, "C:\\");
  EXPECT_GT(usage.total_bytes, 0u);
  ASSERT_EQ(usage.top_folders.size(), kTopFolders);
  EXPECT_EQ(usage.top_folders.front().name, "f16");
  EXPECT_EQ(usage.top_folders.front().size_bytes, 1600u);
  EXPECT_EQ(usage.top_folders.front().path, (drive / "f16").string());
  EXPECT_EQ(usage.top_folders.back().name, "f2");
  for (const auto& f : usage.top_folders) {
    EXPECT_NE(f.name, "nested");
    EXPECT_NE(f.name, "link-to-f16");
  }
  // A sub-folder of a drive belongs to that drive.
  const auto sub = analyze_disk_usage("C:\\f3");
  EXPECT_EQ(sub.total_bytes, usage.total_bytes);
  EXPECT_TRUE(sub.top_folders.empty());
}

TEST_F(DiskUsageTest, ARootOfNoDriveHasNoSpaceAndNoFolders) {
  for (const char* root : {"", "Q:\\", "D:\\"}) {
    const auto usage = analyze_disk_usage(root);
    EXPECT_EQ(usage.drive, root);
    EXPECT_EQ(usage.total_bytes, 0u) << root;
    EXPECT_EQ(usage.usage_percent, 0.0) << root;
    EXPECT_TRUE(usage.top_folders.empty()) << root;
  }
}

// Disks mounted inside each other: a folder belongs to the deepest disk that
// leads to it, not to the first one listed.
TEST_F(DiskUsageTest, AFolderBelongsToTheDeepestDiskAboveIt) {
  const stdfs::path inner = drive / "inner-not-mounted";
  env("CORVANTIS_DRIVES", "C=" + drive.string() + ";D=" + inner.string());
  EXPECT_GT(analyze_disk_usage(drive.string()).total_bytes, 0u);
  // D's folder is not there: its disk has no space to read, and C's is not used.
  EXPECT_EQ(analyze_disk_usage((inner / "sub").string()).total_bytes, 0u);
  EXPECT_GT(analyze_disk_usage((drive / "other").string()).total_bytes, 0u);
}

}  // namespace disk_test
}  // namespace app_lib::optimizer
