/*
 * Reads shortcut texts, registers the keys with the system and reacts when they are pressed. A fix
 * is known throughout by its index in `kQuickFixActions`. A shortcut lives in three places: the
 * system's registration, the database setting and the `QuickFixShortcuts` map that the replies are
 * built from. Loading fills the registration and the map from the settings, and the set command
 * updates all three. A press either runs the fix in the background or parks its name in a pending
 * slot, from which the front end fetches it.
 */
#include "app/commands/quick_fix_keys.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/quick_fix_run.h"
#include "app/notify/notify.h"
#include "base/log.h"
#include "base/shared.h"
#include "engine/optimizer/cmdline.h"
#include "store/db/settings.h"

namespace app_lib::commands::quick_fixes {

namespace {

std::shared_ptr<spdlog::logger> shortcut_log() {
  return log::logger("app_lib::commands::quick_fixes");
}

std::string shortcut_setting_key(std::size_t fix) {
  return std::string(kShortcutKeyPrefix) + std::string(kQuickFixActions[fix]);
}

// Accepts F1 to F12. The capital F is required, which `parse` ensures by raising the key to upper
// case first. The stop at 255 keeps a long run of digits from overflowing `value`.
bool is_fkey(std::string_view key) {
  if (key.size() < 2 || key[0] != 'F') return false;
  unsigned value = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return value >= 1 && value <= 12;
}

QuickFixShortcut shortcut_entry(std::size_t fix, std::optional<std::string> shortcut, bool active,
                                std::optional<std::string> problem) {
  return {std::string(kQuickFixActions[fix]), std::move(shortcut), active, std::move(problem)};
}

}  // namespace

// Splits the text at each plus sign; the last piece is the key and the ones before it must be
// modifiers. Case does not matter, but spaces do: `Ctrl + K` is refused because the piece `ctrl `
// with its space matches no modifier.
std::expected<ShortcutKeys, std::string> ShortcutKeys::parse(std::string_view text) {
  const auto refused = std::unexpected(std::string(kShortcutRefused));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    // At least one piece is stored even for an empty text, so `pieces.back()` below is valid. A
    // trailing plus sign leaves an empty last piece, which is then refused as a key.
    pieces.push_back(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  ShortcutKeys keys;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string word = text::ascii_lower(pieces[i]);
    if (word == "ctrl" || word == "control") {
      keys.ctrl = true;
    } else if (word == "alt") {
      keys.alt = true;
    } else if (word == "shift") {
      keys.shift = true;
    } else if (word == "win" || word == "super") {
      keys.win = true;
    } else {
      return refused;
    }
  }
  std::string key(pieces.back());
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool single =
      key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'));
  if (!single && !is_fkey(key)) return refused;
  keys.key = key;
  // Counts the different modifiers, so `Ctrl+Ctrl+K` counts one. At least two are needed, and one
  // must be Ctrl or Alt: `Ctrl+Shift+K` passes, `Ctrl+K` and `Shift+Win+K` do not.
  const int flags = keys.ctrl + keys.alt + keys.shift + keys.win;
  if (!(keys.ctrl || keys.alt) || flags < 2) return refused;
  // Windows itself uses this chord to restart the graphics driver. With Alt added it is a
  // different chord and passes.
  if (keys.ctrl && keys.shift && keys.win && !keys.alt && keys.key == "B")
    return std::unexpected(std::string(kGraphicsChordRefused));
  return keys;
}

// The order of the modifiers is fixed, so `shift+ctrl+k` and `Ctrl+Shift+K` both give
// `Ctrl+Shift+K`. The set command relies on this when it compares shortcuts as text, and `parse`
// can read the result back from the setting.
std::string ShortcutKeys::display() const {
  std::string out;
  for (auto [on, name] : {std::pair{ctrl, "Ctrl"}, {alt, "Alt"}, {shift, "Shift"}, {win, "Win"}}) {
    if (on) out += std::string(name) + "+";
  }
  return out + key;
}

// The spelling for the shortcut facility: `Ctrl+Shift+K` becomes `control+shift+KeyK`,
// `Ctrl+Alt+5` becomes `control+alt+Digit5`, and function keys keep their plain name.
std::string ShortcutKeys::accelerator() const {
  std::string out;
  for (auto [on, name] : {std::pair{ctrl, "control"}, {alt, "alt"}, {shift, "shift"}, {win, "super"}}) {
    if (on) out += std::string(name) + "+";
  }
  if (key.size() == 1) return out + (key[0] >= '0' && key[0] <= '9' ? "Digit" : "Key") + key;
  return out + key;
}

std::expected<void, std::string> register_shortcut(App& app, std::size_t fix, const ShortcutKeys& keys) {
  auto facility = app.state<ShortcutFacility>();
  const std::string accelerator = keys.accelerator();
  if (facility && !facility->reads(accelerator)) return std::unexpected(std::string(kShortcutRefused));
  if (!facility) return std::unexpected(std::string(kNoShortcutFacility));
  if (auto done = facility->register_keys(accelerator, fix); !done) {
    const std::string display = keys.display();
    // The facility reports just a text, so a chord held by someone else is told apart by these
    // words; any other wording gets the general message with the error in it.
    if (text::ascii_lower(done.error()).find("already registered") != std::string::npos)
      return std::unexpected(
          fmt::format("{} is taken by another program, so it cannot be used here. Choose another.", display));
    return std::unexpected(
        fmt::format("The system did not let Corvantis use {} ({}). Choose another.", display, done.error()));
  }
  return {};
}

// Takes the display text and parses it again to get the accelerator. Text that cannot be read, or
// a missing facility, means there is nothing to release, and a failed release is logged without
// stopping the caller.
void release_shortcut(App& app, std::string_view stored) {
  auto keys = ShortcutKeys::parse(stored);
  auto facility = app.state<ShortcutFacility>();
  if (!keys || !facility || !facility->reads(keys->accelerator())) return;
  if (auto done = facility->unregister_keys(keys->accelerator()); !done)
    shortcut_log()->warn("The shortcut {} could not be given back to the system: {}", stored, done.error());
}

void load_shortcuts(App& app, db::Database& database) {
  auto shortcuts =
      app.state_or_manage<QuickFixShortcuts>([] { return std::make_shared<QuickFixShortcuts>(); });
  for (std::size_t fix = 0; fix < kQuickFixActions.size(); ++fix) {
    auto stored = db::sqlite::get_setting(database, shortcut_setting_key(fix));
    // An empty text counts as no shortcut, because that is what the set command stores when one is
    // cleared.
    if (!stored || !*stored || ::app_lib::optimizer::trim_white(**stored).empty()) continue;
    QuickFixShortcut entry;
    auto keys = ShortcutKeys::parse(**stored);
    if (!keys) {
      // Text that does not parse is kept as it was stored, inactive and with the reason, so the
      // list can still show it. The setting is left alone here and in the case below, so the next
      // load tries again.
      entry = shortcut_entry(fix, **stored, false, keys.error());
    } else if (auto done = register_shortcut(app, fix, *keys); !done) {
      entry = shortcut_entry(fix, keys->display(), false, done.error());
    } else {
      entry = shortcut_entry(fix, keys->display(), true, std::nullopt);
    }
    (void)shortcuts->by_fix.with([&](auto& map) { map[fix] = entry; });
  }
}

void notify_done(const std::shared_ptr<App>& app, std::size_t fix) {
  auto result = run(app, fix, system_fix_work(app));
  // An error from the run is turned into a failed outcome, so the notification and the event go
  // out in both cases.
  Outcome outcome =
      result ? *result : Outcome{std::string(kQuickFixActions[fix]), "failed", false, result.error()};
  if (app) {
    notify::show(*app, fix_title(fix), outcome.message, "/performance");
    app->emit("app://quick-fix-done", codec::to_value(outcome));
  }
}

void on_shortcut_pressed(const std::shared_ptr<App>& app, std::size_t fix, bool pressed) {
  // Reacts to the key going down and not to its release; otherwise one use of the shortcut would
  // trigger the fix twice.
  if (!pressed || !app || fix >= kQuickFixActions.size()) return;
  // This fix runs at once without the window, on a blocking thread so that the shortcut handler
  // returns immediately. The others open the window and are handed to the front end.
  if (kQuickFixActions[fix] == "dns_cache") {
    app->runtime().spawn_blocking([app, fix] { notify_done(app, fix); });
    return;
  }
  auto pending = app->state_or_manage<PendingQuickFix>([] { return std::make_shared<PendingQuickFix>(); });
  // Filled before the window is shown and the event sent, so a front end that is not listening yet
  // can still get the action through `take_quick_fix_request`.
  notify::PendingSlot::set(pending->slot, std::string(kQuickFixActions[fix]));
  if (auto window = app->shell().window("main")) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
  app->emit("app://quick-fix", json::Value(std::string(kQuickFixActions[fix])));
}

ipc::Answer set_quick_fix_shortcut(ipc::Invoke& call) {
  auto action = call.arg<std::string>("action");
  if (!action) return std::unexpected(action.error());
  auto shortcut = call.arg<std::optional<std::string>>("shortcut");
  if (!shortcut) return std::unexpected(shortcut.error());
  auto index = fix_index(*action);
  if (!index) return std::unexpected(fmt::format("There is no quick fix called {}.", *action));
  if (!call.app) return std::unexpected(call.missing_state("app"));
  auto database = call.app->state<db::Database>();
  if (!database) return std::unexpected(call.missing_state("database"));
  auto shortcuts =
      call.app->state_or_manage<QuickFixShortcuts>([] { return std::make_shared<QuickFixShortcuts>(); });
  const std::size_t fix = *index;
  const std::string key = shortcut_setting_key(fix);
  // Two layers: the outer result fails when the map cannot be accessed, the inner one is empty
  // when this fix has no entry yet.
  auto current = shortcuts->by_fix.with([&](auto& map) -> std::optional<QuickFixShortcut> {
    auto it = map.find(fix);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!current) return std::unexpected(current.error());
  auto reply = [&]() -> ipc::Answer {
    auto list = shortcut_list(*shortcuts);
    if (!list) return std::unexpected(list.error());
    return codec::to_value(*list);
  };
  // Null and blank text both end up empty here and mean that the shortcut is to be cleared.
  const std::string wanted =
      *shortcut ? std::string(::app_lib::optimizer::trim_white(**shortcut)) : std::string();
  if (wanted.empty()) {
    // An inactive entry was never registered for this fix, so there is nothing to give back.
    if (*current && (*current)->active && (*current)->shortcut)
      release_shortcut(*call.app, *(*current)->shortcut);
    if (auto stored = db::sqlite::set_setting(*database, key, ""); !stored)
      return std::unexpected(stored.error().display());
    (void)shortcuts->by_fix.with(
        [&](auto& map) { map[fix] = shortcut_entry(fix, std::nullopt, false, std::nullopt); });
    return reply();
  }
  auto keys = ShortcutKeys::parse(wanted);
  if (!keys) return std::unexpected(keys.error());
  const std::string display = keys->display();
  auto taken = shortcuts->by_fix.with([&](auto& map) -> std::optional<std::size_t> {
    for (const auto& [other, entry] : map) {
      // Inactive entries count too: keys stored for another fix stay reserved for it even when the
      // system refused them.
      if (other != fix && entry.shortcut == display) return other;
    }
    return std::nullopt;
  });
  if (!taken) return std::unexpected(taken.error());
  if (*taken)
    return std::unexpected(fmt::format("{} is already the shortcut for {}.", display, fix_title(**taken)));
  // The same keys already work, so they are not registered a second time. An inactive entry with
  // the same keys goes on and is tried again.
  if (*current && (*current)->active && (*current)->shortcut == display) return reply();
  // The new keys are registered before the old ones are released. When a change from `Ctrl+Alt+K`
  // to `Ctrl+Alt+M` is refused, the command returns here and `Ctrl+Alt+K` keeps working.
  if (auto done = register_shortcut(*call.app, fix, *keys); !done) return std::unexpected(done.error());
  if (*current && (*current)->active && (*current)->shortcut)
    release_shortcut(*call.app, *(*current)->shortcut);
  if (auto stored = db::sqlite::set_setting(*database, key, display); !stored)
    return std::unexpected(stored.error().display());
  (void)shortcuts->by_fix.with(
      [&](auto& map) { map[fix] = shortcut_entry(fix, display, true, std::nullopt); });
  return reply();
}

ipc::Answer take_quick_fix_request(ipc::Invoke& call) {
  if (!call.app) return nullptr;
  // Does not create the slot: before the first press that needs it there is none, and the answer
  // is null, as it is when nothing is pending.
  auto pending = call.app->state<PendingQuickFix>();
  if (!pending) return nullptr;
  auto taken = notify::PendingSlot::take(pending->slot);
  if (!taken) return nullptr;
  return json::Value(*taken);
}

void register_key_commands(CommandTable& table) {
  table.add("set_quick_fix_shortcut", CommandKind::Async, set_quick_fix_shortcut);
  table.add("take_quick_fix_request", CommandKind::Async, take_quick_fix_request);
}

}  // namespace app_lib::commands::quick_fixes
