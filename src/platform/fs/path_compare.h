// Paths compared as this computer's file system compares them: here byte for
// byte ("/" separators, letter case kept, so /srv/Data and /srv/data are two
// folders); a trailing "/" does not count.
#pragma once

#include <string>
#include <string_view>

#include "base/path_place.h"

namespace app_lib::platform::fs {

// `path` against `folder`: the folder itself, inside it (at a component
// boundary: /srv/Data2 is not inside /srv/Data), or outside.
PathPlace place_of(std::string_view path, std::string_view folder);

// An absolute path with every link along it followed, as far as it exists
// (a part that does not exist yet is kept as written); a relative path, or
// one that cannot be resolved, is given back as it is.
std::string real_path_text(std::string_view path);

}  // namespace app_lib::platform::fs
