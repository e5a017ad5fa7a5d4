// The desktop's trash, laid out the way desktop file managers expect it:
// the home trash ($XDG_DATA_HOME/Trash) for a file on the same file
// system, else the per-account trash folder ".Trash-<uid>" at the top of the
// file's own file system. A file moved there keeps an info file with its
// original path and the time of the deletion, so the desktop's file manager
// lists it and can put it back.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app_lib::platform::trash {

// Moves the file (absolute path; its folder is opened without following any
// link, and the file's own name is moved, never a link's target) into the
// trash. The error is a sentence for the person.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// The home trash folder: <local app data>/Trash; empty when no home is known.
std::filesystem::path home_trash();

}  // namespace app_lib::platform::trash
