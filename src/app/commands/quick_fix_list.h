// The list of the quick fixes' keyboard shortcuts that the front end shows:
// one line per quick fix, in the fixed order of the fixes, whatever the map of
// bindings holds. Setting, registering and pressing the shortcuts belong to
// the quick fixes themselves.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.h"
#include "app/router.h"
#include "base/guarded.h"
#include "base/records/settings_page.h"
#include "engine/quick_fix_steps.h"

namespace app_lib::commands::quick_fixes {


// The shortcuts chosen so far, by the fix's index (managed state); empty at
// start.
struct QuickFixShortcuts {
  Guarded<std::map<std::size_t, QuickFixShortcut>> by_fix;
};

// The three lines, in the fixed order, taken under the map's lock: a fix with
// an entry shows its shortcut, flag and problem under its own id; one without
// shows no shortcut, inactive, no problem. A poisoned lock gives its text.
std::expected<std::vector<QuickFixShortcut>, std::string> shortcut_list(QuickFixShortcuts& shortcuts);

// Answers the list. Without a registered map no shortcut is set, so the three
// lines show none.
ipc::Answer get_quick_fix_shortcuts(ipc::Invoke& call);

// Adds the body above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::quick_fixes
