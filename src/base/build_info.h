// What each executable is built with: its version, the update key its
// installers must be signed with, and the pacing of its updates. The values
// come from a small object that every executable links (made by the build from
// cmake/build_info.cpp.in), so two programs linked from the same libraries can
// carry different versions and keys.
#pragma once

#include <chrono>
#include <string_view>

namespace app_lib::build {

// The program's version text ("0.4.18").
std::string_view version();

// The update key: standard base64 of the text of a minisign public-key file
// (152 characters). Installers offered to this program must verify with it.
std::string_view update_key();

// Whether the update key is the published test key (a tree built with the
// tests): such a program says so in its version and is never packaged as the
// release.
bool carries_test_key();
// What a program with the test key adds to its version ("0.4.18+testkey"),
// as its package's version does.
inline constexpr std::string_view kTestKeySuffix = "+testkey";

struct UpdateTimings {
  // Pause between two looks at the computer while updating by itself.
  std::chrono::seconds by_itself_tick{60};
  // Quiet time before a first attempt, and the random extra on top of it.
  std::chrono::seconds settle{1800};
  std::chrono::seconds jitter{600};
  // How long the update runner waits for the installer.
  std::chrono::seconds runner_limit{900};
  bool operator==(const UpdateTimings&) const = default;
};

UpdateTimings update_timings();

}  // namespace app_lib::build
