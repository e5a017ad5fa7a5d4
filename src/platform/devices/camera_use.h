// Who uses the camera and the microphone right now, seen through the open
// files of every process (video capture nodes, sound capture nodes), and who
// vouches for a program file: the system package that installed it, taken
// only when the file's checksum still matches the one the package database
// recorded for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process_watch.h"

namespace app_lib::platform::camera {

enum class Device { Camera, Microphone };

struct DeviceUser {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // clock ticks since boot, as the process table keeps it
  // The program file; empty when it cannot be read.
  std::string program;
  Device device = Device::Camera;
  bool operator==(const DeviceUser&) const = default;
};

// One entry per process and device it holds open (a process with two
// cameras open counts once for the camera), in pid order.
std::vector<DeviceUser> device_users(const SystemTree& tree);

// Whether an open file's target names a capture device, and which.
std::optional<Device> capture_device_of(const SystemTree& tree, const std::string& target);

struct PackageSigner {
  std::string package;     // "firefox-esr"
  std::string maintainer;  // the package's maintainer, without the address
};

// The package that installed `program`, when the package database lists the
// file and the file's MD5 equals the one recorded at installation; none for
// a file no package lists, a changed file, or a database that cannot be read.
std::optional<PackageSigner> package_signer(const SystemTree& tree, const std::filesystem::path& program);

}  // namespace app_lib::platform::camera
