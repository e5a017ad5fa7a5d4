// The roots of the computer's drives as a full scan walks them. Drives are
// named by letter as the system names them; the platform says which folder
// stands for each letter on this host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform {

// The folder that is the root of drive `letter` (either case), or none when
// the computer has no such drive. On this host the variable CORVANTIS_DRIVES
// lists the drives as "C=/path;D=/other"; without it drive C is "/" and no
// other letter is a drive.
std::optional<std::filesystem::path> drive_root(char letter);

// The computer's drives in letter order: the mount point as the system names
// it ("C:\\") and the folder that stands for it here.
struct Drive {
  std::string mount;
  std::filesystem::path root;
};
std::vector<Drive> drives();

}  // namespace app_lib::platform
