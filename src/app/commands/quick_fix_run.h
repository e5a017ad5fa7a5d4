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
#include "app/ipc.h"
#include "app/router.h"
#include "base/records/shell_results.h"
#include "engine/quick_fix_steps.h"
#include "engine/quick_fixes_shell.h"

namespace app_lib {
class App;
}

namespace app_lib::commands::quick_fixes {

FixWork system_fix_work(const std::shared_ptr<App>& app);

// Runs one fix: refused while another runs; the activity line and the link
// hand-over happen before the flag is cleared.
std::expected<Outcome, std::string> run(const std::shared_ptr<App>& app, std::size_t index,
                                        const FixWork& work);

ipc::Answer run_quick_fix(ipc::Invoke& call);

void register_run_commands(CommandTable& table);

}  // namespace app_lib::commands::quick_fixes
