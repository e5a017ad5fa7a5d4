// The system work of three quick fixes (the DNS cache, the graphics driver's
// key chord and Windows Explorer): flushing the resolver's cache and asking
// whether a name is in it, sending a key chord, and finding, ending and
// starting the person's Explorer. These only act and report; the quick fixes
// word what the person sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/net/dns.h"
#include "platform/process/session_processes.h"

namespace app_lib::commands::quick_fixes {

// ---- DNS cache ----

using platform::dns::FlushDone;
using platform::dns::FlushRefused;
using FlushOutcome = platform::dns::FlushResult;

// Flushes the resolver service's cache, its tool taken from the first of
// `folders` that holds it (the system folder first). With no resolver service
// the failure says so plainly.
FlushOutcome flush_dns_cache(const std::vector<std::filesystem::path>& folders = platform::dns::resolver_tool_folders());

enum class CacheAnswer { Cached, NotCached, Undecided };

// The limits the DNS-cache quick fix waits for each kind of look-up.
inline constexpr std::chrono::seconds kNormalLookupLimit{3};
inline constexpr std::chrono::seconds kCacheLookupLimit{2};

using Resolver = std::function<std::int32_t(const std::string& name)>;

// The two look-ups: a status, or none when no answer came in time.
struct Lookups {
  std::function<std::optional<std::int32_t>(const std::string&)> cache_only;  // 2 s
  std::function<std::optional<std::int32_t>(const std::string&)> normal;      // 3 s
};
Lookups system_lookups();

// Asks the cache; when it does not hold the name, resolves it once (to put it
// there) and asks the cache again: 0 is cached, 9701 not cached, anything
// else or no answer undecided.
CacheAnswer dns_name_cached(const std::string& name, const Lookups& lookups = system_lookups());

// ---- Key chord ----

struct KeyPress {
  std::uint16_t virtual_key = 0;
  bool key_up = false;
};

using KeySender = std::function<platform::keyboard::Sent(std::span<const platform::keyboard::KeyInput>)>;

// The inputs of a chord: the scan code of each key, the extended flag for the
// left Windows key (91), the key-up flag for a release.
std::vector<platform::keyboard::KeyInput> key_inputs(std::span<const KeyPress> keys);

// Sends the chord in one go. When fewer than all were accepted, every key
// that the accepted part left pressed is released; none accepted fails with
// "Windows error {code}". The number accepted otherwise.
std::expected<std::uint32_t, std::string> send_key_chord(std::span<const KeyPress> keys,
                                                         const KeySender& send = platform::keyboard::send);

// ---- Windows Explorer ----

struct ExplorerProcess {
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> user;
  std::optional<std::uint32_t> session;
  std::uint64_t started = 0;
  std::uint32_t pid = 0;
  bool operator==(const ExplorerProcess&) const = default;
};

struct OwnIdentity {
  std::string user;
  std::uint32_t pid = 0;
  std::uint32_t session = 0;
};

std::optional<OwnIdentity> own_identity();

// The key two paths are compared under: "/" made "\", full Unicode lower
// case, a leading "\\?\" removed; nothing else changes.
std::string normalize_path_key(std::string_view path);

// "explorer.exe" ignoring ASCII case, exactly.
bool is_explorer_name(std::string_view name);
std::vector<ExplorerProcess> explorer_processes(const std::vector<platform::processes::ProcessInfo>& all);
std::vector<ExplorerProcess> explorer_processes();

// Ends the process when it still runs the Windows folder's explorer.exe
// (else "it is no longer Windows Explorer"); whether it ended within 3 s.
std::expected<bool, std::string> end_explorer(const std::filesystem::path& windows_folder,
                                              const ExplorerProcess& process);

// Starts the Windows folder's explorer.exe without waiting for it; refused
// while the program runs with an administrator's powers.
std::expected<void, std::string> start_explorer(const std::filesystem::path& windows_folder);

}  // namespace app_lib::commands::quick_fixes

namespace app_lib::quick_fix {

// The quick fixes' work runs on threads of this name, which are never joined.
inline constexpr std::string_view kThreadName = "quick-fix";

// Runs `work` on a new "quick-fix" thread and waits for it at most `limit`:
// true when it finished within the limit; false when the limit passed first
// (the work may still finish later on its thread, which then ends by itself)
// or the thread could not be started. A wait longer than a century is a wait
// without end.
bool run_on_thread(std::chrono::nanoseconds limit, std::function<void()> work);

}  // namespace app_lib::quick_fix
