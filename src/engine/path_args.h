// The checks a path that a page sends must pass before a command keeps it: a
// command that watches or protects a path for later must know exactly which
// one it is, so the text must be a whole path (not one that depends on the
// folder the program happens to run in) and must not hold a NUL character
// (which the system would take as the end of the path, watching another one).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::commands {

// A drive path ("C:\x", "c:/x") or a network path ("\\server\share"): the
// whole paths of the system's own form, whatever the host's form is.
bool is_windows_whole_path(std::string_view text);

// The path of `text` when it is a whole path of the host's form or of the
// system's, or the sentence for the person; `what` names what the
// path should be ("file", "folder"):
//   "Choose a {what} first."                                       (empty)
//   "That is not a {what} path: it holds a NUL character."
//   "{text} is not a whole path: give the {what}'s path from the top of its drive."
std::expected<std::filesystem::path, std::string> whole_path_arg(std::string_view text,
                                                                 std::string_view what);

}  // namespace app_lib::commands
