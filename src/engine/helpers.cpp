/*
 * Runs name look-ups under a deadline and does the path, folder, byte and process tests that other
 * subsystems share. Both quick-fix look-ups go through run_timed_lookup and differ only in the
 * resolver they pass; it moves the blocking call to a detached thread and waits on a future.
 * is_users_explorer relies on program_path_key to compare program files. Nothing is remembered
 * between calls except a constant table of folder names.
 */
#include "engine/helpers.h"

#include <exception>
#include <future>
#include <memory>

#include "base/shared.h"
#include "platform/net/dns.h"
#include "platform/process/thread.h"

namespace app_lib {

std::optional<std::int32_t> run_timed_lookup(const Resolver& resolver, const std::string& name,
                                             std::chrono::nanoseconds limit) {
  // A wait longer than a century is a wait without end; the cap keeps the
  // deadline from overflowing the clock.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  // A negative limit becomes zero, so the wait below only checks whether an answer is already
  // there.
  limit = std::clamp<std::chrono::nanoseconds>(limit, std::chrono::nanoseconds::zero(), kLongest);

  // The one-slot channel: the thread keeps its end alive for as long as it
  // runs, so a status sent after the wait gave up is simply dropped.
  auto slot = std::make_shared<std::promise<std::int32_t>>();
  std::future<std::int32_t> answer = slot->get_future();
  // The lambda holds copies of the resolver and the name, because the caller's references may be
  // gone while a late look-up still runs.
  auto started = platform::thread::spawn_detached(std::string(kQuickFixThreadName), [slot, resolver, name] {
    try {
      slot->set_value(resolver(name));
    } catch (...) {
      // Carries a resolver's exception to the waiting side, where get() rethrows it and the caller
      // receives nothing.
      slot->set_exception(std::current_exception());
    }
  });
  if (!started) return std::nullopt;
  // get() would block until the resolver ended, so it is called only once the future is ready. A
  // future made from a promise does not wait in its destructor, so this return is immediate.
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::int32_t> quick_fix_normal_lookup(const std::string& name, std::chrono::nanoseconds limit) {
  return run_timed_lookup(platform::dns::normal_lookup, name, limit);
}

std::optional<std::int32_t> quick_fix_cache_lookup(const std::string& name, std::chrono::nanoseconds limit) {
  return run_timed_lookup(platform::dns::cache_lookup, name, limit);
}

void user_folders(std::vector<std::filesystem::path>& list, std::span<const std::filesystem::path> fixed,
                  std::span<const std::filesystem::path> profiles) {
  static const std::vector<std::vector<std::string_view>> kPerProfile = {
      {"Downloads"},
      {"Desktop"},
      {"Documents"},
      {"AppData", "Local", "Temp"},
      {"AppData", "Roaming"},
      {"AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Startup"},
      {"OneDrive", "Desktop"},
      {"OneDrive", "Documents"},
  };
  list.reserve(list.size() + fixed.size() + profiles.size() * kPerProfile.size());
  list.insert(list.end(), fixed.begin(), fixed.end());
  for (const std::filesystem::path& profile : profiles) {
    for (const auto& parts : kPerProfile) {
      // Folders are composed by name only: none is checked for existence, and duplicates stay in
      // the list.
      std::filesystem::path folder = profile;
      for (std::string_view part : parts) folder /= part;
      list.push_back(std::move(folder));
    }
  }
}

std::vector<std::uint16_t> utf16_units(std::span<const std::uint8_t> bytes, std::size_t chunk,
                                       std::optional<std::size_t> most) {
  // A chunk of 0 would divide by zero, and a chunk of 1 would read one byte past the end for the
  // last unit.
  if (chunk < 2) return {};
  std::size_t count = bytes.size() / chunk;
  if (most) count = std::min(count, *most);
  std::vector<std::uint16_t> units;
  units.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * chunk;
    // With a chunk of 4, the bytes 41 00 00 00 42 00 00 00 give the units 0x0041 and 0x0042.
    units.push_back(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
  }
  return units;
}

std::string program_path_key(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  text = text::lower_case(text);
  // Slashes are already turned, so "//?/C:/A" loses its prefix too. This must precede the
  // collapsing below, which would shorten the prefix to "\?\" and hide it.
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out.push_back(c);
  }
  return out;
}

bool is_users_explorer(const ProcessEntry& process, const WantedExplorer& wanted) {
  // An absent path, session or SID makes the test false, so a process that could not be fully read
  // is never picked.
  return process.pid > 4 && process.pid != wanted.skip_pid &&
         text::equal_ignoring_ascii_case(process.image_name, "explorer.exe") && process.program_path &&
         program_path_key(*process.program_path) == program_path_key(wanted.explorer_path) &&
         process.session_id == wanted.session_id && process.user_sid && *process.user_sid == wanted.user_sid;
}

bool is_profile_folder(const platform::fs::DirEntry& entry) {
  return entry.name.starts_with("Profile ") && entry.facts.kind == platform::fs::FileKind::folder &&
         (entry.facts.attributes & platform::fs::attr::reparse_point) == 0 && !entry.facts.name_surrogate;
}

std::string ReadFailure::display() const {
  switch (kind) {
    case Kind::admin_only:
      return "only an administrator may read it";
    case Kind::not_on_this_computer:
      return "not on this computer";
    case Kind::other:
      return message;
  }
  return message;
}

}  // namespace app_lib
