/*
 * Flushes the DNS cache, sends a key chord, and ends or starts Explorer, giving back plain results
 * for a caller to word. Work that could hang, such as a look-up, goes through run_on_thread, which
 * stops waiting at a limit but leaves the thread running, so whatever that thread touches must
 * outlive the caller. Ending Explorer takes a process found earlier by explorer_processes and
 * checks it again before acting, since the list may be out of date by then.
 */
#include "engine/quick_fixes_shell.h"

#include <algorithm>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/net/dns.h"
#include "platform/process/hidden_run.h"
#include "platform/process/launch.h"
#include "platform/process/thread.h"

namespace app_lib::commands::quick_fixes {

namespace kb = platform::keyboard;

FlushOutcome flush_dns_cache(const std::vector<std::filesystem::path>& folders) {
  return platform::dns::flush_resolver_cache(folders);
}

namespace {

// One look-up on a quick-fix thread: its status, or none when it gave none
// within the limit. A status that comes later is dropped when its thread ends.
std::optional<std::int32_t> timed_lookup(const Resolver& resolver, const std::string& name,
                                         std::chrono::nanoseconds limit) {
  // Shared with the thread, which may still write here after this call has returned; a local
  // variable would be gone by then. The resolver and the name are captured by copy for the same
  // reason.
  auto status = std::make_shared<std::optional<std::int32_t>>();
  const bool ended = quick_fix::run_on_thread(limit, [status, resolver, name] {
    try {
      *status = resolver(name);
    } catch (...) {
      // No status: the look-up is undecided.
    }
  });
  // The status may be read only once the thread has ended; before that, the read would race with
  // its write.
  if (!ended) return std::nullopt;
  return *status;
}

}  // namespace

Lookups system_lookups() {
  return {[](const std::string& name) {
            return timed_lookup(platform::dns::cache_lookup, name, kCacheLookupLimit);
          },
          [](const std::string& name) {
            return timed_lookup(platform::dns::normal_lookup, name, kNormalLookupLimit);
          }};
}

CacheAnswer dns_name_cached(const std::string& name, const Lookups& lookups) {
  // An empty optional equals no status, so a look-up that timed out never counts as found or as
  // missing. With the system look-ups the whole question takes at most about 2 + 3 + 2 = 7
  // seconds.
  if (lookups.cache_only(name) == platform::dns::kFound) return CacheAnswer::Cached;
  (void)lookups.normal(name);
  // The normal look-up's own status is ignored: only what the cache holds afterwards decides, even
  // when that look-up failed or timed out.
  const auto again = lookups.cache_only(name);
  if (again == platform::dns::kFound) return CacheAnswer::Cached;
  if (again == platform::dns::kRecordDoesNotExist) return CacheAnswer::NotCached;
  return CacheAnswer::Undecided;
}

// Gives one input per key in the same order; send_key_chord relies on this to tell from a bare
// count which events were taken.
std::vector<kb::KeyInput> key_inputs(std::span<const KeyPress> keys) {
  std::vector<kb::KeyInput> out;
  for (const auto& k : keys) {
    kb::KeyInput input;
    input.virtual_key = k.virtual_key;
    input.scan_code = kb::scan_code(k.virtual_key);
    if (k.virtual_key == 91) input.flags |= kb::kExtendedKey;
    if (k.key_up) input.flags |= kb::kKeyUp;
    out.push_back(input);
  }
  return out;
}

std::expected<std::uint32_t, std::string> send_key_chord(std::span<const KeyPress> keys,
                                                         const KeySender& send) {
  const auto inputs = key_inputs(keys);
  const auto sent = send(inputs);
  // An empty chord also leaves here, as a success with nothing sent.
  if (sent.accepted >= inputs.size()) return sent.accepted;
  // Release what the accepted part left pressed, in the order pressed.
  std::vector<kb::KeyInput> held;
  // Replays the accepted events to find the keys still down. With A down, B down, B up, A up and
  // three accepted, B has come and gone and only A is left to release.
  for (std::size_t i = 0; i < sent.accepted && i < inputs.size(); ++i) {
    const auto& in = inputs[i];
    auto same = [&](const kb::KeyInput& h) { return h.virtual_key == in.virtual_key; };
    if (in.flags & kb::kKeyUp) {
      std::erase_if(held, same);
    } else if (std::none_of(held.begin(), held.end(), same)) {
      // A key pressed twice is listed once, so it gets a single release.
      held.push_back(in);
    }
  }
  if (!held.empty()) {
    // The copies keep their scan code and extended flag, so each release names the same key as its
    // press.
    for (auto& h : held) h.flags |= kb::kKeyUp;
    (void)send(held);
  }
  if (sent.accepted == 0)
    return std::unexpected(sent.problem.empty() ? fmt::format("Windows error {}", sent.last_error) : sent.problem);
  return sent.accepted;
}

bool is_explorer_name(std::string_view name) {
  return name.size() == 12 && text::equal_ignoring_ascii_case(name, "explorer.exe");
}

std::vector<ExplorerProcess> explorer_processes(const std::vector<platform::processes::ProcessInfo>& all) {
  std::vector<ExplorerProcess> out;
  for (const auto& p : all) {
    if (!is_explorer_name(p.name)) continue;
    // Filled by position: path and user have the same type in ExplorerProcess, so exchanging them
    // would still compile.
    out.push_back({p.name, p.path, p.user_sid, p.session, p.started, p.pid});
  }
  return out;
}

std::vector<ExplorerProcess> explorer_processes() {
  return explorer_processes(platform::processes::list());
}

std::string normalize_path_key(std::string_view path) {
  std::string text = text::lossy_utf8(path);
  // Slashes are turned before the prefix is looked for, so "//?/C:/Windows/Explorer.EXE" also ends
  // up as "c:\windows\explorer.exe".
  std::replace(text.begin(), text.end(), '/', '\\');
  text = text::lower_case(text);
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

std::optional<OwnIdentity> own_identity() {
  auto me = platform::processes::self();
  // A missing user or session gives no identity at all rather than a default, because 0 is itself
  // a real session number.
  if (!me || !me->user_sid || !me->session) return std::nullopt;
  return OwnIdentity{*me->user_sid, me->pid, *me->session};
}

std::expected<bool, std::string> end_explorer(const std::filesystem::path& windows_folder,
                                              const ExplorerProcess& process) {
  const auto expected = normalize_path_key((windows_folder / "explorer.exe").string());
  // Only the pid is taken from the earlier listing, and Windows may have given it to another
  // program since. The image check, the end and the wait all use this one held process.
  auto held = platform::processes::Held::open(process.pid);
  if (!held) return std::unexpected(held.error());
  auto image = held->image_path();
  // A path that can't be read counts as a mismatch, so a process that can't be identified is left
  // running.
  if (!image || normalize_path_key(*image) != expected) {
    return std::unexpected(std::string("it is no longer Windows Explorer"));
  }
  if (auto ended = held->terminate(); !ended) return std::unexpected(ended.error());
  // False here means the end was requested but the process had not gone after 3000 ms; an error
  // means it was not ended.
  return held->wait_for_exit(3000);
}

std::expected<void, std::string> start_explorer(const std::filesystem::path& windows_folder) {
  if (platform::launch::running_elevated()) {
    return std::unexpected(std::string(
        "Corvantis is running as an administrator, and Windows Explorer started from it would be too"));
  }
  platform::ProcessCommand command;
  command.program = windows_folder / "explorer.exe";
  command.creation_flags = platform::kCreateNoWindow;
  return platform::launch::start_and_let_run(command);
}

}  // namespace app_lib::commands::quick_fixes

namespace app_lib::quick_fix {

bool run_on_thread(std::chrono::nanoseconds limit, std::function<void()> work) {
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  // A negative limit becomes zero, a mere check whether the work is already done. The upper bound,
  // about 3.2e18 ns, fits the 64-bit count and leaves room for wait_for to add the current time.
  limit = std::clamp<std::chrono::nanoseconds>(limit, std::chrono::nanoseconds::zero(), kLongest);
  // The thread keeps its end of the wait alive for as long as it runs, so an
  // end that comes after the wait gave up reaches no one.
  auto ended = platform::thread::run_on_own_thread<void>(std::string(kThreadName), std::move(work));
  return ended && ended->wait_for(limit) == std::future_status::ready;
}

}  // namespace app_lib::quick_fix
