// The large-file finder's commands: the sizes and drives they accept, the
// folder chooser's answers, one real walk with its progress events, and the
// stop word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/commands/files.h"
#include "app/headless_shell.h"
#include "engine/scanner/scoped_env.h"
#include "support/temp_folder.h"

namespace app_lib::commands::files {
namespace {

// Each test gets its own shell, app and temporary folder. The shell is kept beside the app that
// uses it, so a test can set the chooser's answer beforehand and afterwards read the titles and
// events the command produced.
class FileFinderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_shared<HeadlessShell>();
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), shell_);
  }
  void TearDown() override { app_->runtime().shutdown(); }

  // Runs the function it is handed without looking the command up in a table, so `command` is just
  // the name the invoke carries and does not choose what runs.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command, json::Value args) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }

  // Declared first and so destroyed last, after the app and the shell have been released.
  test_support::TempFolder temp_;
  std::shared_ptr<HeadlessShell> shell_;
  std::shared_ptr<App> app_;
};

TEST_F(FileFinderCommands, RefusesSizesDrivesAndFoldersItDoesNotOffer) {
  struct Case {
    json::Value args;
    std::string error;
  };
  // Every case gives one thing to refuse. 200 is not an offered size, while 100 is, so the other
  // three get as far as the drive check: it turns down a lower-case letter, the drive A: and a
  // drive without its backslash.
  const Case cases[] = {
      {{{"minMb", 200}}, std::string(kSizeRefused)},
      {{{"minMb", 100}, {"drive", "c:\\"}}, std::string(kNotADrive)},
      {{{"minMb", 100}, {"drive", "A:\\"}}, std::string(kNotADrive)},
      {{{"minMb", 100}, {"drive", "C:"}}, std::string(kNotADrive)},
  };
  for (const auto& c : cases) {
    auto answer = call(find_large_files, "find_large_files", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.args.dump();
  }
  // The arguments are checked before the person is asked anything, so four refused calls opened no
  // chooser.
  EXPECT_TRUE(shell_->folder_picker_titles().empty());

  // A closed chooser answers null; a relative choice and a file are refused.
  EXPECT_TRUE(call(find_large_files, "find_large_files", {{"minMb", 50}})->is_null());
  // Exactly one title: an offered size without a drive leads to the chooser, and none of the
  // earlier refusals did.
  EXPECT_EQ(shell_->folder_picker_titles(), std::vector<std::string>{std::string(kLargePickerTitle)});
  shell_->set_folder_choice(std::filesystem::path("relative/place"));
  EXPECT_EQ(call(find_large_files, "find_large_files", {{"minMb", 50}}).error(), kNotLocal);
  // The file really exists, so the refusal below cannot come from a missing path. The temporary
  // stream is closed at the end of this statement.
  std::ofstream(temp_.path() / "a-file") << "x";
  shell_->set_folder_choice(temp_.path() / "a-file");
  EXPECT_EQ(call(find_large_files, "find_large_files", {{"minMb", 50}}).error(), kNotOwnDrive);
  // None of these left the tool running.
  EXPECT_FALSE(tool_flags("large")->running.load());
}

TEST_F(FileFinderCommands, ListsTheLargestFilesOfTheChosenFolderWithProgress) {
  const auto root = temp_.path() / "look";
  std::filesystem::create_directories(root / "deeper");
  // Creates an empty file and then sets its length, because resize_file needs an existing file. No
  // data is written, so tests can ask for many megabytes cheaply.
  const auto sized = [](const std::filesystem::path& p, std::uintmax_t bytes) {
    std::ofstream(p).close();
    std::filesystem::resize_file(p, bytes);
  };
  sized(root / "small.bin", 1024);
  // 60u << 20 is 62914560 bytes, above the 50 MB limit of 52428800, and the 80 MB file is above it
  // too. The 1024 bytes of small.bin are far below.
  sized(root / "big.bin", 60u << 20);
  sized(root / "deeper" / "bigger.bin", 80u << 20);
  shell_->set_folder_choice(root);

  // A null drive counts as no drive given, so the folder comes from the chooser.
  auto answer = call(find_large_files, "find_large_files", {{"minMb", 50}, {"drive", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  const auto& files = (*answer)["files"];
  ASSERT_EQ(files.size(), 2u) << answer->dump();
  // Largest first: the 80 MB file comes before the 60 MB one although it lies a folder deeper.
  EXPECT_EQ(files[0]["name"], "bigger.bin");
  EXPECT_EQ(files[1]["name"], "big.bin");
  // Counts the files examined, not those listed: small.bin is the third.
  EXPECT_EQ((*answer)["looked_at"], 3);
  EXPECT_EQ((*answer)["min_bytes"], 50u << 20);
  EXPECT_FALSE(tool_flags("large")->running.load());

  // Without this flag the loop would also pass if no progress event had been sent at all.
  bool progress_seen = false;
  for (const auto& e : shell_->events()) {
    if (e.name != "files://progress") continue;
    progress_seen = true;
    EXPECT_EQ(e.payload["tool"], "large");
    EXPECT_EQ(e.payload["phase"], "looking");
  }
  EXPECT_TRUE(progress_seen);
}

TEST_F(FileFinderCommands, StopSetsTheFlagOfANamedToolOnly) {
  // No search is running here; the stop flag is raised all the same and the answer is null.
  EXPECT_TRUE(call(stop_file_search, "stop_file_search", {{"tool", "large"}})->is_null());
  EXPECT_TRUE(tool_flags("large")->stop.load());
  EXPECT_FALSE(tool_flags("duplicates")->stop.load());
  // Tool names are matched exactly, so a capital letter is enough for a refusal.
  EXPECT_EQ(call(stop_file_search, "stop_file_search", {{"tool", "Large"}}).error(), kNotATool);
  // The flags are found by tool name and not through the app, so they outlast this fixture. A stop
  // left raised would be seen by whatever uses the tool next in this process.
  tool_flags("large")->stop.store(false);
}

}  // namespace
}  // namespace app_lib::commands::files

namespace app_lib::commands::files {
namespace {

// Adds nothing to the fixture; it gives the duplicate finder's tests a suite name of their own.
class DuplicateCommands : public FileFinderCommands {};

TEST_F(DuplicateCommands, FindsCopiesWithProgressAndKeepsOneWhenMovingToTheRecycleBin) {
  // The recycle bin on Linux is the Trash folder below XDG_DATA_HOME. Pointing that into the
  // temporary folder keeps the test out of the user's own bin and lets it look inside.
  engine::scanner::testing::ScopedEnv data("XDG_DATA_HOME", (temp_.path() / "data").string());
  const auto root = temp_.path() / "look";
  const std::string body(150 * 1024, 'x');
  for (const char* name : {"a/one.bin", "b/two.bin", "c/three.bin"})
    temp_.write(std::string("look/") + name, body);
  // Same length as the three copies, 153600 bytes, but other contents, so a finder that compared
  // sizes alone would put it in their group.
  temp_.write("look/other.bin", std::string(150 * 1024, 'y'));
  temp_.write("look/small.bin", "x");
  shell_->set_folder_choice(root);

  auto answer = call(find_duplicate_files, "find_duplicate_files", {{"choose", true}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["groups"].size(), 1u) << answer->dump();
  const auto& group = (*answer)["groups"][0];
  ASSERT_EQ(group["files"].size(), 3u);
  bool progress_seen = false;
  for (const auto& e : shell_->events())
    progress_seen = progress_seen || (e.name == "files://progress" && e.payload["tool"] == "duplicates");
  EXPECT_TRUE(progress_seen);

  // Filled in one loop, so ids[i] and paths[i] mean the same file in all the steps below.
  std::vector<std::string> ids;
  std::vector<std::filesystem::path> paths;
  for (const auto& f : group["files"]) {
    ids.push_back(f["id"].get<std::string>());
    paths.emplace_back(f["path"].get<std::string>());
  }
  // Every copy chosen: nothing moves.
  auto all = call(delete_found_files, "delete_found_files", {{"tool", "duplicates"}, {"ids", ids}});
  ASSERT_TRUE(all) << all.error();
  // Refusals are reported for each file inside a successful answer; the command itself does not
  // fail.
  EXPECT_TRUE((*all)["deleted"].empty());
  ASSERT_EQ((*all)["not_deleted"].size(), 3u);
  EXPECT_EQ((*all)["not_deleted"][0]["why"], kEveryCopyChosen);
  for (const auto& p : paths) EXPECT_TRUE(std::filesystem::exists(p));

  // The copy that would be kept changed since it was listed: nothing moves.
  temp_.write(paths[0].lexically_relative(temp_.path()).string(), "changed");
  // Choosing the second and third copies leaves the first as the one to keep, and that one no
  // longer holds the listed contents. Moving the others would leave no copy of them in place.
  auto changed = call(delete_found_files, "delete_found_files",
                      {{"tool", "duplicates"}, {"ids", std::vector<std::string>{ids[1], ids[2]}}});
  ASSERT_TRUE(changed);
  EXPECT_TRUE((*changed)["deleted"].empty());
  EXPECT_EQ((*changed)["not_deleted"][0]["why"], kKeptCopyChanged);

  // The last copy is kept as listed; of the two chosen, the changed one is
  // refused by the check before the move and the other goes.
  auto moved = call(delete_found_files, "delete_found_files",
                    {{"tool", "duplicates"}, {"ids", std::vector<std::string>{ids[0], ids[1]}}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["deleted"], json::Value(std::vector<std::string>{ids[1]})) << moved->dump();
  ASSERT_EQ((*moved)["not_deleted"].size(), 1u);
  EXPECT_EQ((*moved)["not_deleted"][0]["id"], ids[0]);
  // One copy of 150 * 1024 = 153600 bytes; the refused file adds nothing.
  EXPECT_EQ((*moved)["freed_bytes"], 150 * 1024);
  EXPECT_TRUE(std::filesystem::exists(paths[0]));
  EXPECT_FALSE(std::filesystem::exists(paths[1]));
  EXPECT_TRUE(std::filesystem::exists(paths[2]));
  // The bin holds the file itself under files and a record of the same name with .trashinfo added
  // under info, so both must be there.
  const auto trash = temp_.path() / "data" / "Trash";
  EXPECT_TRUE(std::filesystem::exists(trash / "files" / paths[1].filename()));
  EXPECT_TRUE(std::filesystem::exists(trash / "info" / (paths[1].filename().string() + ".trashinfo")));

  // Gone from the list: asking again is refused as no longer listed.
  auto again = call(delete_found_files, "delete_found_files",
                    {{"tool", "duplicates"}, {"ids", std::vector<std::string>{ids[1]}}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["not_deleted"][0]["why"], kNoLongerListed);
  // These two fail as a whole instead of file by file: the first names an unknown tool, the second
  // gives an id that is not acceptable even though its tool is known.
  for (const auto& bad : {json::Value{{"tool", "junk"}, {"ids", ids}},
                          json::Value{{"tool", "large"}, {"ids", std::vector<std::string>{"../etc"}}}}) {
    EXPECT_FALSE(call(delete_found_files, "delete_found_files", bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace app_lib::commands::files
