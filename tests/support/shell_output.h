// What a shell command prints on its standard output, for tests that check a
// reader against the system tool that reads the same fact.
#pragma once

#include <cstdio>
#include <string>

namespace app_lib::test_support {

// The command's standard output, its last line ends dropped; empty when it
// could not be run.
inline std::string shell_output(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace app_lib::test_support
