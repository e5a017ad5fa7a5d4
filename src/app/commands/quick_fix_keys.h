// Global keyboard shortcuts for the quick fixes: the typed form parsed and
// shown, the person's choices kept in the settings table and registered with
// the desktop's global-shortcut facility, and what a press does: the DNS
// cache is flushed at once in the background, the other two fixes are
// offered to the front end, which picks them up with `take_quick_fix_request`.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/quick_fix_list.h"
#include "app/ipc.h"
#include "app/router.h"
#include "base/guarded.h"

namespace app_lib {
class App;
namespace db {
class Database;
}
}  // namespace app_lib

namespace app_lib::commands::quick_fixes {

inline constexpr std::string_view kShortcutRefused =
    "A shortcut needs Ctrl or Alt, one more of Ctrl, Alt, Shift or Win, and a letter, digit or F-key, such "
    "as "
    "Ctrl+Alt+G.";
inline constexpr std::string_view kGraphicsChordRefused =
    "Win+Ctrl+Shift+B is Windows' own shortcut for restarting the graphics driver, so it already works "
    "without "
    "Corvantis.";
inline constexpr std::string_view kNoShortcutFacility =
    "Shortcuts could not be set up on this computer when Corvantis started.";
inline constexpr std::string_view kShortcutKeyPrefix = "quick_fix.shortcut.";

struct ShortcutKeys {
  std::string key;
  bool ctrl = false, alt = false, shift = false, win = false;

  static std::expected<ShortcutKeys, std::string> parse(std::string_view text);
  std::string display() const;
  std::string accelerator() const;
  bool operator==(const ShortcutKeys&) const = default;
};

// What is asked of the desktop's global-shortcut facility (managed state,
// installed by the windowed shell; absent where it could not be set up).
class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  // Whether the facility can use the accelerator text at all.
  virtual bool reads(std::string_view accelerator) const = 0;
  // Errors containing "already registered" mean another program holds them.
  virtual std::expected<void, std::string> register_keys(std::string_view accelerator, std::size_t fix) = 0;
  virtual std::expected<void, std::string> unregister_keys(std::string_view accelerator) = 0;
};

// The fix id a press of graphics_driver or explorer left (managed state).
struct PendingQuickFix {
  Guarded<std::optional<std::string>> slot;
};

std::expected<void, std::string> register_shortcut(App& app, std::size_t fix, const ShortcutKeys& keys);
void release_shortcut(App& app, std::string_view stored);

// Registers the stored shortcuts at start, one entry per fix that has one.
void load_shortcuts(App& app, db::Database& database);

// The facility's press handler: acts when the keys go down.
void on_shortcut_pressed(const std::shared_ptr<App>& app, std::size_t fix, bool pressed);

// Runs the fix in the background and tells the person its outcome: a
// notification and the event "app://quick-fix-done".
void notify_done(const std::shared_ptr<App>& app, std::size_t fix);

ipc::Answer set_quick_fix_shortcut(ipc::Invoke& call);
ipc::Answer take_quick_fix_request(ipc::Invoke& call);

void register_key_commands(CommandTable& table);

}  // namespace app_lib::commands::quick_fixes
