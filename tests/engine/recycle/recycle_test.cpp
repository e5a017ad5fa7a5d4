// Moving a found file to the Recycle Bin, which here is the trash of the
// file's own mount: the move with its note, and the refusals that leave the
// file where it was.
#include "engine/recycle/recycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/optimizer/optimizer_fixture.h"
#include "platform/fs/file_care.h"

namespace app_lib::recycle {
namespace recycle_test {

namespace stdfs = std::filesystem;
namespace reg = platform::registry;

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also proves that the file is there.
std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecycleBinTest : public optimizer::testing::OptimizerTest {
 protected:
  RecycleBinTest() {
    // The data folder has to be redirected before the first move. On Linux the user's trash is the
    // Trash folder under XDG_DATA_HOME, so this keeps the moves out of the real one and lets the
    // tests read the result.
    env("XDG_DATA_HOME", folder("data").string());
    trash = temp_ / "data" / "Trash";
  }
  // An ASSERT that fails here returns from this helper only; the test that called it is marked
  // failed but keeps running.
  void set_dword(std::string_view key_path, std::string_view name, std::uint32_t value) {
    auto key = reg::create_key(reg::Hive::CurrentUser, key_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(name, reg::Value::dword(value)));
  }
  stdfs::path trash;
};

TEST_F(RecycleBinTest, TheFileGoesToTheTrashWithANoteOfWhereItCameFrom) {
  const auto first = temp_.write("Docs/report one.txt", "first");
  const auto second = temp_.write("Other/report one.txt", "second");
  ASSERT_TRUE(move_to_recycle_bin(first));
  ASSERT_TRUE(move_to_recycle_bin(second));
  EXPECT_FALSE(stdfs::exists(first));
  EXPECT_EQ(read_all(trash / "files" / "report one.txt"), "first");
  // Both files have the same name, so the second gets a number after its whole name, extension
  // included, and the first stays as it was.
  EXPECT_EQ(read_all(trash / "files" / "report one.txt.1"), "second");
  const auto note = read_all(trash / "info" / "report one.txt.trashinfo");
  EXPECT_TRUE(note.starts_with("[Trash Info]\nPath=")) << note;
  // The note percent-encodes the path: the blank becomes %20 while the slash stays. Only the end
  // of the path is compared, because the temporary folder comes before it.
  EXPECT_NE(note.find("Docs/report%20one.txt\n"), std::string::npos) << note;
  EXPECT_NE(note.find("\nDeletionDate="), std::string::npos) << note;
}

TEST_F(RecycleBinTest, TheOffSwitchesOfThePersonAndOfTheDriveRefuseAndKeepTheFile) {
  const auto file = temp_.write("Docs/keep.txt", "kept");
  set_dword(kPolicyKey, "NoRecycleFiles", 1);
  auto refused = move_to_recycle_bin(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRecycleBinOff);
  // Both switches refuse with the same error, so this one must be off again before the drive's is
  // set. Otherwise the second refusal would not show which switch caused it.
  set_dword(kPolicyKey, "NoRecycleFiles", 0);

  const auto guid = platform::care::volume_guid(file.parent_path());
  ASSERT_TRUE(guid);
  // The volume's identifier is appended straight to the key prefix, so the switch belongs to the
  // one volume that holds the file's folder.
  set_dword(std::string(kVolumeKey) + *guid, "NukeOnDelete", 1);
  refused = move_to_recycle_bin(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRecycleBinOff);
  EXPECT_EQ(read_all(file), "kept");
  // Another volume's switch does not count.
  set_dword(std::string(kVolumeKey) + *guid, "NukeOnDelete", 0);
  set_dword(std::string(kVolumeKey) + "{00000000-0000-0000-0000-000000000000}", "NukeOnDelete", 1);
  // The file's own volume now has the value 0 and a different one has 1. The move succeeds, so a
  // switch that is present but zero does not refuse.
  EXPECT_TRUE(move_to_recycle_bin(file));
}

TEST_F(RecycleBinTest, AFileAProgramHoldsOpenStays) {
  const auto file = temp_.write("Docs/open.txt", "in use");
  // POSIX lets an open file be renamed, so the move would not fail by itself here; the refusal has
  // to come from a check for open descriptors. The descriptor belongs to the test's own process,
  // so that counts as a holder too.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto refused = move_to_recycle_bin(file);
  ::close(fd);
  // The descriptor is already closed at this point, so an ASSERT that returns early does not leak
  // it.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Windows did not move it to the Recycle Bin (error 0x20). It may be open in a program.");
  EXPECT_EQ(read_all(file), "in use");
}

}  // namespace recycle_test
}  // namespace app_lib::recycle
