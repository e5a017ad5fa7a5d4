/*
 * Checks that files are read and written with the rights of the person signed in to a session, and
 * that SIDs are turned into people correctly. The file tests share a fixture that, as root, builds
 * a folder tree for another account and then calls ActAsUser with a session number, an owner SID
 * and a path. Session lookup is replaced by a function that knows one session, so no real sign-in
 * is needed. The SID tests at the end touch no files and run without root.
 */
#include "service/protection/act_as_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/protection/dispatch.h"
#include "support/temp_folder.h"

namespace act_as_user_test {
namespace {

namespace fs = std::filesystem;
using app_lib::protection_service::host::ActAsUser;
using app_lib::protection_service::host::kNotThisPerson;
using app_lib::protection_service::host::PersonAccess;
using app_lib::test_support::TempFolder;

// An account that no entry of the account database names.
constexpr std::uint32_t kOtherUid = 54321;
constexpr std::uint32_t kTheSession = 7;
const std::string kOtherSid = "S-1-22-1-54321";

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Session 7 is the other account's; every other session has no one.
ActAsUser acting_for_the_other_account() {
  // Only the session lookup and the time limit are set here; the other settings keep their
  // defaults.
  PersonAccess access;
  access.session_person = [](std::uint32_t session) -> std::expected<std::uint32_t, std::string> {
    if (session == kTheSession) return kOtherUid;
    return std::unexpected(std::string("no one is signed in to session ") + std::to_string(session));
  };
  access.limits.time = std::chrono::seconds(20);
  return ActAsUser(access);
}

// A folder tree of the other account's: home/ (0700, theirs) holding their
// own file, a file of root's readable by root only, a link to a folder
// outside and a link to a file outside.
class PersonFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both chown to another account and acting as it need root. A skip in SetUp also keeps the
    // test body from running, so no test sees a half-built tree.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    home = (temp / "home").string();
    outside = (temp / "outside").string();
    fs::create_directories(home);
    fs::create_directories(outside);
    temp.write("outside/secret.txt", "outside secret");
    temp.write("home/own.txt", "my own words");
    temp.write("home/root_only.txt", "root's");
    // This file stays root's although it lies in the person's own folder, so its own mode alone
    // must refuse the person.
    ASSERT_EQ(::chmod((home + "/root_only.txt").c_str(), 0600), 0);
    fs::create_directory_symlink(outside, home + "/linked_folder");
    fs::create_symlink(outside + "/secret.txt", home + "/linked_file.txt");
    // Everything was made by root, so ownership is handed over last. With mode 0700 and root as
    // owner, the person could not even enter the folder.
    ASSERT_EQ(::chown(home.c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown((home + "/own.txt").c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(::chmod((home + "/own.txt").c_str(), 0600), 0);
    // The folder outside is open to everyone: only the link rule keeps it out.
    ASSERT_EQ(::chmod(outside.c_str(), 0777), 0);
    // Readable by everyone, so a refusal to read it through a link cannot come from its
    // permissions.
    ASSERT_EQ(::chmod((outside + "/secret.txt").c_str(), 0644), 0);
  }

  TempFolder temp;
  std::string home;
  std::string outside;
  const ActAsUser acting = acting_for_the_other_account();
};

TEST_F(PersonFilesTest, ReadsWithThePersonsOwnRightsAndNeverThroughALink) {
  auto own = acting.read_user_file(kTheSession, kOtherSid, home + "/own.txt", 1024);
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(text_of(*own), "my own words");

  // The owner's SID in other letter case is the same person.
  EXPECT_TRUE(acting.read_user_file(kTheSession, "s-1-22-1-54321", home + "/own.txt", 1024).has_value());

  struct Refused {
    std::string path;
    std::string says;
  };
  // The expected texts are beginnings, not whole messages. The link cases stop after the colon,
  // which leaves the system's reason open, and the path with ".." is refused although its target
  // is readable by all.
  const std::vector<Refused> refused = {
      {home + "/root_only.txt", "could not read " + home + "/root_only.txt: Permission denied"},
      {home + "/linked_folder/secret.txt", "could not read " + home + "/linked_folder/secret.txt: "},
      {home + "/linked_file.txt", "could not read " + home + "/linked_file.txt: "},
      {home + "/../outside/secret.txt", "could not read"},
      {"own.txt", "could not read own.txt: the path is not a whole path"},
      {home + "/missing.txt", "could not read " + home + "/missing.txt: No such file or directory"},
      {"/dev/zero", "could not read /dev/zero: it is not a regular file"},
  };
  for (const Refused& r : refused) {
    // The limit is 1 MiB. /dev/zero never ends, so reading it would run into that limit; the
    // expected message shows that the file's kind is what refuses it.
    auto read = acting.read_user_file(kTheSession, kOtherSid, r.path, 1 << 20);
    ASSERT_FALSE(read.has_value()) << r.path;
    EXPECT_TRUE(read.error().starts_with(r.says)) << read.error();
  }
}

TEST_F(PersonFilesTest, OnlyThePersonSignedInToTheSessionIsActedFor) {
  // The session is right and the file is readable to its person, but the SID given is another
  // account's, so the mismatch alone refuses the call.
  auto other_owner = acting.read_user_file(kTheSession, "S-1-22-1-54322", home + "/own.txt", 1024);
  ASSERT_FALSE(other_owner.has_value());
  EXPECT_EQ(other_owner.error(), kNotThisPerson);

  auto nobody = acting.read_user_file(3, kOtherSid, home + "/own.txt", 1024);
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error(), "no one is signed in to session 3");

  // The same check guards writing, also for the system's SID, and the missing file below shows
  // that the refusal comes before anything is created.
  auto written = acting.write_user_file(kTheSession, "S-1-5-18", home + "/new.txt", bytes_of("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kNotThisPerson);
  EXPECT_FALSE(fs::exists(home + "/new.txt"));
}

TEST_F(PersonFilesTest, TheReadLimitHoldsWhateverTheFileSaysOfItsSize) {
  temp.write("home/ten.bin", "0123456789");
  ASSERT_EQ(::chown((home + "/ten.bin").c_str(), kOtherUid, kOtherUid), 0);
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9, and the failed read
  // returns an error, not the first nine bytes.
  auto exact = acting.read_user_file(kTheSession, kOtherSid, home + "/ten.bin", 10);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), 10u);
  auto over = acting.read_user_file(kTheSession, kOtherSid, home + "/ten.bin", 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), home + "/ten.bin is over 9 bytes");

  // A file of the system that says it holds nothing and holds more.
  struct stat st {};
  ASSERT_EQ(::stat("/proc/version", &st), 0);
  // With a reported size of 0, a check of the size before reading would let this file pass. The
  // refusal below therefore has to come from counting the bytes actually read.
  ASSERT_EQ(st.st_size, 0);
  auto lying = acting.read_user_file(kTheSession, kOtherSid, "/proc/version", 16);
  ASSERT_FALSE(lying.has_value());
  EXPECT_EQ(lying.error(), "/proc/version is over 16 bytes");
}

TEST_F(PersonFilesTest, WritesAsThePersonMakingMissingFoldersAndNeverThroughALink) {
  const std::string target = home + "/restored/deep/file.txt";
  auto written = acting.write_user_file(kTheSession, kOtherSid, target, bytes_of("put back"));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(TempFolder::read(target), "put back");
  // The folders made on the way count as much as the file: each must belong to the person and give
  // group and others no rights, which is what the mask 077 tests.
  for (const std::string& made : {home + "/restored", home + "/restored/deep", target}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, kOtherUid) << made;
    EXPECT_EQ(st.st_mode & 077, 0u) << made;
  }

  // Writing again replaces the whole file.
  ASSERT_TRUE(acting.write_user_file(kTheSession, kOtherSid, target, bytes_of("v2")).has_value());
  EXPECT_EQ(TempFolder::read(target), "v2");

  // The link is the last part of the path here, so the write itself fails. In the next case the
  // link is a folder in the middle, and the failure comes earlier, while making the missing folder
  // "new" beneath it.
  auto through_link =
      acting.write_user_file(kTheSession, kOtherSid, home + "/linked_file.txt", bytes_of("x"));
  ASSERT_FALSE(through_link.has_value());
  EXPECT_TRUE(through_link.error().starts_with("could not write " + home + "/linked_file.txt: "))
      << through_link.error();
  auto into_linked =
      acting.write_user_file(kTheSession, kOtherSid, home + "/linked_folder/new/x", bytes_of("x"));
  ASSERT_FALSE(into_linked.has_value());
  EXPECT_TRUE(into_linked.error().starts_with("could not make " + home + "/linked_folder/new: "))
      << into_linked.error();
  // The errors alone would not show whether something was written first, so the link targets are
  // checked as well.
  EXPECT_EQ(TempFolder::read(outside + "/secret.txt"), "outside secret");
  EXPECT_FALSE(fs::exists(outside + "/new"));

  // The person owns the folder and could put another file in this one's place. The write is still
  // refused, by the file's own mode, and the content stays as it was.
  auto root_only = acting.write_user_file(kTheSession, kOtherSid, home + "/root_only.txt", bytes_of("x"));
  ASSERT_FALSE(root_only.has_value());
  EXPECT_TRUE(root_only.error().find("Permission denied") != std::string::npos) << root_only.error();
  EXPECT_EQ(TempFolder::read(home + "/root_only.txt"), "root's");
}

TEST(CallerIdentity, APersonIsTheAccountOfTheirSidAndRootsSidIsNoOne) {
  using app_lib::platform::user_access::Identity;
  // Built with its defaults, so person_of is the lookup that applies when nothing has been
  // replaced.
  const app_lib::protection_service::DispatchParts parts;
  struct Case {
    const char* name;
    app_lib::protection_service::Caller caller;
    std::optional<Identity> identity;
  };
  // The SID ending in 54321 leads to the account with that number. The other two have no identity:
  // the system's SID does not make a caller root when the administrator flag is false.
  const Case cases[] = {
      {"a person", {kOtherSid, kTheSession, false, 10}, app_lib::platform::user_access::identity_of(kOtherUid)},
      {"root's own SID without the administrator flag", {"S-1-5-18", kTheSession, false, 10}, std::nullopt},
      {"a SID of no account here", {"S-1-5-21-1-2-3-1001", kTheSession, false, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parts.person_of(c.caller), c.identity);
  }
}

// The start followed by `count` parts "-1".
std::string many_parts(std::string start, int count) {
  // Each round adds two bytes, so 89 rounds add 178: "S-1-12" grows from 6 to 184 bytes, and
  // "S-1-123" from 7 to 185, one more than is accepted.
  for (int i = 0; i < count; ++i) start += "-1";
  return start;
}

TEST(PersonFromSid, OnlyTheFormOfAUserSidIsAPerson) {
  using app_lib::protection_service::host::person_from_sid;
  struct Case {
    std::string sid;
    bool person;
  };
  // Only the form is judged, so the system's SID counts here, although the test above finds no
  // person for it. The case with 180 digits is 184 bytes long, within the length limit, so it
  // fails for its digits alone.
  const Case cases[] = {
      {kOtherSid, true},
      {"S-1-5-18", true},
      {"S-1-", false},             // no part after the prefix
      {"S-1-5--18", false},        // an empty part
      {"S-1-5-18-", false},        // a trailing "-"
      {"S-1-12345678901", false},  // a part of 11 digits
      {"S-1-1234567890", true},    // 10 digits at most
      {"s-1-5-18", false},         // the prefix as it is written
      {"S-1-5-a", false},
      {"S-1-" + std::string(180, '1'), false},  // parts of more than 10 digits
      {many_parts("S-1-12", 89), true},         // 184 bytes
      {many_parts("S-1-123", 89), false},       // 185 bytes
  };
  for (const Case& c : cases) {
    const auto context = person_from_sid(c.sid);
    ASSERT_EQ(context.has_value(), c.person) << c.sid;
    if (context) {
      EXPECT_EQ(context->sid, c.sid);
      // A context made from a SID is marked as used in the service.
      EXPECT_TRUE(context->in_service);
    } else {
      EXPECT_EQ(context.error(), "That is not a Windows user on this computer.") << c.sid;
    }
  }
}

}  // namespace
}  // namespace act_as_user_test
