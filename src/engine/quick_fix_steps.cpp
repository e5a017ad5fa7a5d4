/*
 * Carries out quick fixes for the desktop and turns each result into an Outcome: a status word, a
 * done flag and a sentence for the person. The steps that decide take their access to the system
 * as a struct of callbacks, and the system_ functions fill those structs with the real calls. Both
 * restart functions first learn who is running them, then remember the person's matching processes
 * by pid and start time, end them, and poll for a process that was not there before. The panel is
 * started again at once, while Explorer first gets time to return by itself. Nothing is kept
 * between calls.
 */
#include "engine/quick_fix_steps.h"

#include <fmt/format.h>
#include <algorithm>
#include <exception>
#include <set>
#include <thread>
#include "base/log.h"
#include "base/shared.h"
#include "net/api/client.h"
#include "platform/process/launch.h"
#include "platform/process/session_processes.h"
#include "platform/system/paths.h"
#include "platform/system/places.h"
#include "store/db/activity.h"
#include "store/db/quick_fix_runs.h"

namespace app_lib::commands::quick_fixes {

namespace {

// Added to outcomes that may leave the person without a taskbar, since these keys work without
// one.
constexpr std::string_view kExplorerHint =
    "If it does not come back, press Ctrl+Shift+Esc, choose Run new task, type explorer.exe and press Enter.";

// The caller passes `done` separately because the status alone does not settle it: "restarted"
// comes with false when a part of Explorer could not be ended.
Outcome explorer_outcome(std::string status, bool done, std::string message) {
  return Outcome{"explorer", std::move(status), done, std::move(message)};
}

// Only the exact status "flushed" counts as done; "failed", "not_flushed" and "unconfirmed" all
// give false.
Outcome dns_result(std::string status, std::string message) {
  const bool done = status == "flushed";
  return Outcome{"dns_cache", std::move(status), done, std::move(message)};
}

std::string parts_text(std::size_t n) {
  return n == 1 ? std::string("one part") : fmt::format("{} parts", n);
}

}  // namespace

// The match is exact, including case. The index found is the one fix_offered and fix_title expect.
std::optional<std::size_t> fix_index(std::string_view action) {
  for (std::size_t i = 0; i < kQuickFixActions.size(); ++i) {
    if (kQuickFixActions[i] == action) return i;
  }
  return std::nullopt;
}

// Only the first fix depends on the computer. Any other index gives true without a range check, so
// it must be a valid one.
bool fix_offered(std::size_t index) {
  return index != 0 || platform::keyboard::restarts_graphics_on_chord();
}

std::string fix_title(std::size_t index) {
  // With neither Windows folder variable set, the third fix is named after the desktop's own
  // shell. The title lookup below is not range checked.
  if (index == 2 && !windows_folder_set()) return "Restart " + platform::places().desktop_shell;
  return std::string(kQuickFixTitles[index]);
}

// ---- Graphics driver ----

std::vector<KeyPress> graphics_chord() {
  // Each pair is a key code and whether the key is being released. Win, Ctrl, Shift and B go down
  // in that order and the modifiers come up in reverse; every press has its release, or a key
  // would stay held down. graphics_outcome counts a full send as 10, so a change to the length of
  // this list must be made there too.
  return {{0x5B, false}, {0x11, false}, {0x10, false}, {0x42, false}, {0x42, true},
          {0xE8, false}, {0xE8, true},  {0x10, true},  {0x11, true},  {0x5B, true}};
}

// `sent` is the number of key events taken, or why none could be sent. With 10 the status is
// "sent"; with 4 it stays "failed" and the message names the 4.
Outcome graphics_outcome(const std::expected<std::uint32_t, std::string>& sent) {
  Outcome out{"graphics_driver", "failed", false, {}};
  if (!sent) {
    out.message = fmt::format(
        "The keys could not be sent to Windows ({}). To restart the graphics driver, press Win+Ctrl+Shift+B "
        "yourself.",
        sent.error());
  } else if (*sent >= 10) {
    // `done` stays false even here: that the keys were accepted does not show that the driver
    // restarted.
    out.status = "sent";
    out.message =
        "Restart requested: Corvantis sent Windows the keys Win+Ctrl+Shift+B. If the screen did not go black "
        "for "
        "a moment, press Win+Ctrl+Shift+B yourself: Windows may act only on keys pressed on the keyboard.";
  } else {
    out.message = fmt::format(
        "Windows took only {} of the 10 key presses, so the restart may not have been requested. To restart "
        "the "
        "graphics driver, press Win+Ctrl+Shift+B yourself.",
        *sent);
  }
  return out;
}

Outcome graphics_no_restart_outcome() {
  return Outcome{"graphics_driver", "not_available", false,
                 "This computer has no graphics-driver restart: Linux has no key or command that restarts the "
                 "graphics driver while you work, so nothing was sent. If the screen misbehaves, sign out and back "
                 "in, or restart the computer."};
}

// ---- DNS cache ----

std::optional<std::string> probe_name(std::string_view base_url) {
  // Cuts a base URL down to a host name that can be looked up in the DNS cache. After the scheme,
  // "Api.Test.:8443/v1" is cut at the colon, loses its trailing dot and becomes "api.test".
  auto scheme = base_url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view host = base_url.substr(scheme + 3);
  // When none of these characters occurs, find_first_of gives npos and substr keeps the whole
  // rest.
  host = host.substr(0, host.find_first_of("/?:#"));
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string name = text::ascii_lower(host);
  bool dot = false, letter = false;
  for (char c : name) {
    if (c == '.') {
      dot = true;
    } else if (c >= 'a' && c <= 'z') {
      letter = true;
    } else if (!(c >= '0' && c <= '9') && c != '-') {
      // Any other character rejects the whole name, which also turns away user names before an @
      // and bracketed IPv6 hosts.
      return std::nullopt;
    }
  }
  // A name without a dot, a numeric IPv4 address and an empty host are useless as a probe, so they
  // give none.
  if (!dot || !letter) return std::nullopt;
  return name;
}

DnsSteps system_dns_steps() {
  return DnsSteps{[] { return flush_dns_cache(); },
                  [](const std::string& name) { return dns_name_cached(name); }};
}

Outcome flush_dns_outcome(bool administrator, const std::optional<std::string>& probe,
                          const DnsSteps& steps) {
  // This must be asked before the flush: only a name that was cached then can show, by being gone
  // afterwards, that the cache was emptied. Without a probe this is false and the second check is
  // skipped.
  const bool was_cached = probe && steps.cached(*probe) == CacheAnswer::Cached;
  const FlushOutcome flushed = steps.flush();
  if (const auto* refused = std::get_if<FlushRefused>(&flushed)) {
    if (refused->code == 5)
      return dns_result("failed", "The system refused to flush the DNS cache: it needs administrator rights.");
    return dns_result("failed",
                      fmt::format("The system refused to flush the DNS cache (error {}).", refused->code));
  }
  if (const auto* failure = std::get_if<std::string>(&flushed))
    return dns_result("failed", fmt::format("The DNS cache could not be flushed: {}.", *failure));
  if (was_cached) {
    // An answer that is neither Cached nor NotCached proves nothing and falls through to the rule
    // below.
    const CacheAnswer after = steps.cached(*probe);
    if (after == CacheAnswer::Cached) {
      return dns_result(
          "not_flushed",
          administrator ? "The system said it flushed the DNS cache, but the cache still holds what it held "
                          "before, so it was not flushed."
                        : "The system did not flush the DNS cache: on this computer that needs administrator "
                          "rights, and the Corvantis service that has them is not running.");
    }
    if (after == CacheAnswer::NotCached) return dns_result("flushed", "DNS cache flushed.");
  }
  // Without proof from the probe, a flush the system accepted is believed only for an
  // administrator; anyone else gets "unconfirmed", which is not done.
  if (administrator) return dns_result("flushed", "DNS cache flushed.");
  return dns_result(
      "unconfirmed",
      "The system was asked to flush the DNS cache, but Corvantis could not check that it did. On "
      "this computer it needs administrator rights, which the Corvantis service has, "
      "and the service is not running.");
}

// ---- Windows Explorer ----

ExplorerWorld system_explorer_world() {
  ExplorerWorld world;
  // SystemRoot wins over windir. A value that is not valid UTF-8 is passed over, and if neither
  // serves, the folder stays empty.
  for (const char* name : {"SystemRoot", "windir"}) {
    auto value = platform::env(name);
    if (value && text::decode_utf8(*value)) {
      world.windows_folder = *value;
      break;
    }
  }
  world.own = [] { return own_identity(); };
  world.processes = [] { return explorer_processes(); };
  world.end = [](const std::filesystem::path& folder, const ExplorerProcess& p) {
    return end_explorer(folder, p);
  };
  world.start = [](const std::filesystem::path& folder) { return start_explorer(folder); };
  // This desktop has no taskbar window of its own: the person's Explorer
  // draws it, so it is there while one of the person's Explorers runs.
  const std::string folder = world.windows_folder;
  // Holds its own copy of the folder because `world` is returned by value. Identity and processes
  // are read afresh on every call, since callers poll this.
  world.taskbar_present = [folder] {
    auto own = own_identity();
    if (!own) return false;
    std::string trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    if (trimmed.empty()) return false;
    const auto key = normalize_path_key(text::from_path(std::filesystem::path(trimmed) / "explorer.exe"));
    const auto all = explorer_processes();
    return std::any_of(all.begin(), all.end(),
                       [&](const ExplorerProcess& p) { return is_users_explorer(p, *own, key); });
  };
  // The callers count these pauses: 30 of them make the 3 seconds and 100 the 10 seconds named in
  // their messages.
  world.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  return world;
}

// Tests only that a variable is present, not that its value can be decoded.
bool windows_folder_set() {
  return platform::env("SystemRoot") || platform::env("windir");
}

ShellWorld system_shell_world() {
  ShellWorld world;
  world.shells = platform::desktop::known_shells(platform::desktop::wayland_session());
  world.own = [] { return own_identity(); };
  world.processes = [] {
    std::vector<ExplorerProcess> out;
    // The fields are given by position, so their order must follow the declaration of
    // ExplorerProcess.
    for (const auto& p : platform::processes::list())
      out.push_back({p.name, p.path, p.user_sid, p.session, p.started, p.pid});
    return out;
  };
  world.end = [](const ExplorerProcess& p) -> std::expected<bool, std::string> {
    auto held = platform::processes::Held::open(p.pid);
    if (!held) return std::unexpected(held.error());
    if (auto ended = held->terminate(); !ended) return std::unexpected(ended.error());
    // False and an error are different answers here, but restart_desktop_shell counts a process as
    // ended only on true.
    return held->wait_for_exit(3000);
  };
  world.start = [](const std::string& program, const std::vector<std::string>& args) {
    platform::ProcessCommand command;
    command.program = program;
    command.args = args;
    return platform::launch::start_and_let_run(command);
  };
  world.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  return world;
}

Outcome restart_desktop_shell(const ShellWorld& world) {
  auto own = world.own();
  if (!own)
    return explorer_outcome("refused", false,
                            "Corvantis could not tell which desktop panel is yours, so nothing was ended.");
  // Lists the processes anew on each call and keeps those of this user in this session, without
  // the calling process. Requiring a path matters: the restart below dereferences it.
  auto persons = [&](const std::string& name) {
    std::vector<ExplorerProcess> out;
    for (auto& p : world.processes()) {
      if (p.pid >= 5 && p.pid != own->pid && p.name == name && p.path && p.user && *p.user == own->user &&
          p.session && *p.session == own->session)
        out.push_back(std::move(p));
    }
    return out;
  };
  // Only the first shell in the list that the person has running is handled; every path after the
  // `continue` returns.
  for (const auto& shell : world.shells) {
    const auto found = persons(shell.name);
    if (found.empty()) continue;
    std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
    std::size_t ended = 0;
    for (const auto& p : found) {
      // The start time is part of the key because a pid can be reused: a new panel with an old pid
      // still counts as new.
      seen.insert({p.pid, p.started});
      if (auto result = world.end(p); result && *result) ++ended;
    }
    // One ended process is enough to go on. With none ended, starting the program could put a
    // second panel beside the first.
    if (ended == 0)
      return explorer_outcome(
          "refused", false,
          fmt::format("The desktop's panel ({}) could not be ended, so nothing was restarted.", shell.name));
    if (auto started = world.start(*found.front().path, shell.restart_args); !started)
      return explorer_outcome("start_failed", false,
                              fmt::format("The desktop's panel ({}) was ended, but Corvantis could not start it "
                                          "again: {}. Sign out and in again to get it back.",
                                          shell.name, started.error()));
    // Looks before it pauses, so a quick return is noticed at once. An old process that survived
    // is in `seen` and does not pass for the new panel.
    for (int pauses = 0;; ++pauses) {
      const auto now = persons(shell.name);
      if (std::any_of(now.begin(), now.end(),
                      [&](const ExplorerProcess& p) { return !seen.contains({p.pid, p.started}); }))
        return explorer_outcome("restarted", true,
                                fmt::format("The desktop's panel ({}) was restarted.", shell.name));
      if (pauses == 30) break;
      world.pause();
    }
    return explorer_outcome(
        "not_back", false,
        fmt::format("The desktop's panel ({}) was started again, but it had not come back after 3 seconds. "
                    "Sign out and in again if it does not appear.",
                    shell.name));
  }
  return explorer_outcome("no_shell", false,
                          "This desktop runs no panel that Corvantis knows how to restart, so nothing was changed.");
}

// Decides which processes may be ended, so anything unknown counts against a match: a missing
// path, session or user gives false. The full path is compared, so a program of the same name in
// another folder does not match. `expected_key` must come from normalize_path_key as well.
bool is_users_explorer(const ExplorerProcess& p, const OwnIdentity& own, std::string_view expected_key) {
  return p.pid >= 5 && p.pid != own.pid && is_explorer_name(p.name) && p.path &&
         normalize_path_key(*p.path) == expected_key && p.session && *p.session == own.session && p.user &&
         *p.user == own.user;
}

Outcome restart_explorer(const ExplorerWorld& world) {
  auto own = world.own();
  if (!own)
    return explorer_outcome(
        "refused", false, "Corvantis could not tell which Windows Explorer is yours, so nothing was ended.");
  std::string folder = world.windows_folder;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const std::filesystem::path windows(folder);
  // An empty folder gives an empty key, with which `persons` finds nothing, so no process is
  // ended.
  const std::string key =
      folder.empty() ? std::string() : normalize_path_key(text::from_path(windows / "explorer.exe"));
  auto persons = [&] {
    std::vector<ExplorerProcess> out;
    if (key.empty()) return out;
    for (auto& p : world.processes()) {
      if (is_users_explorer(p, *own, key)) out.push_back(std::move(p));
    }
    return out;
  };
  // Checks up to 101 times with 100 pauses between, and returns as soon as the taskbar is there.
  auto wait_for_taskbar = [&] {
    for (int pauses = 0;; ++pauses) {
      if (world.taskbar_present()) return true;
      if (pauses == 100) return false;
      world.pause();
    }
  };

  const auto found = persons();
  if (found.empty()) {
    // A taskbar without an Explorer of the person's belongs to something else, so Explorer is not
    // started beside it.
    if (world.taskbar_present())
      return explorer_outcome(
          "not_running", false,
          "Windows Explorer is not running for you, and something else shows your taskbar, so "
          "nothing was changed.");
    if (auto started = world.start(windows); !started)
      return explorer_outcome(
          "start_failed", false,
          fmt::format("Windows Explorer was not running, and Corvantis could not start it: "
                      "{}. {}",
                      started.error(), kExplorerHint));
    if (wait_for_taskbar())
      return explorer_outcome(
          "restarted", true,
          "Windows Explorer was not running, so Corvantis started it. The taskbar is back.");
    return explorer_outcome(
        "not_back", false,
        fmt::format("Windows Explorer was not running. Corvantis started it, but the taskbar "
                    "had not come back after 10 seconds. {}",
                    kExplorerHint));
  }

  std::size_t ended = 0, not_ended = 0;
  std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
  for (const auto& p : found) {
    seen.insert({p.pid, p.started});
    auto result = world.end(windows, p);
    if (result && *result) {
      ++ended;
    } else {
      // Counts both an error and a process that was asked to end but did not.
      ++not_ended;
    }
  }
  if (ended == 0)
    return explorer_outcome("refused", false,
                            "Windows did not let Corvantis end Windows Explorer, so nothing was restarted.");

  // Gives Explorer up to 30 pauses to return by itself before one is started here, so that two are
  // not started.
  bool came_back = false;
  for (int pauses = 0;; ++pauses) {
    const auto now = persons();
    came_back = std::any_of(now.begin(), now.end(), [&](const ExplorerProcess& p) {
      return !seen.contains({p.pid, p.started});
    });
    if (came_back || pauses == 30) break;
    world.pause();
  }
  bool started_by_app = false;
  // The taskbar is checked too because a part that could not be ended may still show it; then
  // nothing is started.
  if (!came_back && !world.taskbar_present()) {
    if (auto started = world.start(windows); !started)
      return explorer_outcome("start_failed", false,
                              fmt::format("Windows Explorer was ended and did not start again by itself, and "
                                          "Corvantis could not start it: {}. {}",
                                          started.error(), kExplorerHint));
    started_by_app = true;
  }
  const bool taskbar = wait_for_taskbar();
  // Empty when every part was ended, so it can be appended to the messages without a condition.
  const std::string tail =
      not_ended == 0 ? std::string()
      : not_ended == 1
          ? std::string(" Windows did not let Corvantis end one part of it, which is still running.")
          : fmt::format(" Windows did not let Corvantis end {} parts of it, which are still running.",
                        not_ended);
  if (!taskbar)
    return explorer_outcome(
        "not_back", false,
        fmt::format("Windows Explorer was ended{}, but the taskbar had not come back after 10 seconds. {}{}",
                    started_by_app ? " and Corvantis started it again" : "", kExplorerHint, tail));
  // If two were found, one ended and a new one appeared, the status is "restarted" but `done` is
  // false, and the tail tells of the part left running.
  if (came_back)
    return explorer_outcome("restarted", not_ended == 0,
                            "Windows Explorer restarted, and the taskbar is back." + tail);
  if (started_by_app)
    return explorer_outcome(
        "restarted", not_ended == 0,
        "Windows Explorer did not start again by itself, so Corvantis started it. The taskbar is back." +
            tail);
  // Reached when no new Explorer was seen and none was started, yet the taskbar is there. With one
  // part ended and one refused, both counts read "one part".
  return explorer_outcome(
      "partial", false,
      fmt::format("Corvantis ended {} of Windows Explorer, but Windows did not let it end {}, "
                  "which still shows the taskbar, so Windows Explorer was not restarted.",
                  parts_text(ended), parts_text(not_ended)));
}

}  // namespace app_lib::commands::quick_fixes
