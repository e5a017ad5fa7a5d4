#include "platform/system/places.h"

namespace app_lib::platform {

const Places& places() {
  static const Places names{
      .trash = "Trash",
      .start_at_sign_in = "Start when you sign in",
      .system_drive = "/",
      .program_example = "/usr/bin/app",
      .folder_example = "/home/you/Documents",
      .file_example = "/etc/hosts",
      .desktop_shell = "the desktop's panel",
      .system = "The system",
  };
  return names;
}

}  // namespace app_lib::platform
