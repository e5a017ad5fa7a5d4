// Small helpers that several subsystems call: a time-limited name look-up on a
// thread of its own, the per-user folder list, a decoder of little-endian
// 16-bit units, the newest-first cut of detection rows, two process and folder
// tests, and the text of a three-way read failure.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.h"

namespace app_lib {

// ---- Time-limited look-ups ----

// The look-up runs on a thread named this, which is never joined.
inline constexpr std::string_view kQuickFixThreadName = "quick-fix";
// The limits the DNS-cache quick fix waits for each kind of look-up.
inline constexpr std::chrono::seconds kNormalLookupLimit{3};
inline constexpr std::chrono::seconds kCacheLookupLimit{2};

using Resolver = std::function<std::int32_t(const std::string& name)>;

// Runs `resolver` for `name` on a detached "quick-fix" thread and waits for its
// 32-bit status at most `limit`. Nothing when no status came in time or the
// thread could not be started; a status that arrives later is dropped when the
// thread ends.
std::optional<std::int32_t> run_timed_lookup(const Resolver& resolver, const std::string& name,
                                             std::chrono::nanoseconds limit);

// The resolver's normal look-up of the name's address record, time-limited.
std::optional<std::int32_t> quick_fix_normal_lookup(const std::string& name, std::chrono::nanoseconds limit);
// The resolver's cache-only look-up of the name's address record, time-limited.
std::optional<std::int32_t> quick_fix_cache_lookup(const std::string& name, std::chrono::nanoseconds limit);

// ---- Per-user folders ----

// Appends the fixed paths in their order, then for every profile folder in turn
// its Downloads, Desktop, Documents, AppData\Local\Temp, AppData\Roaming, the
// Startup folder of its Start menu, OneDrive\Desktop and OneDrive\Documents.
void user_folders(std::vector<std::filesystem::path>& list, std::span<const std::filesystem::path> fixed,
                  std::span<const std::filesystem::path> profiles);

// ---- UTF-16 units ----

// Cuts `bytes` into whole chunks of `chunk` bytes and reads the first two bytes
// of each as one little-endian unit; a trailing partial chunk is dropped, and
// with `most` at most that many units are taken. A chunk size below 2 gives
// no units.
std::vector<std::uint16_t> utf16_units(std::span<const std::uint8_t> bytes, std::size_t chunk,
                                       std::optional<std::size_t> most = std::nullopt);

// ---- Newest detection rows ----

// Every row, sorted stably by its `detected_at` text, greatest first (byte
// order, so the newest RFC 3339 time comes first), cut to `limit` rows.
template <std::ranges::input_range Rows>
requires requires(const std::ranges::range_value_t<Rows>& row) {
  { row.detected_at } -> std::convertible_to<std::string_view>;
}
std::vector<std::ranges::range_value_t<Rows>> newest_rows(Rows&& rows, std::size_t limit) {
  using Row = std::ranges::range_value_t<Rows>;
  std::vector<Row> out;
  for (auto&& row : rows) out.push_back(std::forward<decltype(row)>(row));
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    return std::string_view(a.detected_at) > std::string_view(b.detected_at);
  });
  if (out.size() > limit) out.erase(out.begin() + static_cast<std::ptrdiff_t>(limit), out.end());
  return out;
}

// ---- The person's Explorer ----

// One entry of the system's process list.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;
  // The process's program file; absent when it could not be read.
  std::optional<std::string> program_path;
  std::optional<std::uint32_t> session_id;
  // The owner's security identifier in its binary form.
  std::optional<std::vector<std::uint8_t>> user_sid;
};

struct WantedExplorer {
  // A process id never to pick (the caller's own, or one just ended).
  std::uint32_t skip_pid = 0;
  // The Windows folder's explorer.exe.
  std::string explorer_path;
  std::uint32_t session_id = 0;
  std::vector<std::uint8_t> user_sid;
};

// The key under which program paths are compared: every "/" made "\", lower
// case, a leading "\\?\" removed and runs of "\" collapsed into one.
std::string program_path_key(std::string_view path);

// True for the person's own Explorer: process id above 4 and not the one to
// skip, image name "explorer.exe" ignoring ASCII case, the same program path
// key as the wanted path, the wanted session and the same SID byte for byte.
bool is_users_explorer(const ProcessEntry& process, const WantedExplorer& wanted);

// ---- Profile folders ----

// True for a folder (not a link or junction) whose name begins with "Profile ".
bool is_profile_folder(const platform::fs::DirEntry& entry);

// ---- Read failures ----

// A read that failed in one of three ways.
struct ReadFailure {
  enum class Kind { admin_only, not_on_this_computer, other };
  Kind kind = Kind::other;
  // The failure's own text, shown for `other`.
  std::string message;

  // "only an administrator may read it", "not on this computer", or the
  // message unchanged.
  std::string display() const;
};

}  // namespace app_lib
