// Which path texts count as a place on this computer's own drives: the test the
// folder-opening and file-deleting commands apply before they touch a path.
#pragma once

#include <string_view>

namespace app_lib::commands::reveal {

// True for a drive-letter absolute path ("C:\Users\me\file.txt", "d:/data"):
// longer than two bytes, an ASCII letter, a colon and a backslash or slash
// first; after those no control character (U+0000 to U+001F, U+007F to
// U+009F), "|", '"', "*", ":", "<", ">" or "?"; and no ".." component.
// On a POSIX host an absolute path ("/home/me/file.txt") also counts when no
// component is "." or ".." and it holds no NUL byte. Text that is not valid
// UTF-8 never counts.
bool is_local_absolute_path(std::string_view text);

}  // namespace app_lib::commands::reveal
