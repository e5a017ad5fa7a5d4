// Address look-ups of host names through the system's resolver, answered with
// the 32-bit status numbers the system's quick fixes reason about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// ---- Flushing the resolver service's cache ----

struct FlushDone {
  bool operator==(const FlushDone&) const = default;
};
// The resolver service refused: 5 when the account lacks the right, else the
// tool's own exit code.
struct FlushRefused {
  std::int32_t code = 0;
  bool operator==(const FlushRefused&) const = default;
};
// Done, refused, or a sentence (lower case, no full stop) saying why nothing
// could be flushed.
using FlushResult = std::variant<FlushDone, FlushRefused, std::string>;

inline constexpr std::string_view kNoResolverService =
    "no resolver service that keeps a DNS cache runs on this computer";

// Where the resolver service's tool is looked for, in order: the system
// folder (where a test's stand-in lies), then the fixed folders of the
// system's own programs.
std::vector<std::filesystem::path> resolver_tool_folders();

// Asks the resolver service to drop its cache ("resolvectl flush-caches"),
// the tool taken from the first of `folders` that holds it. With no tool, or
// a tool that finds no resolver service running, the sentence
// `kNoResolverService`.
FlushResult flush_resolver_cache(const std::vector<std::filesystem::path>& folders = resolver_tool_folders());

}  // namespace app_lib::platform::dns
