// Running a copy of a program with an administrator's rights, as the system
// asks the person for them. Here the system's policy agent (pkexec) asks; the
// program's action file in the repository (packaging/) names what it may run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace app_lib::platform::elevation {

// Runs the program with the arguments elevated and waits at most `wait` for
// it: its exit code, or "could not ask for administrator permission: {error}"
// when the request cannot be made, "Administrator permission was not given."
// when the person declined or may not, and "the elevated copy did not finish
// in time" (the copy is then ended).
std::expected<std::int32_t, std::string> run_elevated(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds wait);

}  // namespace app_lib::platform::elevation
