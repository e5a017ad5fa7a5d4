// Reading a folder listing entry by entry, the way every walk of the program
// wants it: an entry the system cannot give is passed over without a report,
// and the listing ends (and is closed) where it cannot read on.
#pragma once

#include <filesystem>
#include <optional>

namespace app_lib::platform::fs {

// The next entry of an open listing, or none at its end. A failure to read
// further is not reported: the listing ends there and its folder is closed,
// and the entries read before it are kept.
std::optional<std::filesystem::directory_entry> read_dir_next_ok(std::filesystem::directory_iterator& listing);

}  // namespace app_lib::platform::fs
