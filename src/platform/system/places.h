// The names this computer gives the places the program's texts point at: the
// bin deleted files go to, the setting that starts a program when the person
// signs in, the system drive, examples of a program's, a folder's and a file's
// full path, the desktop's panel, and what answers for the system when it does
// not say something. The window shows these in its labels and examples; stored
// keys and file names never change with them.
#pragma once

#include <string>

namespace app_lib::platform {

struct Places {
  std::string trash;
  std::string start_at_sign_in;
  std::string system_drive;
  std::string program_example;
  std::string folder_example;
  std::string file_example;
  std::string desktop_shell;
  // Begins a sentence: "{system} did not say ...".
  std::string system;
};

const Places& places();

}  // namespace app_lib::platform
