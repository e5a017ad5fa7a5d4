// The computer's drives: the letters by which paths name a drive's root, and
// the disks a person sees with their space. On this host a letter stands for
// a folder, and the disks are the mounted file systems that hold files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/mount_table.h"

namespace app_lib::platform {

// The folder that is the root of drive `letter` (either case), or none when
// the computer has no such drive. On this host the variable CORVANTIS_DRIVES
// lists the drives as "C=/path;D=/other"; without it drive C is "/" and no
// other letter is a drive.
std::optional<std::filesystem::path> drive_root(char letter);

// The computer's disks: the mount point as the system names it and the folder
// that is its root. With CORVANTIS_DRIVES set, its letters in letter order
// ("C:\\" ...). Otherwise the mounted file systems that hold files, each once:
// the root file system first, then each block device's file system mounted
// whole, by mount point ("/home", "/boot/efi"); a bind mount, a mount hidden
// by a later one on the same folder, pseudo and memory file systems and
// read-only package images are left out.
struct Drive {
  std::string mount;
  std::filesystem::path root;
  bool operator==(const Drive&) const = default;
};
std::vector<Drive> drives();

// The disks of a mount table, chosen as drives() chooses them.
std::vector<Drive> disks_of(const std::vector<mounts::Mount>& table);

}  // namespace app_lib::platform
