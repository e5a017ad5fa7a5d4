// Clean-up after a move from a per-person install to a machine-wide one: when
// a machine-wide copy runs while an earlier per-person copy is still present,
// the earlier copy, its uninstall entry and its shortcuts are removed and the
// person's login entry is pointed at the running copy. It reports only to the
// log.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::install_location {

// Equal as text once trailing "\" and "/" are removed, ignoring ASCII case.
bool same_folder(std::string_view a, std::string_view b);

struct Inputs {
  bool packaged = false;
  std::expected<std::filesystem::path, std::string> program = std::unexpected(std::string("not known"));
  // The person's local application data folder ("LOCALAPPDATA").
  std::optional<std::filesystem::path> local_app_data;
  std::string product = "Corvantis";
  // The folders a machine-wide install lives in; the clean-up runs only for a
  // copy inside one of them.
  std::vector<std::filesystem::path> machine_folders;
};

// The machine-wide install folders: the program folders that ProgramFiles,
// ProgramW6432 and ProgramFiles(x86) name, joined with the product name, the
// folder the machine-wide installer recorded (HKEY_LOCAL_MACHINE uninstall
// entry "InstallLocation"), this system's /opt/{product}, and the machine's
// program folder, where an installed copy runs from (the same rule as start at
// login's).
std::vector<std::filesystem::path> machine_install_folders(std::string_view product);

// The inputs of this process.
Inputs inputs_now();

void move_to_machine(const Inputs& inputs);
void move_to_machine();

}  // namespace app_lib::install_location
