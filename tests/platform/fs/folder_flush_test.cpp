// The new-file writers report a folder whose flush fails after their files
// were renamed into it. The kernel fails a folder's flush only when the disk
// does, so the test program's own `fsync` (support/failing_flush) fails every
// flush of a folder while a FailingFolderFlush is alive.
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/fs/file_sync.h"
#include "platform/fs/fs.h"
#include "support/failing_flush.h"
#include "support/temp_folder.h"

namespace {

namespace fs = app_lib::platform::fs;
namespace stdfs = std::filesystem;

using app_lib::test_support::FailingFolderFlush;

// Each writer, given the folder and the file's new bytes, writes "a.txt".
struct Writer {
  const char* name;
  std::expected<void, app_lib::IoError> (*write)(const stdfs::path& file, const std::string& bytes);
};

const Writer kWriters[] = {
    {"replace_file",
     [](const stdfs::path& file, const std::string& bytes) { return fs::replace_file(file, bytes); }},
    {"replace_files",
     [](const stdfs::path& file, const std::string& bytes) {
       const fs::FileBytes one{file, bytes};
       return fs::replace_files({&one, 1});
     }},
    {"NewFile::commit_all",
     [](const stdfs::path& file, const std::string& bytes) -> std::expected<void, app_lib::IoError> {
       auto made = fs::NewFile::create(file, 0600, fs::NewFile::Temp::Unique);
       if (!made) return std::unexpected(made.error());
       if (auto written = made->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
           !written)
         return written;
       fs::NewFile* files[] = {&*made};
       return fs::NewFile::commit_all(files);
     }},
};

TEST(FolderFlush, AFailedFolderFlushIsReportedWithTheFileLeftUnderItsName) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    app_lib::test_support::TempFolder dir;
    const stdfs::path file = dir.path() / "a.txt";
    ASSERT_TRUE(fs::replace_file(file, "old"));
    {
      FailingFolderFlush failing(EIO);
      auto written = writer.write(file, "new");
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().os_code, EIO);
    }
    // The rename happened before the flush: the new bytes stand, and no
    // temporary file is left beside them.
    EXPECT_EQ(app_lib::test_support::TempFolder::read(file), "new");
    std::size_t entries = 0;
    for (const auto& entry : stdfs::directory_iterator(dir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
    // A file system that cannot flush folders at all is no failure.
    FailingFolderFlush unsupported(EINVAL);
    EXPECT_TRUE(writer.write(file, "newer"));
    EXPECT_EQ(app_lib::test_support::TempFolder::read(file), "newer");
  }
}

TEST(FolderFlush, TheCallerMayTakeTheFolderFlushOver) {
  app_lib::test_support::TempFolder dir;
  const stdfs::path file = dir.path() / "a.txt";
  FailingFolderFlush failing(EIO);
  auto made = fs::NewFile::create(file, 0600, fs::NewFile::Temp::Fixed);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->write({reinterpret_cast<const std::uint8_t*>("x"), 1}));
  EXPECT_TRUE(made->commit(fs::NewFile::FolderFlush::ByCaller));
  EXPECT_FALSE(fs::sync_folder(dir.path()));
}

}  // namespace
