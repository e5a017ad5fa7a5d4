// The desktop's panel process: the program that draws the person's panel or
// task bar on a Linux desktop, and how it is started again after it has been
// ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::desktop {

struct ShellProgram {
  // The program's file name as the process list shows it.
  std::string name;
  // What it is started again with.
  std::vector<std::string> restart_args;
};

// The panels this program knows how to restart, in the order they are looked
// for. The desktop shell that is also the display server on a Wayland session
// is left out there: ending it would end the person's whole session.
std::vector<ShellProgram> known_shells(bool wayland);

// Whether the person's session is a Wayland one (XDG_SESSION_TYPE, else
// WAYLAND_DISPLAY).
bool wayland_session();

}  // namespace app_lib::platform::desktop
