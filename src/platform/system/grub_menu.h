// The boot loader's menu and its environment block: whether GRUB's menu
// holds a memory test (memtest86+), and the entry GRUB starts once at the
// next start ("next_entry" in grubenv, which GRUB clears as it uses it).
// The files are read bounded; the environment block is written as GRUB reads
// it: 1024 bytes, a heading line, "key=value" lines, '#' to the end.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform::grub {

inline constexpr std::size_t kEnvSize = 1024;
inline constexpr std::string_view kEnvHeading = "# GRUB Environment Block\n";

struct Menu {
  bool found = false;                    // the folder holds GRUB's menu
  bool starts_next_entry = false;        // the menu starts "next_entry" once when it is set
  std::optional<std::string> tester_id;  // the memory test's entry, by its id or else its title
  std::string tester_title;
  std::optional<std::string> next_entry;  // from the environment block
};

// GRUB's folder: CORVANTIS_GRUB_DIR when set, else /boot/grub.
std::filesystem::path folder();

// The menu read from `grub_folder`'s grub.cfg and grubenv. A folder without
// grub.cfg is a computer without GRUB (found false); an error says what could
// not be read.
std::expected<Menu, std::string> read_menu(const std::filesystem::path& grub_folder);
// Reads the menu's top-level entries from grub.cfg's text.
Menu menu_of(std::string_view config);

// A value of an environment block.
std::optional<std::string> env_value(std::string_view block, std::string_view key);
// The block with `key` set to `value`, or taken out when none; an error when
// the lines no longer fit in the block's 1024 bytes.
std::expected<std::string, std::string> env_with(std::string_view block, std::string_view key,
                                                 const std::optional<std::string>& value);

// Sets (or, with none, clears) the entry started once at the next start, by
// writing the environment block anew beside the old one and moving it over.
std::expected<void, std::string> set_next_entry(const std::filesystem::path& grub_folder,
                                                const std::optional<std::string>& entry);

}  // namespace app_lib::platform::grub
