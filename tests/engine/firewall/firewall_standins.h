// A computer whose firewall is the emulated one: the machine folders in a
// temporary root, the firewall's store seeded there, and a tools folder that
// holds the chosen stand-in tools of tests/e2e/firewall_tools.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/paths.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::firewall_test_support {

// The stand-in tools' folder of the source tree, found above the test
// program (the build folders lie inside the source tree); none when it is not
// there.
inline std::optional<std::filesystem::path> standin_tools_folder() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  for (auto dir = exe->parent_path(); !dir.empty(); dir = dir.parent_path()) {
    auto tools = dir / "tests" / "e2e" / "firewall_tools";
    if (std::filesystem::exists(tools / "netsh")) return tools;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

// A tools folder with no stand-in in it.
inline const std::vector<std::string> kNoTools{};

class EmulatedFirewall {
 public:
  // `tools`: which stand-ins the tools folder holds ("netsh", "powershell").
  explicit EmulatedFirewall(std::vector<std::string> tools = {"netsh", "powershell"}) {
    root_.emplace(temp_.path());
    // The stand-ins are other processes: they find the store as the program
    // does, from the environment.
    if (const char* old = std::getenv("CORVANTIS_PLATFORM_ROOT")) saved_env_ = old;
    ::setenv("CORVANTIS_PLATFORM_ROOT", (temp_.path() / "data" / "platform").c_str(), 1);
    std::filesystem::create_directories(temp_ / "tools");
    std::filesystem::create_directories(temp_ / "data" / "platform" / "firewall");
    if (auto source = standin_tools_folder()) {
      for (const auto& tool : tools) std::filesystem::create_symlink(*source / tool, temp_ / "tools" / tool);
      found_ = true;
    }
  }
  ~EmulatedFirewall() {
    if (saved_env_)
      ::setenv("CORVANTIS_PLATFORM_ROOT", saved_env_->c_str(), 1);
    else
      ::unsetenv("CORVANTIS_PLATFORM_ROOT");
  }
  EmulatedFirewall(const EmulatedFirewall&) = delete;
  EmulatedFirewall& operator=(const EmulatedFirewall&) = delete;

  bool tools_found() const { return found_; }
  std::filesystem::path store() const { return temp_.path() / "data" / "platform" / "firewall" / "firewall.json"; }
  void seed(std::string_view json) const { temp_.write("data/platform/firewall/firewall.json", json); }
  std::string stored() const { return test_support::TempFolder::read(store()); }
  // A tool of the test's own making in the tools folder.
  void tool(std::string_view name, std::string_view script) const {
    // Never written through a link to the source tree's stand-in.
    std::filesystem::remove(temp_.path() / "tools" / name);
    auto path = temp_.write(std::string("tools/") + std::string(name), script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

 private:
  test_support::TempFolder temp_;
  std::optional<test_support::InTempRoot> root_;
  std::optional<std::string> saved_env_;
  bool found_ = false;
};

}  // namespace app_lib::firewall_test_support

#define FIREWALL_NEEDS_STANDINS(fw)                                                            \
  if (!(fw).tools_found()) GTEST_SKIP() << "the stand-in tools (tests/e2e/firewall_tools) were " \
                                           "not found above the test program"
