// The desktop's application entries as the menu holds them (their desktop
// file ids, names and programs) and the shell's record of the applications
// used.
#include "platform/desktop/application_entries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace app_lib::platform::application_entries {
namespace application_entries_test {

// Six files are written and two entries come back. The others fall out for being too deep, for
// being a Link, for having no Exec line and for not ending in ".desktop".
TEST(ApplicationEntries, IdsNamesAndProgramsOfAMenuFolder) {
  test_support::TempFolder temp;
  const auto tool = temp.write("bin/tool", "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(tool, temp / "bin/tool-link");
  const std::string bin = (temp / "bin").string();
  temp.write("apps/org.example.Tool.desktop",
             "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + bin + "/tool-link\" %U\n");
  temp.write("apps/kde/sub/konsole.desktop",
             "[Desktop Entry]\nType=Application\nName=Konsole\nExec=nowhere-x\n");
  // Five folders down is beyond the search, while the two of kde/sub are within it.
  temp.write("apps/a/b/c/d/e/deep.desktop", "[Desktop Entry]\nType=Application\nName=Deep\nExec=x\n");
  temp.write("apps/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.invalid\n");
  temp.write("apps/noexec.desktop", "[Desktop Entry]\nType=Application\nName=No exec\n");
  temp.write("apps/notes.txt", "[Desktop Entry]\nType=Application\nExec=x\n");
  const auto entries = entries_below(temp / "apps");
  ASSERT_EQ(entries.size(), 2u);
  // The id is the path below the menu folder with its slashes turned to hyphens:
  // kde/sub/konsole.desktop becomes kde-sub-konsole.desktop.
  EXPECT_EQ(entries[0].id, "kde-sub-konsole.desktop");
  // A program that cannot be found leaves the entry in the list with an empty program.
  EXPECT_EQ(entries[0].program, "") << "a program that is not there";
  EXPECT_EQ(entries[1].id, "org.example.Tool.desktop");
  EXPECT_EQ(entries[1].name, "Tool");
  EXPECT_EQ(entries[1].program, std::filesystem::canonical(tool).string()) << "its link followed";
  EXPECT_TRUE(entries_below(temp / "missing").empty());
}

// One of five applications remains. A last-seen of 0 means never used, "soon" is no number, the
// fourth has no id, and the last is cut off inside its attribute, which ends the reading without
// losing what came before.
TEST(ApplicationEntries, TheShellsRecordOfUse) {
  const auto used = read_app_state(
      "<application-state><context id=\"\">"
      "<application id=\"org.gnome.Terminal.desktop\" open-window-count=\"1\" score=\"9\" "
      "last-seen=\"1710504000\"/>"
      "<application id=\"never.desktop\" score=\"1\" last-seen=\"0\"/>"
      "<application id=\"bad.desktop\" last-seen=\"soon\"/>"
      "<application xid=\"x\" last-seen=\"5\"/>"
      "<application id=\"cut.desktop\" last-seen=\"12");
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0], (std::pair<std::string, std::int64_t>{"org.gnome.Terminal.desktop", 1710504000}));
}

}  // namespace application_entries_test
}  // namespace app_lib::platform::application_entries
