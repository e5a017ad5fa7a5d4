/*
 * Answers three-argument boot configuration commands from GRUB's menu. The menu is read once,
 * before the command is looked at, so an unreadable menu fails each of them. Two listings describe
 * the boot loader and the memory tester, and a third command sets or clears the entry for the next
 * start. Text goes to the standard output, errors included, and the exit code is 0 or 1.
 */
#include <fmt/format.h>

#include "base/shared.h"
#include "platform/system/grub_menu.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

namespace {

// The boot manager's and the memory tester's identifiers as the boot
// configuration names them; on this computer GRUB is the one and
// memtest86+'s menu entry the other.
constexpr std::string_view kGrubBootManagerId = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr std::string_view kGrubTesterId = "{b2721d73-1db4-4c62-bf78-c548a880142d}";

// Pads the key to 24 columns, so "identifier" is followed by 14 spaces and the values line up.
void boot_line(ToolIo& io, std::string_view key, std::string_view value) {
  io.out += fmt::format("{:<24}{}\n", key, value);
}

// The stored next entry may name the tester by its identifier or by its title, so both count.
bool tester_scheduled(const grub::Menu& m) {
  return m.tester_id && m.next_entry && (*m.next_entry == *m.tester_id || *m.next_entry == m.tester_title);
}

int boot_refused(ToolIo& io, std::string_view why) {
  io.out += fmt::format("The boot configuration could not be changed.\n{}\n", why);
  return 1;
}

}  // namespace

int bcdedit(std::span<const std::string> args, ToolIo& io) {
  if (args.size() != 3) {
    io.out += "The parameter is incorrect.\n";
    return 1;
  }
  // All three words are compared in lower case, so the identifier constants must be lower case as
  // well.
  const auto verb = text::ascii_lower(args[0]);
  const auto id = text::ascii_lower(args[1]);
  const auto option = text::ascii_lower(args[2]);
  const auto folder = grub::folder();
  auto menu = grub::read_menu(folder);
  if (!menu) {
    io.out += fmt::format("The boot configuration could not be read.\n{}\n", menu.error());
    return 1;
  }
  if (verb == "/enum" && option == "/v" && id == kGrubBootManagerId) {
    io.out += "\nBoot loader\n-----------\n";
    boot_line(io, "identifier", kGrubBootManagerId);
    boot_line(io, "description", menu->found ? "GRUB" : "GRUB (not on this computer)");
    if (menu->found) boot_line(io, "path", (folder / "grub.cfg").string());
    if (tester_scheduled(*menu)) boot_line(io, "bootsequence", kGrubTesterId);
    return 0;
  }
  if (verb == "/enum" && option == "/v" && id == kGrubTesterId) {
    // The tester's identifier is optional and is dereferenced below, so this check has to come
    // first.
    if (!menu->tester_id) {
      io.out += menu->found ? "GRUB's menu has no memory test.\n" : "This computer does not start through GRUB.\n";
      return 1;
    }
    io.out += "\nMemory tester\n-------------\n";
    boot_line(io, "identifier", kGrubTesterId);
    boot_line(io, "description", menu->tester_title);
    boot_line(io, "grub entry", *menu->tester_id);
    return 0;
  }
  if (verb == "/bootsequence" && id == kGrubTesterId && (option == "/addfirst" || option == "/remove")) {
    if (!menu->tester_id) return boot_refused(io, "GRUB's menu has no memory test.");
    // Stays empty for "/remove", which is how set_next_entry is asked to clear the choice.
    std::optional<std::string> entry;
    if (option == "/addfirst") {
      if (!menu->starts_next_entry)
        return boot_refused(io, "GRUB's menu does not start a chosen entry once at the next start.");
      // The entry is set only if the menu is known to start a chosen entry once.
      entry = *menu->tester_id;
    } else if (!tester_scheduled(*menu)) {
      // Removing a test that is not scheduled succeeds without a write, so a different entry
      // chosen for the next start is left alone.
      io.out += "The operation completed successfully.\n";
      return 0;
    }
    if (auto set = grub::set_next_entry(folder, entry); !set) return boot_refused(io, set.error());
    io.out += "The operation completed successfully.\n";
    return 0;
  }
  io.out += "The parameter is incorrect.\n";
  return 1;
}

}  // namespace app_lib::platform::host_tools
