// Where an installed Corvantis runs from: the machine's program folder, and
// whether a given executable is a copy installed there (not one started from
// a download or a build folder).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::platform {

// The registry record of the machine's program folder.
inline constexpr std::string_view kProgramFolderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr std::string_view kProgramFolderValue = "ProgramFilesDir";
// This system's program folder when the registry records none.
inline constexpr std::string_view kDefaultProgramFolder = "/usr/lib";

// The machine's program folder: the recorded value, or this system's own when
// none is recorded; the error when the record cannot be read.
std::expected<std::string, std::string> installed_program_folder();

// Whether the executable lies inside the folder, both compared with a leading
// "\\?\" removed and ASCII letters lower-cased, the folder with its trailing
// separators replaced by one: the executable's text must be longer than the
// folder's and begin with it.
bool in_program_folder(std::string_view executable, std::string_view folder);

// Whether the executable is an installed copy: inside the machine's program
// folder. False when that folder cannot be read.
bool is_installed_copy(const std::filesystem::path& executable);

}  // namespace app_lib::platform
