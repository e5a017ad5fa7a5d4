// A developer tool: a stand-in for the system's elevation agent, for test runs
// on machines without one. Made set-user-ID root inside a test's temporary
// folder (never installed), it runs exactly one thing as the administrator:
// this build's own program with "--protection-approve=KIND DIGEST", in the caller's
// session, as the system's agent would after the person said yes. The file
// named by CORVANTIS_STANDIN_DECLINE, when it exists, makes it answer as the
// agent does when the person says no.
//
//   elevation_standin PROGRAM --protection-approve=KIND DIGEST
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The agent's own answers: the person declined, or the request may not be made.
constexpr int kDeclined = 126;
constexpr int kRefused = 127;

bool same_file(const char* given, const char* ours) {
  std::error_code ec;
  return std::filesystem::equivalent(given, ours, ec) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !std::string(argv[2]).starts_with("--protection-approve=") || !same_file(argv[1], CORVANTIS_PROGRAM)) {
    std::fprintf(stderr, "elevation_standin: only '%s --protection-approve=KIND DIGEST' is run\n", CORVANTIS_PROGRAM);
    return kRefused;
  }
  if (const char* decline = std::getenv("CORVANTIS_STANDIN_DECLINE")) {
    std::error_code ec;
    if (decline[0] != '\0' && std::filesystem::exists(decline, ec)) return kDeclined;
  }
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    std::perror("elevation_standin: taking the administrator's rights");
    return kRefused;
  }
  char* const args[] = {const_cast<char*>(CORVANTIS_PROGRAM), argv[2], argv[3], nullptr};
  execv(CORVANTIS_PROGRAM, args);
  std::perror("elevation_standin: starting the program");
  return kRefused;
}
