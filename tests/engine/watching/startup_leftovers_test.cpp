// Start-up leftovers from the start-up items: a Run value and a Startup-folder
// shortcut whose programs are gone are found, one whose program is there is
// not, and the shortcut is set aside and put back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "engine/watching/leftovers.h"
#include "engine/watching/offers.h"
#include "engine/watching/remove.h"
#include "engine/watching/report.h"
#include "engine/watching/seeded_machine.h"
#include "platform/desktop/shell_link.h"
#include "support/shell_link_bytes.h"

namespace app_lib::engine::watching::startup_leftover_tests {
using app_lib::testing::SeededMachine;
namespace preg = app_lib::platform::registry;
namespace startup_test_fs = std::filesystem;

class StartupLeftoverTest : public SeededMachine {
 protected:
  void SetUp() override {
    SeededMachine::SetUp();
    if (const char* v = std::getenv("APPDATA")) saved_appdata_ = v;
    ::setenv("APPDATA", (dir_ / "home" / "Roaming").c_str(), 1);
    startup_ = dir_ / "home" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
    startup_test_fs::create_directories(startup_);
  }
  void TearDown() override {
    if (saved_appdata_) {
      ::setenv("APPDATA", saved_appdata_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    SeededMachine::TearDown();
  }
  void shortcut(std::string_view name, const std::string& target, const std::string& arguments) {
    std::ofstream(startup_ / name, std::ios::binary) << test_support::shell_link_bytes(target, arguments);
  }
  startup_test_fs::path startup_;
  std::optional<std::string> saved_appdata_;
};

TEST_F(StartupLeftoverTest, AShortcutLeftByARemoteToolIsFoundAndSetAsideThenPutBack) {
  startup_test_fs::create_directories(c_drive("Tools"));
  std::ofstream(c_drive("Tools/present.exe")) << "MZ";
  shortcut("RemoteTool Tray.lnk", "C:\\Program Files\\RemoteTool\\tray.exe", "--minimized");
  shortcut("Present.lnk", "C:\\Tools\\present.exe", "");
  std::ofstream(startup_ / "Broken.lnk") << "not a shortcut";
  ASSERT_TRUE(key(preg::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                  .set_string("RemoteTool", "\"C:\\Program Files\\RemoteTool\\agent.exe\" --user"));

  const auto left = read_leftovers(reg());
  std::vector<const LeftoverView*> startup;
  for (const auto& l : left)
    if (l.kind == LeftoverKind::Startup) startup.push_back(&l);
  ASSERT_EQ(startup.size(), 2u);
  const auto folder_it = std::find_if(startup.begin(), startup.end(), [](const LeftoverView* l) {
    return l->detail.starts_with("Startup folder: ");
  });
  ASSERT_NE(folder_it, startup.end());
  const LeftoverView* folder = *folder_it;
  EXPECT_TRUE(folder->id.starts_with("startup:folder:")) << folder->id;
  EXPECT_EQ(folder->title, "Starts something that is not there: RemoteTool Tray");
  // The command is the shortcut's target with the item's own arguments.
  EXPECT_EQ(folder->detail, "Startup folder: \"C:\\Program Files\\RemoteTool\\tray.exe\"");
  EXPECT_EQ(
      folder->effect,
      "Windows tries to start tray.exe at every sign-in, and nothing runs. A removed program usually leaves "
      "this behind.");
  EXPECT_EQ(folder->path, (startup_ / "RemoteTool Tray.lnk").string());
  EXPECT_EQ(folder->scope, Scope::User);
  EXPECT_TRUE(remove::offers_here(folder->removal));
  const auto run = std::find_if(startup.begin(), startup.end(),
                                [](const LeftoverView* l) { return l->detail.starts_with("Run entry: "); });
  ASSERT_NE(run, startup.end());
  EXPECT_EQ((*run)->path, "C:\\Program Files\\RemoteTool\\agent.exe");

  std::ifstream in(startup_ / "RemoteTool Tray.lnk", std::ios::binary);
  const std::string bytes_before(std::istreambuf_iterator<char>(in), {});
  const PersonContext context{dir_ / "share" / "Removed from Startup", std::nullopt, false};
  PlatformSystem system(reg(), context);
  const auto journal_file = dir_ / "share" / "watching_removed.json";
  {
    auto journal = remove::Journal::load(journal_file, std::nullopt);
    auto outcome = remove::remove_one(context, system, left, {folder->id}, now_text(), journal);
    ASSERT_EQ(outcome.removed.size(), 1u) << outcome.not_removed.front().why;
  }
  EXPECT_FALSE(startup_test_fs::exists(startup_ / "RemoteTool Tray.lnk"));
  {
    auto journal = remove::Journal::load(journal_file, std::nullopt);
    auto undone = remove::undo_entry(system, journal, folder->id);
    ASSERT_TRUE(undone.has_value()) << undone.error();
  }
  std::ifstream back(startup_ / "RemoteTool Tray.lnk", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), bytes_before);
}

TEST(ShellLinkTest, TargetsAndArgumentsReadBackAndOtherFilesGiveNothing) {
  const auto dir =
      startup_test_fs::temp_directory_path() / ("corvantis-links-" + std::to_string(std::random_device{}()));
  startup_test_fs::create_directories(dir);
  struct Case {
    std::string bytes;
    std::optional<std::string> target;
    std::string arguments;
  };
  std::string cut = test_support::shell_link_bytes("C:\\A\\b.exe", "-x");
  cut.resize(cut.size() - 3);
  const std::vector<Case> cases{
      {test_support::shell_link_bytes("C:\\Program Files\\T\\t.exe", "--tray \xC3\xA9"),
       "C:\\Program Files\\T\\t.exe", "--tray \xC3\xA9"},
      {test_support::shell_link_bytes("D:\\x.cmd", ""), "D:\\x.cmd", ""},
      {cut, std::nullopt, ""},
      {"plain text, not a link", std::nullopt, ""},
      {std::string(0x4C, '\0'), std::nullopt, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto file = dir / (std::to_string(i) + ".lnk");
    std::ofstream(file, std::ios::binary) << cases[i].bytes;
    const auto link = platform::shell_link::read(file);
    ASSERT_EQ(link.has_value(), cases[i].target.has_value());
    if (!link) continue;
    EXPECT_EQ(link->target, *cases[i].target);
    EXPECT_EQ(link->arguments, cases[i].arguments);
  }
  EXPECT_FALSE(platform::shell_link::read(dir / "missing.lnk").has_value());
  startup_test_fs::remove_all(dir);
}

}  // namespace app_lib::engine::watching::startup_leftover_tests
