/*
 * Checks how the bindings in by_fix, a locked map keyed by fix index, become the list the front
 * end gets. shortcut_list answers three lines in a fixed order, filling in a line without a
 * shortcut where the map has no entry. get_quick_fix_shortcuts serves the same list as JSON from
 * the map the app manages, or three empty lines when there is none.
 */
#include "app/commands/quick_fix_list.h"

#include <gtest/gtest.h>

#include "app/commands/data_link.h"

namespace app_lib::commands::quick_fixes {
namespace {

using testing::poison;
using testing::QuietShell;

// This computer restarts no graphics driver on its key chord: that fix is
// listed as not offered.
QuickFixShortcut line(std::string action, std::optional<std::string> shortcut, bool active,
                      std::optional<std::string> problem) {
  // Worked out before the return, because action is moved into the first field there and could no
  // longer be compared.
  const bool offered = action != "graphics_driver";
  return {std::move(action), std::move(shortcut), active, std::move(problem), offered};
}

TEST(QuickFixShortcutList, OneLinePerFixInTheFixedOrder) {
  QuickFixShortcuts shortcuts;
  EXPECT_EQ(*shortcut_list(shortcuts),
            (std::vector<QuickFixShortcut>{line("graphics_driver", std::nullopt, false, std::nullopt),
                                           line("dns_cache", std::nullopt, false, std::nullopt),
                                           line("explorer", std::nullopt, false, std::nullopt)}));

  // A binding for the DNS cache alone shows in the second line only, under the
  // fix's own id whatever the entry says.
  (void)shortcuts.by_fix.with([](auto& map) {
    // The wrong id is deliberate: the listed line must take its id from index 1, not from the
    // entry.
    map[1] = line("something else", "Ctrl+Alt+D", true, std::nullopt);
    map[2] = line("explorer", "Ctrl+Alt+E", false, "Ctrl+Alt+E is taken by another program.");
    // Index 7 belongs to no fix, so this entry must not appear in the list.
    map[7] = line("nothing", "Ctrl+Alt+X", true, std::nullopt);
  });
  EXPECT_EQ(*shortcut_list(shortcuts),
            (std::vector<QuickFixShortcut>{
                line("graphics_driver", std::nullopt, false, std::nullopt),
                line("dns_cache", "Ctrl+Alt+D", true, std::nullopt),
                line("explorer", "Ctrl+Alt+E", false, "Ctrl+Alt+E is taken by another program.")}));
  // Compares the exact text: absent values are written as null, not left out.
  EXPECT_EQ(codec::to_text(shortcut_list(shortcuts)->at(0)),
            R"({"action":"graphics_driver","shortcut":null,"active":false,"problem":null,"offered":false})");

  // A lock that cannot be taken gives an error, not a list that looks empty.
  poison(shortcuts.by_fix);
  EXPECT_EQ(shortcut_list(shortcuts).error(), "poisoned lock: another task failed inside");
}

TEST(QuickFixShortcutList, CommandAnswersTheRegisteredMapOrNoShortcuts) {
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
  ipc::Invoke invoke{"get_quick_fix_shortcuts", json::Value::object(), app};
  auto none = get_quick_fix_shortcuts(invoke);
  ASSERT_TRUE(none.has_value()) << none.error();
  ASSERT_EQ(none->size(), 3u);
  EXPECT_TRUE(none->at(1).at("shortcut").is_null());

  // Managed after the first call, yet the same invoke now sees it, so the map is looked up on each
  // call.
  auto shortcuts = std::make_shared<QuickFixShortcuts>();
  (void)shortcuts->by_fix.with(
      [](auto& map) { map[0] = line("graphics_driver", "Ctrl+Alt+G", true, std::nullopt); });
  app->manage(shortcuts);
  auto listed = get_quick_fix_shortcuts(invoke);
  EXPECT_EQ(listed->at(0).at("shortcut"), "Ctrl+Alt+G");
  EXPECT_EQ(listed->at(0).at("active"), true);
}

}  // namespace
}  // namespace app_lib::commands::quick_fixes
