/*
 * Exercises free helpers that do not depend on one another: look-ups run on a thread under a time
 * limit, the folder list built per profile, bytes joined into 16-bit units, rows sorted by time,
 * and the tests for an explorer process and a profile folder. Where a function has several
 * conditions, the test starts from a value that passes and breaks one condition at a time, so a
 * failing case points at its rule. The profile folder test works on real directory entries, and
 * the resolver test asks the system.
 */
#include "engine/helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>

#include "platform/net/dns.h"
#include "platform/process/thread.h"

namespace stdfs = std::filesystem;
namespace fs = app_lib::platform::fs;

namespace {

TEST(TimedLookupTest, StatusThatArrivesInTimeIsGiven) {
  std::promise<std::string> thread_name;
  auto answer = app_lib::run_timed_lookup(
      [&](const std::string& name) {
        // The callback runs on the look-up's own thread, so the name comes back through a promise.
        // A promise takes one value only: a second call of the callback would throw here.
        thread_name.set_value(app_lib::platform::thread::current_name());
        return name == "example.test" ? std::int32_t{9701} : std::int32_t{0};
      },
      "example.test", std::chrono::seconds(30));
  EXPECT_EQ(answer, 9701);
  EXPECT_EQ(thread_name.get_future().get(), "quick-fix");
}

TEST(TimedLookupTest, LookupThatNeverEndsGivesNothingAfterTheLimit) {
  // The look-up waits for a release that comes only after the wait gave up; the
  // thread then ends on its own and its late status is dropped.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto answer = app_lib::run_timed_lookup(
      [released](const std::string&) {
        released.wait();
        return std::int32_t{0};
      },
      "example.test", std::chrono::milliseconds(20));
  EXPECT_FALSE(answer.has_value());
  release.set_value();
}

TEST(TimedLookupTest, SystemResolverAnswersWithStatus) {
  EXPECT_EQ(app_lib::quick_fix_normal_lookup("localhost", app_lib::kNormalLookupLimit), 0);
  // An empty name has a status of its own, distinct from the 0 of a name that resolves.
  EXPECT_EQ(app_lib::quick_fix_cache_lookup("", app_lib::kCacheLookupLimit),
            app_lib::platform::dns::kInvalidName);
}

TEST(UserFoldersTest, FixedPathsThenEightFoldersPerProfile) {
  std::vector<stdfs::path> list = {"/already"};
  const std::vector<stdfs::path> fixed = {"/fixed/one", "/fixed/two"};
  const std::vector<stdfs::path> profiles = {"/home/ann", "/home/bob"};
  app_lib::user_folders(list, fixed, profiles);
  // One path was there before, two are fixed, and two profiles give eight each: 19. Index 0 is the
  // old entry, 1 and 2 the fixed ones, 3 to 10 the first profile and 11 to 18 the second.
  ASSERT_EQ(list.size(), 1u + 2u + 16u);
  const stdfs::path ann = "/home/ann";
  const std::vector<stdfs::path> first_profile = {
      ann / "Downloads",
      ann / "Desktop",
      ann / "Documents",
      ann / "AppData" / "Local" / "Temp",
      ann / "AppData" / "Roaming",
      ann / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup",
      ann / "OneDrive" / "Desktop",
      ann / "OneDrive" / "Documents",
  };
  EXPECT_EQ(std::vector<stdfs::path>(list.begin(), list.begin() + 3),
            (std::vector<stdfs::path>{"/already", "/fixed/one", "/fixed/two"}));
  EXPECT_EQ(std::vector<stdfs::path>(list.begin() + 3, list.begin() + 11), first_profile);
  EXPECT_EQ(list[11], stdfs::path("/home/bob") / "Downloads");
  EXPECT_EQ(list.back(), stdfs::path("/home/bob") / "OneDrive" / "Documents");
}

TEST(Utf16UnitsTest, WholeChunksLittleEndian) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t chunk;
    // The limit counts units, not bytes, and nullopt means no limit: six bytes in chunks of two
    // hold three units, and a limit of 2 keeps the first two.
    std::optional<std::size_t> most;
    std::vector<std::uint16_t> units;
  };
  // In the wide case nine bytes in chunks of four make two whole chunks; 1, 2 gives 0x0201 and 5,
  // 6 gives 0x0605, while the ninth byte is dropped. A chunk size below two cannot hold a unit and
  // gives an empty result, and zero must not end in a division.
  const Case cases[] = {
      {"partial chunk dropped", {0x41, 0x00, 0x42, 0x00, 0x43}, 2, std::nullopt, {0x0041, 0x0042}},
      {"high byte second", {0x3a, 0x04, 0xff, 0xfe}, 2, std::nullopt, {0x043a, 0xfeff}},
      {"wider chunks use their first two bytes",
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       4,
       std::nullopt,
       {0x0201, 0x0605}},
      {"limit", {0x41, 0x00, 0x42, 0x00, 0x43, 0x00}, 2, 2, {0x0041, 0x0042}},
      {"limit above the count", {0x41, 0x00}, 2, 5, {0x0041}},
      {"empty", {}, 2, std::nullopt, {}},
      {"chunk too small", {0x41, 0x00}, 1, std::nullopt, {}},
      {"chunk zero", {0x41, 0x00}, 0, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_lib::utf16_units(c.bytes, c.chunk, c.most), c.units);
  }
}

struct Row {
  std::string detected_at;
  int n;
};

TEST(NewestRowsTest, NewestFirstStableAndCut) {
  // Rows 2 and 4 share a time, so their order shows whether the sort is stable. All times have the
  // same form and offset, which makes text order equal to time order.
  const std::vector<Row> rows = {{"2024-01-01T00:00:00+00:00", 1},
                                 {"2024-03-01T00:00:00+00:00", 2},
                                 {"2024-02-01T00:00:00+00:00", 3},
                                 {"2024-03-01T00:00:00+00:00", 4}};
  auto order = [](const std::vector<Row>& got) {
    std::vector<int> out;
    for (const Row& r : got) out.push_back(r.n);
    return out;
  };
  EXPECT_EQ(order(app_lib::newest_rows(rows, 10)), (std::vector<int>{2, 4, 3, 1}));
  // The cut comes after the sort: cutting first would leave rows 1 and 2.
  EXPECT_EQ(order(app_lib::newest_rows(rows, 2)), (std::vector<int>{2, 4}));
  EXPECT_TRUE(app_lib::newest_rows(rows, 0).empty());
}

TEST(IsUsersExplorerTest, AllConditionsMustHold) {
  const std::vector<std::uint8_t> sid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  // The first field is a process id to leave out: an entry with that id is refused even when all
  // the rest matches.
  const app_lib::WantedExplorer wanted{1234, "C:\\Windows\\explorer.exe", 2, sid};
  const app_lib::ProcessEntry good{5000, "explorer.exe", "C:\\Windows\\explorer.exe", 2, sid};
  struct Case {
    const char* name;
    std::function<void(app_lib::ProcessEntry&)> change;
    bool expected;
  };
  const Case cases[] = {
      {"as wanted", [](auto&) {}, true},
      {"image name in capitals", [](auto& p) { p.image_name = "EXPLORER.EXE"; }, true},
      {"capitals in another session",
       [](auto& p) {
         p.image_name = "EXPLORER.EXE";
         p.session_id = 3;
       },
       false},
      {"path spelled another way", [](auto& p) { p.program_path = "\\\\?\\c:/WINDOWS//Explorer.EXE"; }, true},
      {"other program file", [](auto& p) { p.program_path = "C:\\Temp\\explorer.exe"; }, false},
      {"program file unknown", [](auto& p) { p.program_path.reset(); }, false},
      {"longer image name", [](auto& p) { p.image_name = "explorer.exe.bak"; }, false},
      {"the id to skip", [](auto& p) { p.pid = 1234; }, false},
      {"system process id", [](auto& p) { p.pid = 4; }, false},
      {"session unknown", [](auto& p) { p.session_id.reset(); }, false},
      {"other user", [](auto& p) { p.user_sid->back() = 1; }, false},
      {"user unknown", [](auto& p) { p.user_sid.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a fresh copy, so a field reset in one case is still set in the next.
    app_lib::ProcessEntry process = good;
    c.change(process);
    EXPECT_EQ(app_lib::is_users_explorer(process, wanted), c.expected);
  }
}

TEST(IsProfileFolderTest, OnlyRealFoldersNamedProfileSpace) {
  // Two random numbers in the name keep runs at the same time out of each other's folder.
  std::random_device seed;
  const stdfs::path dir = stdfs::temp_directory_path() /
                          ("corvantis-profiles-" + std::to_string(seed()) + std::to_string(seed()));
  stdfs::create_directories(dir / "Profile 1");
  stdfs::create_directories(dir / "Profile");
  stdfs::create_directories(dir / "profile 2");
  // The link leads to a folder that would pass, so the entry itself must be judged, not its
  // target. The others fail by a missing number, a small first letter, and being a plain file.
  stdfs::create_directory_symlink(dir / "Profile 1", dir / "Profile 3");
  std::ofstream(dir / "Profile 4") << "file";

  auto folder = fs::Directory::open(dir);
  ASSERT_TRUE(folder.has_value());
  auto entries = folder->entries();
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> profiles;
  for (const auto& entry : *entries) {
    if (app_lib::is_profile_folder(entry)) profiles.push_back(entry.name);
  }
  EXPECT_EQ(profiles, (std::vector<std::string>{"Profile 1"}));
  stdfs::remove_all(dir);
}

TEST(ReadFailureTest, ThreeWays) {
  using Kind = app_lib::ReadFailure::Kind;
  // The detail text "x" is ignored for the first two kinds; only Kind::other shows its own text.
  EXPECT_EQ((app_lib::ReadFailure{Kind::admin_only, "x"}.display()), "only an administrator may read it");
  EXPECT_EQ((app_lib::ReadFailure{Kind::not_on_this_computer, "x"}.display()), "not on this computer");
  EXPECT_EQ((app_lib::ReadFailure{Kind::other, "The disk is busy."}.display()), "The disk is busy.");
}

}  // namespace
