// A temporary computer for the PC-care tests: its own folders, environment
// variables set for the test's life and a registry store of its own in which
// the test may write both hives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string>

#include "engine/scanner/scoped_env.h"
#include "platform/registry/registry.h"
#include "support/temp_folder.h"

namespace app_lib::optimizer::testing {

class OptimizerTest : public ::testing::Test {
 protected:
  OptimizerTest() {
    platform::registry::Options options;
    options.folder = temp_ / "registry";
    options.user = "1000";
    options.elevated = true;
    platform::registry::Registry::use_for_this_process(options);
  }
  ~OptimizerTest() override {
    // Newest first, so that a variable set twice gets its first value back.
    while (!envs_.empty()) envs_.pop_back();
    platform::registry::Registry::use_for_this_process(std::nullopt);
  }

  // Sets (or with nothing, unsets) a variable until the test ends.
  void env(const char* name, std::optional<std::string> value) { envs_.emplace_back(name, std::move(value)); }

  std::filesystem::path folder(std::string_view name) const {
    const auto path = temp_ / name;
    std::filesystem::create_directories(path);
    return path;
  }

  test_support::TempFolder temp_;
  std::list<engine::scanner::testing::ScopedEnv> envs_;
};

}  // namespace app_lib::optimizer::testing
