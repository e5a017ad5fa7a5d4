#include "platform/desktop/desktop_shell.h"

#include "platform/system/paths.h"

namespace app_lib::platform::desktop {

std::vector<ShellProgram> known_shells(bool wayland) {
  std::vector<ShellProgram> out = {
      {"xfce4-panel", {}},           {"plasmashell", {"--replace"}}, {"mate-panel", {"--replace"}},
      {"lxpanel", {}},               {"lxqt-panel", {}},             {"budgie-panel", {"--replace"}},
      {"cinnamon", {"--replace"}},
  };
  if (!wayland) out.push_back({"gnome-shell", {"--replace"}});
  return out;
}

bool wayland_session() {
  if (auto type = env("XDG_SESSION_TYPE"); type && !type->empty()) return *type == "wayland";
  auto display = env("WAYLAND_DISPLAY");
  return display && !display->empty();
}

}  // namespace app_lib::platform::desktop
