// The scan's own walk: each folder before its contents, the depth limit,
// links never followed below the root (a root that is a link is), the budget
// of open folder handles on a tree deeper than it, and subtrees left out.
#include "engine/scanner/walk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using test_support::TempFolder;

struct Walked {
  std::vector<std::string> entries;  // relative paths with their depth, in the order met
  std::vector<std::string> files;    // relative paths of the files reported
  WalkReport report;
};

Walked walk(const std::filesystem::path& root, std::size_t depth, std::size_t max_open = kMaxOpenFolders,
            std::function<bool(const WalkEntry&)> skip = nullptr) {
  Walked out;
  WalkCallbacks callbacks;
  callbacks.skip = [&](const WalkEntry& entry) {
    out.entries.push_back(entry.path.lexically_relative(root).generic_string() + "@" +
                          std::to_string(entry.depth));
    return skip && skip(entry);
  };
  callbacks.file = [&](const FileRef& file) {
    out.files.push_back(file.shown().lexically_relative(root).generic_string());
    return true;
  };
  out.report = walk_files(root, depth, callbacks, max_open);
  return out;
}

std::size_t position(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

TEST(ScanWalk, FoldersComeBeforeTheirContentsDownToTheDepthLimit) {
  TempFolder temp;
  temp.write("tree/a.txt", "a");
  temp.write("tree/sub/b.txt", "b");
  temp.write("tree/sub/deeper/c.txt", "c");
  temp.write("tree/sub/deeper/deepest/d.txt", "d");
  const auto root = temp / "tree";

  auto all = walk(root, 20);
  std::sort(all.files.begin(), all.files.end());
  EXPECT_EQ(all.files,
            (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deeper/c.txt", "sub/deeper/deepest/d.txt"}));
  EXPECT_EQ(all.entries.front(), ".@0") << "the root is met first";
  EXPECT_LT(position(all.entries, "sub@1"), position(all.entries, "sub/b.txt@2"));
  EXPECT_LT(position(all.entries, "sub/deeper@2"), position(all.entries, "sub/deeper/c.txt@3"));

  // Depth 2: entries at depth 2 are met, nothing below them.
  auto two = walk(root, 2);
  std::sort(two.files.begin(), two.files.end());
  EXPECT_EQ(two.files, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_NE(position(two.entries, "sub/deeper@2"), two.entries.size());
  EXPECT_EQ(position(two.entries, "sub/deeper/c.txt@3"), two.entries.size());

  EXPECT_TRUE(walk(root, 0).files.empty());
}

// The shown paths of the files a walk of `root` reports, and its report.
std::pair<std::vector<std::string>, WalkReport> shown_files(const std::filesystem::path& root,
                                                            RootRule rule) {
  std::vector<std::string> files;
  WalkCallbacks callbacks;
  callbacks.root = std::move(rule);
  callbacks.file = [&](const FileRef& file) {
    files.push_back(file.shown().string());
    return true;
  };
  auto report = walk_files(root, 20, callbacks);
  std::sort(files.begin(), files.end());
  return {files, report};
}

TEST(ScanWalk, LinksBelowTheRootAreNeverFollowedButALinkRootIsWhenTheRuleFollows) {
  TempFolder temp;
  temp.write("real/inside.exe", "x");
  temp.write("outside/secret.exe", "y");
  const auto real = temp / "real";
  std::filesystem::create_directory_symlink(temp / "outside", real / "to-outside");
  std::filesystem::create_symlink(temp / "outside" / "secret.exe", real / "file-link.exe");
  std::filesystem::create_directory_symlink(real, real / "loop");  // a loop back to the root
  std::filesystem::create_symlink(temp / "nowhere", real / "dangling.exe");

  const auto walked = walk(real, 20);
  EXPECT_EQ(walked.files, std::vector<std::string>{"inside.exe"});
  // Every link is met (and given to the skip test) but never entered or kept.
  for (const char* link : {"to-outside@1", "file-link.exe@1", "loop@1", "dangling.exe@1"}) {
    EXPECT_NE(position(walked.entries, link), walked.entries.size()) << link;
  }

  // A root reached through a link is walked where it really is, and what is
  // found there is named so; a root that is a file (or a link to one) is
  // itself the file found, named as the file behind the link.
  const std::string inside = std::filesystem::canonical(real / "inside.exe").string();
  std::filesystem::create_directory_symlink(real, temp / "root-link");
  std::filesystem::create_symlink(real / "inside.exe", temp / "file-root-link.exe");
  for (const auto& root : {temp / "root-link", real / "inside.exe", temp / "file-root-link.exe",
                           temp / "root-link" / ".." / "real"}) {
    SCOPED_TRACE(root.native());
    EXPECT_EQ(shown_files(root, {}).first, std::vector<std::string>{inside});
  }

  EXPECT_TRUE(walk(temp / "missing", 20).files.empty());
}

TEST(ScanWalk, ARootThatLeadsThroughALinkIsRefusedWhenTheRuleRefusesLinks) {
  TempFolder temp;
  const auto base = std::filesystem::canonical(temp.path());
  temp.write("a/sub/kept.exe", "x");
  temp.write("b/sub/theirs.exe", "y");
  std::filesystem::create_directory_symlink(base / "b", base / "a" / "to-b");
  std::filesystem::create_directory_symlink(base / "b", base / "b-link");
  std::filesystem::create_symlink(base / "b" / "sub" / "theirs.exe", base / "a" / "file-link.exe");
  const RootRule refuse{RootRule::Links::Refuse, nullptr};
  struct Case {
    std::filesystem::path root;
    RootRefusal refusal;
    std::vector<std::string> files;
  };
  const std::string kept = (base / "a" / "sub" / "kept.exe").string();
  const Case cases[] = {
      {base / "b-link", RootRefusal::LinkInPath, {}},                         // the root is a link
      {base / "a" / "to-b" / "sub", RootRefusal::LinkInPath, {}},             // a link on its way
      {base / "a" / "file-link.exe", RootRefusal::LinkInPath, {}},            // a file root that is a link
      {base / "b-link" / "sub" / "theirs.exe", RootRefusal::LinkInPath, {}},  // a file behind a link
      {base / "a" / "sub" / ".." / "sub", RootRefusal::None, {kept}},         // named as it really is
      {base / "a" / "sub" / "kept.exe", RootRefusal::None, {kept}},
      {base / "missing", RootRefusal::Unreadable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.native());
    auto [files, report] = shown_files(c.root, refuse);
    EXPECT_EQ(report.refusal, c.refusal);
    EXPECT_EQ(files, c.files);
  }

  // The rule's test is asked with the real path, and a refusal walks nothing.
  std::vector<std::filesystem::path> asked;
  const RootRule only_b{RootRule::Links::Refuse, [&](const std::filesystem::path& real) {
                          asked.push_back(real);
                          return real.string().starts_with((base / "b").string());
                        }};
  auto [files, report] = shown_files(base / "a" / "sub" / ".." / "sub", only_b);
  EXPECT_EQ(report.refusal, RootRefusal::NotAllowed);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{base / "a" / "sub"});
  asked.clear();
  EXPECT_EQ(shown_files(base / "a" / "sub" / "kept.exe", only_b).second.refusal, RootRefusal::NotAllowed);
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{base / "a" / "sub" / "kept.exe"})
      << "a file root's own path";
}

TEST(ScanWalk, AFolderSwappedForALinkAfterItsTestIsStillTheOneWalked) {
  TempFolder temp;
  const auto base = std::filesystem::canonical(temp.path());
  temp.write("mine/own.exe", "x");
  temp.write("theirs/secret.exe", "y");
  // Right after the test, the folder is moved away and a link to another
  // folder put in its place: the walk goes on over the handle it tested.
  const RootRule swapping{RootRule::Links::Refuse, [&](const std::filesystem::path&) {
                            std::filesystem::rename(base / "mine", base / "moved");
                            std::filesystem::create_directory_symlink(base / "theirs", base / "mine");
                            return true;
                          }};
  auto [files, report] = shown_files(base / "mine", swapping);
  EXPECT_EQ(report.refusal, RootRefusal::None);
  EXPECT_EQ(files, std::vector<std::string>{(base / "mine" / "own.exe").string()});
  ASSERT_TRUE(report.anchor);
  auto read = FileRef{report.anchor, "own.exe", std::nullopt}.open();
  EXPECT_TRUE(read.has_value()) << "read over the held handle";
  report.anchor->let_go();
  EXPECT_FALSE(report.anchor->open_file("own.exe").has_value()) << "never reopened through the link";
}

TEST(ScanWalk, ATreeDeeperThanTheHandleBudgetIsWalkedWholeWithinIt) {
  TempFolder temp;
  // 16 levels, each with two files and a side folder with one file; the
  // files sit after the sub-folder in no particular listing order.
  std::filesystem::path level = temp / "deep";
  std::vector<std::string> expected;
  std::string relative;
  for (int i = 0; i < 16; ++i) {
    const std::string prefix = relative.empty() ? "" : relative + "/";
    temp.write((std::filesystem::path("deep") / (prefix + "f" + std::to_string(i) + ".txt")).string(), "x");
    temp.write((std::filesystem::path("deep") / (prefix + "g" + std::to_string(i) + ".txt")).string(), "y");
    temp.write((std::filesystem::path("deep") / (prefix + "side/s" + std::to_string(i) + ".txt")).string(),
               "z");
    expected.push_back(prefix + "f" + std::to_string(i) + ".txt");
    expected.push_back(prefix + "g" + std::to_string(i) + ".txt");
    expected.push_back(prefix + "side/s" + std::to_string(i) + ".txt");
    relative = prefix + "d" + std::to_string(i);
  }
  std::sort(expected.begin(), expected.end());

  for (std::size_t budget : {std::size_t{10}, std::size_t{4}}) {
    auto walked = walk(temp / "deep", 20, budget);
    std::sort(walked.files.begin(), walked.files.end());
    EXPECT_EQ(walked.files, expected) << "budget " << budget;
    EXPECT_LE(walked.report.most_open, budget) << "budget " << budget;
    EXPECT_GE(walked.report.most_open, 2u);
  }
  EXPECT_EQ(walk(temp / "deep", 20).report.most_open, kMaxOpenFolders) << "a deep tree uses the whole budget";
}

TEST(ScanWalk, ASkippedFolderIsLeftOutWithEverythingBelowIt) {
  TempFolder temp;
  temp.write("tree/keep/a.exe", "a");
  temp.write("tree/node_modules/pkg/b.exe", "b");
  temp.write("tree/c.exe", "c");
  const auto walked = walk(temp / "tree", 20, kMaxOpenFolders, [](const WalkEntry& e) {
    return e.is_directory && e.path.filename() == "node_modules";
  });
  auto files = walked.files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"c.exe", "keep/a.exe"}));
  EXPECT_EQ(position(walked.entries, "node_modules/pkg@2"), walked.entries.size());

  // A skipped root leaves out everything.
  EXPECT_TRUE(walk(temp / "tree", 20, kMaxOpenFolders, [](const WalkEntry& e) {
                return e.depth == 0;
              }).files.empty());
}

TEST(ScanWalk, TheFileCallbackStopsTheWalk) {
  TempFolder temp;
  for (int i = 0; i < 5; ++i) temp.write("tree/f" + std::to_string(i), "x");
  int seen = 0;
  WalkCallbacks callbacks;
  callbacks.file = [&](const FileRef&) { return ++seen < 2; };
  const auto report = walk_files(temp / "tree", 20, callbacks);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace app_lib::engine::scanner
