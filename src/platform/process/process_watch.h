// The system's own tables that the guards read (the process table, the device
// tree, the device database, device nodes and the package database), below a
// root that tests set, and the running processes as the process monitor sees
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform {

// Where each table lies. `host()` gives the computer's own, or, when the
// variable CORVANTIS_SYSTEM_TREE names a folder, the same layout below that
// folder (proc/, sys/, run/udev/, dev/, var/lib/dpkg/): a stand-in computer.
struct SystemTree {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path udev = "/run/udev";
  std::filesystem::path dev = "/dev";
  std::filesystem::path dpkg = "/var/lib/dpkg";

  static SystemTree host();
  static SystemTree below(const std::filesystem::path& folder);
};

// Reads a small text file whole; none when it cannot be read or is larger
// than `limit`.
std::optional<std::string> read_small_text(const std::filesystem::path& file, std::size_t limit = 1 << 20);

}  // namespace app_lib::platform

namespace app_lib::platform::process_watch {

struct RunningProcess {
  std::uint32_t pid = 0;
  // When it started, in clock ticks since boot: with the pid, a key that a
  // later process given the same pid never shares.
  std::uint64_t started = 0;
  // The program file's own name ("nc.exe"), never the 15-byte command name
  // the kernel keeps: the executable's base name, else that of the first
  // word of its command line.
  std::string name;
  // The program file; none when it cannot be read.
  std::optional<std::string> path;
};

// When the process of a table folder ("proc/1234") started, in clock ticks
// since boot; none for one that has ended and waits to be collected.
std::optional<std::uint64_t> process_start_ticks(const std::filesystem::path& folder);

// Every process of the table whose facts can be read, in pid order.
std::vector<RunningProcess> running_processes(const SystemTree& tree);

}  // namespace app_lib::platform::process_watch
