// The system package manager's version order: an epoch ("N:"), the upstream
// version and a revision (after the last "-"), each compared part by part,
// letters before other marks and "~" before anything, even the end.
#pragma once

#include <optional>
#include <string_view>

namespace app_lib::platform::debian_version {

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`; none when
// either is not a version the order reads (a numeric epoch if any, an
// upstream version that starts with a digit, and only the marks versions use).
std::optional<int> compare(std::string_view a, std::string_view b);

// Whether the text is a version the order reads (as `compare` requires).
bool valid(std::string_view version);

}  // namespace app_lib::platform::debian_version
