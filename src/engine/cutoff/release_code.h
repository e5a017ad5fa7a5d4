// Release codes: the 12 characters of the alphabet 0-9 and the capital letters
// without I, L, O and U, written for people as three groups of four joined by
// "-". The program never keeps or makes a code; it checks a typed text against
// the order's salted PBKDF2-HMAC-SHA256 digest of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/cutoff.h"

namespace app_lib::network_cutoff {

inline constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kCodeLength = 12;
inline constexpr std::uint32_t kFewestIterations = 10000;
inline constexpr std::uint32_t kMostIterations = 2000000;
inline constexpr std::uint32_t kWrongBeforeWait = 5;
inline constexpr std::int64_t kWaitSeconds = 900;

namespace release_code {

// The 12-character code in a typed text: white space and "-" dropped, letters
// made capital, "I" and "L" read as "1" and "O" as "0". None when what is left
// is not 12 characters of the alphabet.
std::optional<std::string> normalize(std::string_view typed);

// Whether the typed text is the code of this check (constant-time compare).
bool matches(const ReleaseCheck& check, std::string_view typed);

// Whether this version can check codes against it: a salt of 8 to 64 bytes, a
// 32-byte digest and 10000 to 2000000 iterations.
bool usable(const ReleaseCheck& check);

}  // namespace release_code
}  // namespace app_lib::network_cutoff
