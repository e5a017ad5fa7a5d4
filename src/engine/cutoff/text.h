// Text helpers of the cut-off: reading UTF-8 one code point at a time,
// Unicode's white space, and the tidying of the console's texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib::network_cutoff::text {

// One code point from UTF-8 at `at` (advanced past it); U+FFFD for a bad byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// Control characters (below 32 and 127 to 159) dropped, white space trimmed at
// both ends, at most `most` characters kept, trimmed again.
std::string tidy(std::string_view text, std::size_t most);

}  // namespace app_lib::network_cutoff::text
