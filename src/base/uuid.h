// New random identifiers, and the check of their text.
#pragma once

#include <string>
#include <string_view>

namespace app_lib {

// A random version-4 UUID from the system's random source, written as 36
// lower-case characters with hyphens (8-4-4-4-12).
std::string new_uuid();

// Whether the text is a UUID in the form `new_uuid` writes, with hex digits of
// either case: 36 characters, hyphens at 8, 13, 18 and 23 and nowhere else.
bool is_hyphenated_uuid(std::string_view text);

}  // namespace app_lib
