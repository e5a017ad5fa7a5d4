// The install operation's two hooks as the service uses them: the installer
// check with the update key built into the program, and the staging of the
// job in a private folder with the update runner started on it.
#pragma once

#include "service/update/pipe_server.h"

namespace app_lib::update_service {

InstallHooks install_hooks();

}  // namespace app_lib::update_service
