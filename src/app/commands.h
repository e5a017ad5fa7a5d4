// The program's command table: every command family adds its bodies here.
#pragma once

#include "app/router.h"

namespace app_lib {

CommandTable build_command_table();

// The shell's own synchronous commands: platform_info, startup_status,
// get_install_source and startup_restart.
void register_shell_commands(CommandTable& table);

}  // namespace app_lib
