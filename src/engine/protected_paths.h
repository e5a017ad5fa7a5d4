// The folders the file tools, quarantine and the deletion guards never touch:
// the Windows and program folders (on this computer the system's own trees), the folder of the running program, and any
// folder named after this program or its app identifier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

// The program's folder name, compared in lower case with path components.
inline constexpr std::string_view kProgramFolderName = "corvantis";

// SystemRoot, windir, ProgramFiles, ProgramFiles(x86) and ProgramW6432 (those
// set to valid text); without SystemRoot, the system's own trees and /etc
// (platform/system/folders.h); then the running executable's folder; each without
// trailing separators, "/" turned into "\", lower-cased and ending in one "\".
// Bare drives (shorter than three bytes) are left out; duplicates are kept.
std::vector<std::string> system_folders();

// Each text without its trailing "\" and "/", every "/" made "\", lower-cased
// and ending in one "\"; texts shorter than three bytes after the trimming
// (a bare drive, a lone separator) are left out. The order is kept.
std::vector<std::string> trim_trailing_separators_all(std::vector<std::string> paths);

// Whether the path (blanks around it trimmed, "/" read as "\", any letter
// case) is one of the folders, lies below one of them, or has a component
// equal to the program's folder name or the app identifier.
bool is_protected_location(const std::vector<std::string>& folders, std::string_view path_text);

}  // namespace app_lib
