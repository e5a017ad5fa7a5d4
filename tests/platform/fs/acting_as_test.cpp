// A thread that acts as a person reaches only what the person could, while
// the other threads keep the process's own rights, and gets its own back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/fs/take_file.h"
#include "platform/fs/user_access.h"
#include "support/as_user.h"
#include "support/temp_folder.h"

namespace app_lib::platform::user_access {
namespace acting_as_test {

using test_support::TempFolder;

bool opens(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(ActingAs, TheThreadReachesOnlyWhatThePersonCouldUntilItEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  TempFolder temp;
  const auto closed = temp / "closed";
  const auto open_to_all = temp / "open";
  std::filesystem::create_directories(closed);
  std::filesystem::create_directories(open_to_all);
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  std::filesystem::permissions(open_to_all, std::filesystem::perms::all);
  const Identity person{test_support::kPersonUid, kNoGroup, {}};
  // A thread of the process that keeps root's rights meanwhile (one made
  // while the thread acts would start with the person's).
  std::atomic<int> phase{0};
  std::atomic<bool> other_opened{false};
  std::thread other([&] {
    while (phase.load() != 1) std::this_thread::yield();
    other_opened = opens(closed);
    phase = 2;
  });
  {
    auto acting = ActingAs::begin(person);
    if (!acting) {
      phase = 1;
      other.join();
      FAIL() << acting.error();
    }
    EXPECT_FALSE(opens(closed)) << "a root-only folder";
    EXPECT_TRUE(opens(open_to_all));
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    EXPECT_TRUE(other_opened);
  }
  other.join();
  EXPECT_TRUE(opens(closed)) << "the thread's own rights are back";

  // A folder opened for a person: every open through it is the person's.
  temp.write("open/readable.txt", "x");
  temp.write("open/private/secret.txt", "y");
  std::filesystem::permissions(open_to_all / "private", std::filesystem::perms::owner_all);
  auto folder = fs::Directory::open_no_links(open_to_all, std::make_shared<const Identity>(person));
  ASSERT_TRUE(folder) << folder.error().display();
  EXPECT_TRUE(folder->entries().has_value());
  EXPECT_TRUE(folder->open_file_below("readable.txt").has_value());
  EXPECT_FALSE(folder->open_child("private").has_value());
  EXPECT_FALSE(folder->open_file_below("private/secret.txt").has_value());
  EXPECT_FALSE(fs::Directory::open_no_links(closed, std::make_shared<const Identity>(person)).has_value());
  EXPECT_TRUE(fs::Directory::open_no_links(closed).has_value())
      << "without a person, the process's own rights";
}

TEST(ActingAs, AHeldFileIsRemovableByAPersonOnlyWhereTheyCouldRemoveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const std::uint32_t person = test_support::kPersonUid;
  struct Case {
    const char* folder;
    unsigned mode;
    std::uint32_t folder_owner;
    std::uint32_t file_owner;
    bool removable;
  };
  const Case cases[] = {
      {"own", 0755, person, 0, true},             // their own folder, whoever's file
      {"system", 0755, 0, person, false},         // a folder they may not write
      {"shared-theirs", 01777, 0, person, true},  // a shared folder, their file
      {"shared-root", 01777, 0, 0, false},        // a shared folder, another's file
      {"open-to-all", 0777, 0, 0, true},          // anyone may remove there
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto file = temp.write(std::string(c.folder) + "/x.com", "x");
    ASSERT_EQ(::chown(file.parent_path().c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(file.parent_path().c_str(), c.mode), 0);
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
    auto held = take::HeldFile::open(file);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->removable_by(Identity{person, kNoGroup, {}}), c.removable);
  }
}

TEST(ActingAs, AFileThatIsGoneIsRemovableByAPersonOnlyWhereTheyCouldHaveRemovedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const std::uint32_t person = test_support::kPersonUid;
  struct Case {
    const char* folder;  // made below the test's folder; the file in it is not there
    unsigned mode;
    std::uint32_t folder_owner;
    std::optional<std::uint32_t> file_owner;
    bool removable;
  };
  const Case cases[] = {
      {"own", 0755, person, 0, true},
      {"system", 0755, 0, person, false},
      {"shared-theirs", 01777, 0, person, true},
      {"shared-root", 01777, 0, 0, false},
      {"shared-unknown", 01777, 0, std::nullopt, false},  // an owner never read
      {"open-to-all", 0777, 0, std::nullopt, true},
      {"closed/own", 0755, person, person, false},  // inside a folder they may not enter
  };
  TempFolder temp;
  std::filesystem::create_directories(temp / "closed");
  ASSERT_EQ(::chmod((temp / "closed").c_str(), 0700), 0);
  const Identity who{person, kNoGroup, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto folder = temp / c.folder;
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(could_remove(who, folder / "x.com", c.file_owner), c.removable);
    // A folder that is gone as well: the nearest one there is judged.
    EXPECT_EQ(could_remove(who, folder / "gone" / "deeper" / "x.com", c.file_owner), c.removable);
  }
  // The person's own folder reached through a link, or spelt with "..", is
  // never judged removable; nor is a path that is not whole.
  std::filesystem::create_symlink(temp / "own", temp / "to-own");
  EXPECT_FALSE(could_remove(who, temp / "to-own" / "x.com", person));
  EXPECT_FALSE(could_remove(who, temp / "system" / ".." / "own" / "x.com", person));
  EXPECT_FALSE(could_remove(who, "own/x.com", person));
}

TEST(ActingAs, AThreadThatAlreadyHasThePersonsIdsChangesNothing) {
  const Identity self{static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), {}};
  auto acting = ActingAs::begin(self);
  ASSERT_TRUE(acting) << acting.error();
  TempFolder temp;
  EXPECT_TRUE(opens(temp.path()));
}

// A restore puts the file back as the person with the group, mode and
// modification time it had, and replaces whatever stands at the name (a file
// of someone else, a link) without writing into it.
TEST(ActingAs, ARestoredFileIsTheOwnersWithItsGroupModeAndTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  TempFolder temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const auto folder = temp / "place";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::uint32_t group = 4242;
  const Identity person{test_support::kPersonUid, kNoGroup, {group}};
  const std::string bytes = "put back";
  const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const std::int64_t when = 1'600'000'000'123'456'789;

  const auto someone_elses = temp.write("elsewhere.txt", "not to be written");
  ASSERT_EQ(::chown(someone_elses.c_str(), test_support::kPersonUid, test_support::kPersonUid), 0);
  struct Case {
    const char* name;
    const char* standing;  // "", "link" or "hard link"
  };
  for (const Case& c : {Case{"new.com", ""}, Case{"link.com", "link"}, Case{"hard.com", "hard link"}}) {
    SCOPED_TRACE(c.name);
    const auto path = folder / c.name;
    if (std::string_view(c.standing) == "link") std::filesystem::create_symlink(someone_elses, path);
    if (std::string_view(c.standing) == "hard link") std::filesystem::create_hard_link(someone_elses, path);
    ASSERT_TRUE(restore_file_as(person, path.string(), content, FileOrigin{std::nullopt, group, 0640, when}))
        << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, test_support::kPersonUid);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
    EXPECT_EQ(TempFolder::read(path), bytes);
  }
  EXPECT_EQ(TempFolder::read(someone_elses), "not to be written");
  // In a folder whose entries only their owners may replace, another
  // account's link stays and nothing is written through it.
  const auto sticky = temp / "sticky";
  std::filesystem::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  std::filesystem::create_symlink(someone_elses, sticky / "x.com");
  EXPECT_FALSE(restore_file_as(person, (sticky / "x.com").string(), content, FileOrigin{}));
  EXPECT_TRUE(std::filesystem::is_symlink(sticky / "x.com"));
  EXPECT_EQ(TempFolder::read(someone_elses), "not to be written");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sticky), std::filesystem::directory_iterator()), 1);
  // A group the person is not a member of leaves the file in their own; no
  // new file is left beside the name.
  const auto path = folder / "other-group.com";
  ASSERT_TRUE(restore_file_as(person, path.string(), content, FileOrigin{std::nullopt, 0, 0600, std::nullopt}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kNoGroup);
  std::size_t names = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.exists() ? 1 : 0;
  EXPECT_EQ(names, 4u);

  // Root puts a file back for an owner who may not write there: the file is
  // the owner's, and a name that stands is never replaced.
  const auto closed = temp / "closed";
  std::filesystem::create_directories(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
  const FileOrigin theirs{test_support::kPersonUid, group, 0600, when};
  EXPECT_FALSE(restore_file_as(person, (closed / "x.com").string(), content, theirs));
  const Identity root{0, 0, {}};
  ASSERT_TRUE(restore_file_as(root, (closed / "x.com").string(), content, theirs));
  ASSERT_EQ(::stat((closed / "x.com").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, test_support::kPersonUid);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_FALSE(restore_file_as(root, (closed / "x.com").string(), content, theirs));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(closed), std::filesystem::directory_iterator()), 1);
}

}  // namespace acting_as_test
}  // namespace app_lib::platform::user_access
