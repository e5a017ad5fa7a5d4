// The names the desktop's application entries give programs, for naming the
// programs that usage counting meets: the Name of the entry whose Exec line
// starts a program file, and of the entry of a packaged app (its family's
// desktop file id). The entries are read again at most every ten minutes.
#pragma once

#include <optional>
#include <string>

namespace app_lib::usage_names {

// The entry's name for the program file (a packaged app: for its family);
// none when no entry starts it or the entry has no name.
std::optional<std::string> entry_name(const std::string& path, const std::optional<std::string>& family);

}  // namespace app_lib::usage_names
