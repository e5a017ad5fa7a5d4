/*
 * Checks the commands behind the list of protected folders by calling them directly with an Invoke
 * that carries an App. The fixture gives the app the same shared shield and database it holds
 * itself, so a test can set or read state from both sides. A change made by a command lands in the
 * shield's list in memory and as JSON in the database, from which starting_folders builds the list
 * for the next start. While the shield runs, changes also reach its FolderWatcher, here one that
 * records its calls.
 */
#include "app/commands/ransomware_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/data_link.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::commands::ransomware_folders {
namespace {

using testing::poison;
using testing::QuietShell;
using Body = ipc::Answer (*)(ipc::Invoke&);

// Notes a folder once its watch is accepted: with refusal set, watch fails and watched stays as it
// was.
class RecordingWatcher : public FolderWatcher {
 public:
  std::vector<std::string> watched;
  std::vector<std::string> unwatched;
  std::optional<std::string> refusal;
  std::expected<void, std::string> watch(const std::filesystem::path& folder) override {
    if (refusal) return std::unexpected(*refusal);
    watched.push_back(folder.string());
    return {};
  }
  // Records the call and then always fails, so a removal that succeeds while the shield runs has
  // ignored the watcher's error.
  std::expected<void, std::string> unwatch(const std::filesystem::path& folder) override {
    unwatched.push_back(folder.string());
    return std::unexpected(std::string("not watched"));
  }
};

class ShieldCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    database_ = db::testing::open_or_fail(temp_ / "db");
    ASSERT_TRUE(database_);
    app_->manage(database_);
    app_->manage(shared_);
    // These two are put straight into memory and not stored, so the database starts without a
    // list.
    shield().folders = {"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures"};
  }
  // A failed read and a missing setting both come back as nullopt.
  std::optional<std::string> stored() {
    auto value = db::sqlite::get_setting(*database_, kProtectedFoldersKey);
    return value ? *value : std::nullopt;
  }
  std::vector<std::string> started_with(const std::vector<std::filesystem::path>& defaults) {
    auto folders = starting_folders(*database_, defaults);
    EXPECT_TRUE(folders) << folders.error();
    std::vector<std::string> out;
    if (folders)
      for (const auto& f : *folders) out.push_back(f.string());
    return out;
  }
  // app_ is read at the time of the call, so a test may swap the app in between. The body decides
  // what runs; the command name shows up in error texts.
  ipc::Answer call(Body body, std::string command, json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }
  json::Value dirs() { return *call(get_protected_dirs, "get_protected_dirs"); }
  // Until this is called the shield counts as stopped and has no watcher.
  void start() {
    shield().watcher = watcher_;
    shield().running->store(true);
  }
  RansomwareShield& shield() { return **shared_->lock(); }

  // Declared first and so destroyed last, after the members that keep the database inside it open.
  test_support::TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<App> app_;
  std::shared_ptr<SharedRansomwareShield> shared_ = std::make_shared<SharedRansomwareShield>();
  std::shared_ptr<RecordingWatcher> watcher_ = std::make_shared<RecordingWatcher>();
};

// The kind of separator, repeated ones, a "." and a final separator make no difference; letter
// case and the root do. "C:Data" has a drive but no root, so it is not "C:\Data", and the two
// leading backslashes of a share are not the same as one.
TEST(ShieldFolders, SameFolderComparesComponents) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"C:\\Data", "C:\\Data\\", true},
      {"C:\\Data", "C:/Data", true},
      {"C:\\Data\\\\Work", "C:\\Data\\.\\Work\\", true},
      {"/home/ana/Documents/", "/home/ana/Documents", true},
      {"C:\\Data", "C:\\data", false},
      {"C:\\Data", "D:\\Data", false},
      {"C:\\Data", "C:Data", false},
      {"\\Data", "Data", false},
      {"\\\\server\\share", "\\server\\share", false},
      {"C:\\Data", "C:\\Data\\Work", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_folder(a, b), same) << a << " | " << b;
}

TEST_F(ShieldCommands, StoppedShieldListsFoldersWithoutWatching) {
  EXPECT_EQ(*call(get_ransomware_shield_status, "get_ransomware_shield_status"), false);
  // Four additions leave one new entry: the first spelling of D:\Projects stays, and the other
  // three name folders already listed, which is answered as a success.
  for (const char* dir : {"D:\\Projects", "D:\\Projects\\", "C:\\Users\\ana\\Documents\\", "D:/Projects"}) {
    auto added = call(add_protected_dir, "add_protected_dir", {{"dir", dir}});
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_TRUE(added->is_null());
  }
  EXPECT_EQ(dirs(), (json::Value{"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures", "D:\\Projects"}));

  // Removing a default folder, and a folder that is not listed.
  ASSERT_TRUE(call(remove_protected_dir, "remove_protected_dir", {{"dir", "C:/Users/ana/Documents/"}}));
  ASSERT_TRUE(call(remove_protected_dir, "remove_protected_dir", {{"dir", "E:\\Elsewhere"}}));
  EXPECT_EQ(dirs(), (json::Value{"C:\\Users\\ana\\Pictures", "D:\\Projects"}));
  EXPECT_TRUE(watcher_->watched.empty());
  EXPECT_TRUE(watcher_->unwatched.empty());

  shield().folders.clear();
  EXPECT_EQ(dirs(), json::Value::array());
  auto missing = call(add_protected_dir, "add_protected_dir");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("invalid args `dir` for command `add_protected_dir`"))
      << missing.error();
}

TEST_F(ShieldCommands, ThePersonsListOutlivesTheApp) {
  const std::vector<std::filesystem::path> defaults = {"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures"};
  // Nothing stored yet: a start begins with the defaults.
  EXPECT_EQ(started_with(defaults), (std::vector<std::string>{"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures"}));

  ASSERT_TRUE(call(add_protected_dir, "add_protected_dir", {{"dir", "D:\\Projects"}}));
  ASSERT_TRUE(call(remove_protected_dir, "remove_protected_dir", {{"dir", "C:\\Users\\ana\\Documents"}}));
  // The whole list is stored, not the changes to it; that is how a removed default can stay out.
  EXPECT_EQ(stored(), R"(["C:\\Users\\ana\\Pictures","D:\\Projects"])");
  // The next start: the addition is there and the removed default stays out.
  EXPECT_EQ(started_with(defaults), (std::vector<std::string>{"C:\\Users\\ana\\Pictures", "D:\\Projects"}));

  // A list emptied by the person stays empty.
  for (const char* dir : {"C:\\Users\\ana\\Pictures", "D:\\Projects"})
    ASSERT_TRUE(call(remove_protected_dir, "remove_protected_dir", {{"dir", dir}}));
  // An empty stored list differs from no stored list, which would bring the defaults back.
  EXPECT_EQ(started_with(defaults), std::vector<std::string>{});

  // A stored text that does not read whole is kept aside; what reads is taken,
  // the defaults when nothing does.
  struct Case {
    const char* text;
    std::vector<std::string> started;
  };
  // In the first text the string is kept and the object dropped. The second is no JSON at all, so
  // the two defaults step in.
  const Case cases[] = {{R"(["D:\\Kept",{"folder":"x"}])", {"D:\\Kept"}},
                        {"not json", {"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(db::sqlite::set_setting(*database_, kProtectedFoldersKey, c.text));
    EXPECT_EQ(started_with(defaults), c.started);
    const auto aside = db::sqlite::get_setting(*database_, db::sqlite::unreadable_key(kProtectedFoldersKey)).value();
    ASSERT_TRUE(aside);
    EXPECT_NE(aside->find(c.text), std::string::npos) << *aside;
  }
}

TEST_F(ShieldCommands, RunningShieldWatchesFoldersThatExist) {
  start();
  EXPECT_EQ(*call(get_ransomware_shield_status, "get_ransomware_shield_status"), true);
  const auto there = (temp_ / "Work").string();
  std::filesystem::create_directories(there);
  const auto gone = (temp_ / "not-there").string();

  // A folder that does not exist is still listed, but not watched. The two seeded folders and
  // these two make the 4 counted below.
  ASSERT_TRUE(call(add_protected_dir, "add_protected_dir", {{"dir", there}}));
  ASSERT_TRUE(call(add_protected_dir, "add_protected_dir", {{"dir", gone}}));
  EXPECT_EQ(watcher_->watched, std::vector<std::string>{there});
  EXPECT_EQ(dirs().back(), gone);

  // A watch that fails leaves the list as it was.
  const auto other = (temp_ / "Other").string();
  std::filesystem::create_directories(other);
  watcher_->refusal = "too many watches";
  auto refused = call(add_protected_dir, "add_protected_dir", {{"dir", other}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Failed to watch " + other + ": too many watches");
  EXPECT_EQ(dirs().size(), 4u);

  // Removing stops the watch; the watcher's failure is no failure here.
  ASSERT_TRUE(call(remove_protected_dir, "remove_protected_dir", {{"dir", there + "/"}}));
  EXPECT_EQ(watcher_->unwatched, std::vector<std::string>{there + "/"});
  EXPECT_EQ(dirs(), (json::Value{"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures", gone}));
}

TEST_F(ShieldCommands, OnlyWholeFolderPathsAreProtected) {
  start();
  const auto file = (temp_ / "notes.txt").string();
  std::ofstream(file) << "x";
  struct Refused {
    std::string dir, answer;
  };
  // The NUL row gives its length of 7 (4 + 1 + 2 characters), since a string built from the
  // literal alone would end at the NUL. /proc/self/mem exists on Linux without being a folder, so
  // existing is not enough.
  const Refused refused[] = {
      {"", "Choose a folder first."},
      {"Documents", "Documents is not a whole path: give the folder's path from the top of its drive."},
      {std::string("/tmp\0/x", 7), "That is not a folder path: it holds a NUL character."},
      {"/proc/self/mem", "/proc/self/mem is not a folder: only folders can be protected."},
      {file, file + " is not a folder: only folders can be protected."},
  };
  for (const auto& r : refused) {
    auto answer = call(add_protected_dir, "add_protected_dir", {{"dir", r.dir}});
    ASSERT_FALSE(answer.has_value()) << r.dir;
    EXPECT_EQ(answer.error(), r.answer);
  }
  EXPECT_EQ(dirs(), (json::Value{"C:\\Users\\ana\\Documents", "C:\\Users\\ana\\Pictures"}));
  EXPECT_TRUE(watcher_->watched.empty());
  // Whole paths of both forms are kept, and a network share.
  for (const char* dir : {"\\\\server\\share\\team", "/srv/not-there-yet"})
    EXPECT_TRUE(call(add_protected_dir, "add_protected_dir", {{"dir", dir}})) << dir;
  // Neither path has to exist: two seeded folders plus these two.
  EXPECT_EQ(dirs().size(), 4u);
}

TEST_F(ShieldCommands, PoisonedOrMissingShield) {
  poison(*shared_);
  for (auto [body, command] :
       {std::pair<Body, const char*>{get_ransomware_shield_status, "get_ransomware_shield_status"},
        {get_protected_dirs, "get_protected_dirs"},
        {add_protected_dir, "add_protected_dir"},
        {remove_protected_dir, "remove_protected_dir"}}) {
    auto answer = call(body, command, {{"dir", "D:\\x"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  }

  // An app with no shield differs from one whose lock is poisoned: the status is simply false,
  // while adding a folder says that the command is not available.
  app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
  EXPECT_EQ(*call(get_ransomware_shield_status, "get_ransomware_shield_status"), false);
  EXPECT_EQ(call(add_protected_dir, "add_protected_dir", {{"dir", "D:\\x"}}).error(),
            not_available_text("add_protected_dir"));
}

}  // namespace
}  // namespace app_lib::commands::ransomware_folders
