#include "app/commands/quick_fix_list.h"

namespace app_lib::commands::quick_fixes {

std::expected<std::vector<QuickFixShortcut>, std::string> shortcut_list(QuickFixShortcuts& shortcuts) {
  auto held = shortcuts.by_fix.lock();
  if (!held) return std::unexpected(held.error());
  std::vector<QuickFixShortcut> out;
  out.reserve(kQuickFixActions.size());
  for (std::size_t index = 0; index < kQuickFixActions.size(); ++index) {
    QuickFixShortcut line{std::string(kQuickFixActions[index])};
    line.offered = fix_offered(index);
    if (auto found = (*held)->find(index); found != (*held)->end()) {
      line.shortcut = found->second.shortcut;
      line.active = found->second.active;
      line.problem = found->second.problem;
    }
    out.push_back(std::move(line));
  }
  return out;
}

ipc::Answer get_quick_fix_shortcuts(ipc::Invoke& call) {
  auto shortcuts = call.app ? call.app->state<QuickFixShortcuts>() : nullptr;
  QuickFixShortcuts none;
  auto list = shortcut_list(shortcuts ? *shortcuts : none);
  if (!list) return std::unexpected(list.error());
  return codec::to_value(*list);
}

void register_commands(CommandTable& table) {
  table.add("get_quick_fix_shortcuts", CommandKind::Async, get_quick_fix_shortcuts);
}

}  // namespace app_lib::commands::quick_fixes
