// Program entry. The roles of the executable (desktop app, background service,
// update runner and the command-line tools) are chosen here by the command line.
#include <cstdio>

int main(int, char**) {
  std::printf("Corvantis %s\n", CORVANTIS_VERSION);
  std::printf("The desktop app and the service roles are not built yet.\n");
  return 0;
}
