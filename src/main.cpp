// Program entry. The roles of the executable (desktop app, background service,
// update runner and the command-line tools) are chosen by the command line;
// started through a link named after one of the Windows tools, it is that tool.
#include <string>
#include <vector>

#include "platform/host_tools/host_tools.h"
#include "shell/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = app_lib::platform::host_tools::run_if_tool(args)) return *code;
  return app_lib::entry::run(std::move(args));
}
