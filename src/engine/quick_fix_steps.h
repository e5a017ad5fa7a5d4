// The steps of the three quick fixes (restart the graphics driver, flush the
// DNS cache, restart Windows Explorer) and how each outcome reads, from the
// world each is handed; the app's run of a fix and its command are
// app/commands/quick_fix_run.h, the service's DNS flush its request.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_results.h"
#include "engine/quick_fixes_shell.h"
#include "platform/desktop/desktop_shell.h"

namespace app_lib::commands::quick_fixes {

using Outcome = ::app_lib::quick_fixes::QuickFixOutcome;

// The quick fixes' ids, in their fixed order; a fix's index is its place here.
inline constexpr std::array<std::string_view, 3> kQuickFixActions = {"graphics_driver", "dns_cache",
                                                                     "explorer"};
inline constexpr std::array<std::string_view, 3> kQuickFixTitles = {
    "Restart graphics driver", "Flush DNS cache", "Restart Windows Explorer"};
inline constexpr std::string_view kQuickFixBusy =
    "Another quick fix is still running. Please wait for it to finish.";

// The fix's index in the fix table, or none.
std::optional<std::size_t> fix_index(std::string_view action);

// Whether this computer can do the fix, so that the pages offer it: the
// graphics driver's restart only where the system restarts it on its key
// chord; the others always.
bool fix_offered(std::size_t index);

// The fix's title in this computer's words: the explorer fix restarts the
// desktop's panel where no Windows folder is set.
std::string fix_title(std::size_t index);

// ---- Graphics driver ----

// The ten key events of Win+Ctrl+Shift+B with the unassigned code between.
std::vector<KeyPress> graphics_chord();
// The outcome of sending the chord: the number of events taken or an error.
Outcome graphics_outcome(const std::expected<std::uint32_t, std::string>& sent);
// The outcome on a system that restarts no graphics driver on the chord: it
// has no such restart, so nothing is sent and nothing is done.
Outcome graphics_no_restart_outcome();

// ---- DNS cache ----

// The host of the API's base address when it is a name worth asking the
// cache about (a dot, a letter, only letters, digits, "-" and ".").
std::optional<std::string> probe_name(std::string_view base_url);

struct DnsSteps {
  std::function<FlushOutcome()> flush;
  std::function<CacheAnswer(const std::string&)> cached;
};
DnsSteps system_dns_steps();

// Flushes and judges whether it took, with or without administrator rights.
Outcome flush_dns_outcome(bool administrator, const std::optional<std::string>& probe, const DnsSteps& steps);

// ---- Windows Explorer ----

// What the Explorer restart asks of the system; tests give their own.
struct ExplorerWorld {
  std::string windows_folder;  // SystemRoot, else windir, else empty
  std::function<std::optional<OwnIdentity>()> own;
  std::function<std::vector<ExplorerProcess>()> processes;
  std::function<std::expected<bool, std::string>(const std::filesystem::path&, const ExplorerProcess&)> end;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> start;
  std::function<bool()> taskbar_present;
  std::function<void()> pause;  // 100 ms
};
ExplorerWorld system_explorer_world();

// The person's Explorer: id 5 or more and not the app's own, named
// "explorer.exe" in any ASCII case, running the expected program (same path
// key), in the app's session and of the app's user.
bool is_users_explorer(const ExplorerProcess& p, const OwnIdentity& own, std::string_view expected_key);

Outcome restart_explorer(const ExplorerWorld& world);

// ---- The desktop's panel (where no Windows folder is set) ----

struct ShellWorld {
  std::vector<platform::desktop::ShellProgram> shells;  // known, in order
  std::function<std::optional<OwnIdentity>()> own;
  std::function<std::vector<ExplorerProcess>()> processes;  // every process
  std::function<std::expected<bool, std::string>(const ExplorerProcess&)> end;
  std::function<std::expected<void, std::string>(const std::string& program, const std::vector<std::string>& args)>
      start;
  std::function<void()> pause;  // 100 ms
};
ShellWorld system_shell_world();

// Whether the restart of the Windows Explorer applies: a Windows folder is set.
bool windows_folder_set();

// Ends the person's desktop panel (the first known one that runs for them in
// their session), starts it again and waits up to 3 seconds for it to come
// back. Where no known panel runs, says so and changes nothing.
Outcome restart_desktop_shell(const ShellWorld& world);

// ---- The runner ----

// The work of each fix, by index; tests give their own.
using FixWork = std::function<Outcome(std::size_t index)>;

}  // namespace app_lib::commands::quick_fixes
