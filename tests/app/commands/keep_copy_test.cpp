// The duplicate deletion's keep check, group by group: which chosen copies may
// go, and when the copy left behind no longer is the file that was listed.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/files.h"
#include "platform/fs/fs.h"
#include "support/temp_folder.h"

namespace app_lib::commands::files {
namespace {

namespace fs = std::filesystem;
using engine::files::FoundFile;

// Works on real files, because keep_one_copy compares the listing with what is on disk at the time
// of the call.
class KeepOneCopy : public ::testing::Test {
 protected:
  // A copy listed as it is on disk now.
  FoundFile listed(std::string id, std::string_view name, std::string_view bytes = "same bytes") {
    const fs::path path = temp_.write(name, bytes);
    FoundFile f;
    f.id = std::move(id);
    f.path = path.string();
    f.size_bytes = bytes.size();
    // Read back from disk after the write, so record and file agree until a test changes one of
    // them.
    f.listed_modified = platform::fs::facts_of(path).value().modified;
    return f;
  }
  static std::vector<std::string> ids_of(const std::vector<FoundFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.id);
    return out;
  }
  test_support::TempFolder temp_;
};

TEST_F(KeepOneCopy, WhatIsChosenGoesOnlyWhileACopyStaysAsListed) {
  engine::files::DuplicateGroup group;
  group.files = {listed("a1", "a.txt"), listed("b2", "b.txt"), listed("c3", "c.txt")};
  EXPECT_TRUE(keep_one_copy(group, {}).value().empty()) << "nothing chosen";
  EXPECT_TRUE(keep_one_copy(group, {"A1", "zz"}).value().empty()) << "ids are exact text";
  EXPECT_EQ(ids_of(keep_one_copy(group, {"c3", "a1", "a1", "other-group"}).value()),
            (std::vector<std::string>{"a1", "c3"}))
      << "in the group's order; a repeated id or another group's changes nothing";
  // With all three chosen no copy would be left, which is refused even though the files are
  // unchanged.
  EXPECT_EQ(keep_one_copy(group, {"a1", "b2", "c3"}).error(), kEveryCopyChosen);

  // The first copy left behind fails, the second passes.
  fs::remove(group.files[1].path);
  // b.txt is gone from disk but still in the group. c.txt still matches its listing, and one such
  // copy is enough to let a1 go.
  EXPECT_EQ(ids_of(keep_one_copy(group, {"a1"}).value()), (std::vector<std::string>{"a1"}));
}

TEST_F(KeepOneCopy, ACopyLeftBehindThatChangedKeepsTheChosenOnesToo) {
  struct Case {
    std::string what;
    std::function<void(const FoundFile& kept, const FoundFile& chosen)> change;
  };
  // Each group has two files and one is chosen, so the altered one is the sole copy that could
  // stay.
  const Case cases[] = {
      {"deleted", [](const FoundFile& kept, const FoundFile&) { fs::remove(kept.path); }},
      {"grown by a byte",
       [](const FoundFile& kept, const FoundFile&) { std::ofstream(kept.path, std::ios::app) << "x"; }},
      {"rewritten at the same size with a new time",
       [](const FoundFile& kept, const FoundFile&) {
         // Size and bytes stay equal, so the time alone gives the change away; five seconds is
         // more than a coarse file clock would round off.
         fs::last_write_time(kept.path, fs::last_write_time(kept.path) + std::chrono::seconds(5));
       }},
      {"a link to the chosen copy",
       [](const FoundFile& kept, const FoundFile& chosen) {
         fs::remove(kept.path);
         // Read through the link, the bytes and size still match, but they belong to the copy
         // about to be deleted, and the link would then point at nothing.
         fs::create_symlink(chosen.path, kept.path);
       }},
      {"a folder", [](const FoundFile& kept, const FoundFile&) {
         fs::remove(kept.path);
         fs::create_directory(kept.path);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    engine::files::DuplicateGroup group;
    // Gives each case its own ids and names, such as gone0 and kept0.txt, so the link or folder
    // one case leaves behind can't get in the next one's way.
    const std::string tag = std::to_string(n++);
    group.files = {listed("gone" + tag, "chosen" + tag + ".txt"), listed("kept" + tag, "kept" + tag + ".txt")};
    // Must follow listed(), or the record would already describe the altered file.
    c.change(group.files[1], group.files[0]);
    EXPECT_EQ(keep_one_copy(group, {"gone" + tag}).error(), kKeptCopyChanged) << c.what;
  }
  engine::files::DuplicateGroup untimed;
  untimed.files = {listed("x", "x.txt"), listed("y", "y.txt")};
  // The file itself is untouched; just the record lacks its time, so there is nothing to compare
  // the disk with.
  untimed.files[1].listed_modified.reset();
  EXPECT_EQ(keep_one_copy(untimed, {"x"}).error(), kKeptCopyChanged) << "a copy listed without a time never passes";
}

}  // namespace
}  // namespace app_lib::commands::files
