// A stand-in computer for the guards' tests: a folder laid out as the system's
// tables (proc/, sys/, run/udev/, dev/, var/lib/dpkg/), with helpers that add
// mounts, disks and processes to it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/process/process_watch.h"
#include "support/temp_folder.h"

namespace app_lib::guards_testing {

namespace fs = std::filesystem;

class FakeComputer {
 public:
  FakeComputer() : tree_(platform::SystemTree::below(folder_.path())) {
    fs::create_directories(tree_.proc / "self");
    fs::create_directories(tree_.sys / "dev" / "block");
    fs::create_directories(tree_.sys / "devices");
    fs::create_directories(tree_.udev / "data");
    fs::create_directories(tree_.dev);
    fs::create_directories(tree_.dpkg / "info");
  }

  const platform::SystemTree& tree() const { return tree_; }
  fs::path folder(std::string_view name) const {
    auto f = folder_.path() / "mnt" / name;
    fs::create_directories(f);
    return f;
  }
  void write(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  void append(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }

  // A disk with one partition "<disk>1" under `bus_path` (below
  // sys/devices), with its device number "major:minor" for the partition.
  void add_disk(std::string_view bus_path, std::string_view disk, std::string_view number, bool removable,
                std::string_view serial = {}) const {
    const auto disk_folder = tree_.sys / "devices" / bus_path / "block" / disk;
    write(disk_folder / "removable", removable ? "1\n" : "0\n");
    const auto part = disk_folder / (std::string(disk) + "1");
    write(part / "partition", "1\n");
    std::error_code ec;
    fs::create_symlink(part, tree_.sys / "dev" / "block" / std::string(number), ec);
    if (!serial.empty()) {
      // The USB device folder sits three levels above the disk's block folder.
      const auto usb_device = (tree_.sys / "devices" / bus_path).parent_path();
      write(usb_device / "idVendor", "0781\n");
      write(usb_device / "serial", std::string(serial) + "\n");
    }
  }
  void add_udev(std::string_view number, std::string_view lines) const {
    write(tree_.udev / "data" / ("b" + std::string(number)), lines);
  }
  void mount(std::string_view number, std::string_view point, std::string_view type = "vfat",
             std::string_view fs_root = "/") const {
    append(tree_.proc / "self" / "mountinfo", fmt::format("{} 1 {} {} {} rw,nosuid shared:1 - {} /dev/x rw\n",
                                                          ++mount_id_, number, fs_root, point, type));
  }
  void unmount_all() const { write(tree_.proc / "self" / "mountinfo", ""); }

  // A process with its stat line, program link, command line and open files.
  void add_process(unsigned pid, std::uint64_t started, std::string_view exe, std::string_view cmdline = {},
                   const std::vector<std::string>& open_files = {}, std::string_view state = "S") const {
    const auto p = tree_.proc / std::to_string(pid);
    std::string stat = fmt::format("{} (short name) {} 1", pid, state);
    for (int field = 5; field <= 21; ++field) stat += " 0";
    stat += fmt::format(" {} 0 0\n", started);
    write(p / "stat", stat);
    std::error_code ec;
    if (!exe.empty()) fs::create_symlink(std::string(exe), p / "exe", ec);
    write(p / "cmdline", cmdline);
    write(p / "comm", "short name\n");
    fs::create_directories(p / "fd");
    int fd = 3;
    for (const auto& target : open_files) fs::create_symlink(target, p / "fd" / std::to_string(fd++), ec);
  }

 private:
  test_support::TempFolder folder_;
  platform::SystemTree tree_;
  mutable int mount_id_ = 20;
};

// The standard anti-malware test file.
inline std::string test_file_text() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

}  // namespace app_lib::guards_testing
