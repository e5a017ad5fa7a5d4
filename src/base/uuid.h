// New random identifiers.
#pragma once

#include <string>

namespace app_lib {

// A random version-4 UUID from the system's random source, written as 36
// lower-case characters with hyphens (8-4-4-4-12).
std::string new_uuid();

}  // namespace app_lib
