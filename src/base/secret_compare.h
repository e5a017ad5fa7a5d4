// Comparing secrets (tokens, password hashes) without stopping at the first
// difference, so the time taken does not tell how much of a guess was right.
#pragma once

#include <string_view>

namespace app_lib {

// Whether the two texts are equal: the lengths first (a length is no secret),
// then every byte of both, their differences folded together before deciding.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace app_lib
