// Version texts: reading the three numbers of a version, telling a release
// version from other texts, and ordering two versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace app_lib {

using VersionNumbers = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// (major, minor, patch) of a version text such as 1.2.3-beta.4: the text up to
// the first "-" or "+", split at ".", its first three parts read as unsigned
// decimal numbers. None when there are fewer than three parts or one is not a
// number.
std::optional<VersionNumbers> parse_version_numbers(std::string_view text);

// Exactly three parts split at ".", each 1 to 9 of the digits 0-9 ("1.2.3";
// not "1.2", "1.2.3-beta" or "1.2.3.4").
bool is_release_version(std::string_view text);

// A version as it may stand in an address: digits and dots (beginning and
// ending with a digit, no empty part), then at most one "-" followed by a
// non-empty run of ASCII letters, digits and dots. At most 64 characters.
bool is_version_text(std::string_view text);

// Whether `candidate` is newer than `installed`, both read by
// parse_version_numbers; false when either cannot be read.
bool newer_than(std::string_view candidate, std::string_view installed);

}  // namespace app_lib
