// Points every folder of the program (and so the emulated registry and the
// desktop's XDG entries) at a fresh temporary folder for one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/system/paths.h"
#include "platform/registry/registry.h"

namespace app_lib::testing {

class TempFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("corvantis-desktop-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    saved_ = platform::folders();
    platform::Folders f = saved_;
    f.data = dir_ / "machine";
    f.root = dir_ / "platform";
    f.tools = dir_ / "tools";
    f.runtime = dir_ / "run";
    f.user_config = dir_ / "config" / "corvantis";
    f.app_data = dir_ / "share" / "corvantis";
    platform::set_folders(f);
    platform::registry::Registry::use_for_this_process(std::nullopt);
  }
  void TearDown() override {
    platform::registry::Registry::use_for_this_process(std::nullopt);
    platform::set_folders(saved_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Makes this process a standard user for the registry (no writes to the
  // local-machine hive).
  void act_as_standard_user() {
    platform::registry::Registry::use_for_this_process(
        platform::registry::Options{platform::folders().root / "registry", "1000", false});
  }

  std::filesystem::path dir_;
  platform::Folders saved_;
};

}  // namespace app_lib::testing
