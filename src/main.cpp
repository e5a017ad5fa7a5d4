// Program entry. The roles of the executable (desktop app, background service,
// update runner and the command-line tools) are chosen by the command line.
#include <string>
#include <vector>

#include "shell/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return app_lib::entry::run(std::move(args));
}
