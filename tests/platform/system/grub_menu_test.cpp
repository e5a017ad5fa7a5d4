// GRUB's menu and environment block as the memory test reads and sets them:
// the memory test's entry among the top-level entries, the entry started
// once, and the block written back in GRUB's own layout.
#include "platform/system/grub_menu.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/temp_folder.h"

namespace app_lib::platform::grub_menu_testing {
namespace {

namespace fs = std::filesystem;

// The header with next_entry is what makes starts_next_entry true. The submenu holds a memory test
// entry ahead of the real one, so a search that ignored nesting would return "nested" in place of
// "memtest86+-efi".
constexpr std::string_view kMenu =
    "if [ \"${next_entry}\" ] ; then\n"
    "   set default=\"${next_entry}\"\n"
    "   set next_entry=\n"
    "fi\n"
    "menuentry 'Debian GNU/Linux' --class debian $menuentry_id_option 'gnulinux-simple-1234' {\n"
    "  linux /vmlinuz root=/dev/vda1\n"
    "}\n"
    "submenu 'Advanced options' $menuentry_id_option 'gnulinux-advanced-1234' {\n"
    "  menuentry 'Memory test (hidden)' $menuentry_id_option 'nested' {\n"
    "  }\n"
    "}\n"
    "menuentry \"Memory test (memtest86+x64.efi)\" --class memtest $menuentry_id_option 'memtest86+-efi' {\n"
    "  linux /boot/memtest86+x64.efi\n"
    "}\n";

TEST(GrubMenu, TheMemoryTestAmongTheTopLevelEntries) {
  struct Case {
    std::string what;
    std::string config;
    // The entry's id, or its title when it has none, as in the second case; none when no top-level
    // entry fits.
    std::optional<std::string> id;
    bool starts_next_entry;
  };
  const std::vector<Case> cases = {
      {"entry with an id", std::string(kMenu), "memtest86+-efi", true},
      {"entry named only by its title", "menuentry 'memtest86+' {\n}\n", "memtest86+", false},
      {"only inside a submenu", "submenu 'More' {\nmenuentry 'Memory test' {\n}\n}\n", std::nullopt, false},
      {"no memory test", "menuentry 'Debian GNU/Linux' {\n}\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto m = grub::menu_of(c.config);
    // A menu without a memory test is still a menu that was found.
    EXPECT_TRUE(m.found) << c.what;
    EXPECT_EQ(m.tester_id, c.id) << c.what;
    EXPECT_EQ(m.starts_next_entry, c.starts_next_entry) << c.what;
  }
}

TEST(GrubMenu, NextEntrySetAndClearedInGrubsLayout) {
  test_support::TempFolder temp;
  const auto dir = temp.path() / "grub";
  // A missing folder is a normal answer, found being false, and not an error: the result is read
  // without a check.
  EXPECT_FALSE(grub::read_menu(dir)->found);  // no GRUB here
  fs::create_directories(dir);
  std::ofstream(dir / "grub.cfg") << kMenu;
  auto menu = grub::read_menu(dir);
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(menu->next_entry, std::nullopt);  // no block yet

  ASSERT_TRUE(grub::set_next_entry(dir, "memtest86+-efi"));
  std::ifstream in(dir / "grubenv", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(block.size(), grub::kEnvSize);
  // The rest of the block is filled with # up to kEnvSize, so the entry is followed by padding at
  // once.
  EXPECT_TRUE(block.starts_with("# GRUB Environment Block\nnext_entry=memtest86+-efi\n###")) << block.substr(0, 80);
  EXPECT_EQ(grub::read_menu(dir)->next_entry, "memtest86+-efi");

  // Other values stay; clearing takes only next_entry out.
  auto with_other = grub::env_with(block, "saved_entry", std::string("gnulinux-simple-1234"));
  ASSERT_TRUE(with_other);
  std::ofstream(dir / "grubenv", std::ios::binary) << *with_other;
  ASSERT_TRUE(grub::set_next_entry(dir, std::nullopt));
  menu = grub::read_menu(dir);
  EXPECT_EQ(menu->next_entry, std::nullopt);
  std::ifstream again(dir / "grubenv", std::ios::binary);
  const std::string cleared((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(grub::env_value(cleared, "saved_entry"), "gnulinux-simple-1234");
  // No half-way file may be left beside the block once it is written.
  EXPECT_FALSE(fs::exists(dir / "grubenv.new"));

  // The block has a fixed size and 2000 characters do not fit, so the value is refused and not cut
  // short.
  EXPECT_FALSE(grub::env_with(cleared, "next_entry", std::string(2000, 'x')));
  // Values are stored one to a line, so a line break inside one would start a line of its own.
  EXPECT_FALSE(grub::env_with(cleared, "next_entry", std::string("a\nb")));
}

}  // namespace
}  // namespace app_lib::platform::grub_menu_testing
