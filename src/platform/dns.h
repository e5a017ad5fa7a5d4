// Address look-ups of host names through the system's resolver, answered with
// the 32-bit status numbers the system's quick fixes reason about.
#pragma once

#include <cstdint>
#include <string>

namespace app_lib::platform::dns {

// The name has an address record.
inline constexpr std::int32_t kFound = 0;
// No address record exists for the name (or the cache does not hold one).
inline constexpr std::int32_t kRecordDoesNotExist = 9701;
// The resolver failed for good (its server failed, or another error).
inline constexpr std::int32_t kServerFailure = 9002;
// The resolver could not answer now; asking later may work.
inline constexpr std::int32_t kTimedOut = 1460;
// The resolver ran out of memory.
inline constexpr std::int32_t kOutOfMemory = 14;
// The name is empty or holds a NUL byte.
inline constexpr std::int32_t kInvalidName = 123;

// A normal look-up of the name's IPv4 address record; blocks for as long as the
// resolver takes.
std::int32_t normal_lookup(const std::string& name);

// A look-up that should be answered from the resolver's cache only. This host
// offers no cache-only query, so it is the same look-up as `normal_lookup`: it
// asks the system resolver (which answers from its own cache when it keeps
// one, and may otherwise ask the network). A name it cannot find answers
// `kRecordDoesNotExist`, as a cache miss does.
std::int32_t cache_lookup(const std::string& name);

}  // namespace app_lib::platform::dns
