// Path texts of the items that pages list: which count as a place on this
// computer's own drives (the test the folder-opening and file-deleting
// commands apply before they touch a path), and the expansion of the
// environment variables that stored commands and locations name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace app_lib::commands::reveal {

// True for a drive-letter absolute path ("C:\Users\me\file.txt", "d:/data"):
// longer than two bytes, an ASCII letter, a colon and a backslash or slash
// first; after those no control character (U+0000 to U+001F, U+007F to
// U+009F), "|", '"', "*", ":", "<", ">" or "?"; and no ".." component.
// On a POSIX host an absolute path ("/home/me/file.txt") also counts when no
// component is "." or ".." and it holds no NUL byte. Text that is not valid
// UTF-8 never counts.
bool is_local_absolute_path(std::string_view text);

// Replaces each %NAME% with the environment variable of that name; names
// without a variable stay as written.
std::string expand_env_vars(std::string_view text);

// One item a page listed: its id on the page and its path.
using ShownItem = std::pair<std::string, std::string>;

}  // namespace app_lib::commands::reveal
