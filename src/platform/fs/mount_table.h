// The system's mount table: each mounted file system, where it is mounted,
// which part of it and from what. Linux lists it in /proc/self/mountinfo, one
// line a mount: "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] -
// TYPE SOURCE OPTIONS", blanks and other bytes in paths written as octal
// escapes ("\040").
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::mounts {

struct Mount {
  std::string device_number;  // "MAJOR:MINOR" of the mounted file system
  std::string fs_root;        // the part of the file system mounted: "/" for all of it
  std::string mount_point;
  std::string type;           // "ext4", "proc" ...
  std::string source;         // "/dev/sda1", "proc" ...
  bool operator==(const Mount&) const = default;
};

// The mounts of a table's text, in its order, with the escapes of the root,
// the mount point and the source undone; a line that is no mount is passed
// over.
std::vector<Mount> parse(std::string_view table);

// The mount table as this process sees it (`table`, by default
// /proc/self/mountinfo); empty when it cannot be read.
std::vector<Mount> read(const std::filesystem::path& table = "/proc/self/mountinfo");

// A field of the table with its octal escapes ("\040" for a blank) undone.
std::string unescape_field(std::string_view field);

// The mount point of the mount that holds `path` (absolute, its links
// resolved): the longest mount point that is the path or a folder above it,
// compared component by component; of mounts on the same point the last
// listed, which covers the others. Empty when the table lists none.
std::filesystem::path mount_point_of(std::span<const Mount> table, const std::filesystem::path& path);

}  // namespace app_lib::platform::mounts
