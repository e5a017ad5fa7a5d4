// The quick fixes themselves: restarting the graphics driver with Windows'
// own key chord, flushing the DNS cache (by the protection service when it is
// up, else by the app) and restarting the person's Windows Explorer. One run
// at a time in the whole process; each run is recorded in the activity feed.
// Every way a fix ends is an outcome with its own status word and sentence.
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

#include "app/commands/quick_fix_list.h"
#include "app/commands/quick_fixes_shell.h"
#include "app/ipc.h"
#include "app/router.h"
#include "base/records/shell_results.h"

namespace app_lib {
class App;
}

namespace app_lib::commands::quick_fixes {

using Outcome = ::app_lib::quick_fixes::QuickFixOutcome;

inline constexpr std::array<std::string_view, 3> kQuickFixTitles = {
    "Restart graphics driver", "Flush DNS cache", "Restart Windows Explorer"};
inline constexpr std::string_view kQuickFixBusy =
    "Another quick fix is still running. Please wait for it to finish.";

// The fix's index in the fix table, or none.
std::optional<std::size_t> fix_index(std::string_view action);

// The key two paths are compared under: "/" made "\", full Unicode lower
// case, a leading "\\?\" removed; nothing else changes.
std::string normalize_path_key(std::string_view path);

// ---- Graphics driver ----

// The ten key events of Win+Ctrl+Shift+B with the unassigned code between.
std::vector<KeyPress> graphics_chord();
// The outcome of sending the chord: the number of events taken or an error.
Outcome graphics_outcome(const std::expected<std::uint32_t, std::string>& sent);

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
bool is_persons_explorer(const ExplorerProcess& p, const OwnIdentity& own, std::string_view expected_key);

Outcome restart_explorer(const ExplorerWorld& world);

// ---- The runner ----

// The work of each fix, by index; tests give their own.
using FixWork = std::function<Outcome(std::size_t index)>;
FixWork system_fix_work(const std::shared_ptr<App>& app);

// Runs one fix: refused while another runs; the activity line and the link
// hand-over happen before the flag is cleared.
std::expected<Outcome, std::string> run(const std::shared_ptr<App>& app, std::size_t index,
                                        const FixWork& work);

ipc::Answer run_quick_fix(ipc::Invoke& call);

void register_run_commands(CommandTable& table);

}  // namespace app_lib::commands::quick_fixes
