// The desktop's trash, laid out the way desktop file managers expect it:
// the home trash ($XDG_DATA_HOME/Trash) for a file on the same mount, else
// the per-account trash folder ".Trash-<uid>" at the top of the file's own
// mount. A file moved there keeps an info file with its
// original path and the time of the deletion, so the desktop's file manager
// lists it and can put it back.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/fs/mount_table.h"

namespace app_lib::platform::trash {

// Which trash takes a file of `folder`.
struct Place {
  std::filesystem::path trash;  // the trash folder
  std::filesystem::path top;    // the top folder of the file's mount
  bool home = false;            // the home trash
  bool operator==(const Place&) const = default;
};
// The home trash when `folder` lies on the same mount as `home_trash`, else
// ".Trash-<uid>" at the top folder of the folder's mount. Both paths are
// absolute with their links resolved; the mounts are found in the mount table
// (`table`), never from the files' device numbers, which on overlay and other
// stacked file systems differ between a file and its folder.
Place place_for(const std::filesystem::path& folder, const std::filesystem::path& home_trash,
                std::span<const mounts::Mount> table, unsigned uid);
// The same for a file's folder on this computer: the paths resolved, the
// process's mount table, this process's account.
Place place_for(const std::filesystem::path& folder);

// Moves the file (absolute path; its folder is opened without following any
// link, and the file's own name is moved, never a link's target) into the
// trash. The error is a sentence for the person.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// The home trash folder: <local app data>/Trash; empty when no home is known.
std::filesystem::path home_trash();

}  // namespace app_lib::platform::trash
