// Points the running account's sealing key at a test's own folder for the
// object's life, so that sealed files of one test never open in another.
#pragma once

#include <filesystem>

#include "platform/system/paths.h"

namespace app_lib::test_support {

class OwnSealKey {
 public:
  explicit OwnSealKey(const std::filesystem::path& folder) : saved_(platform::folders()) {
    platform::Folders mine = saved_;
    mine.user_config = folder;
    platform::set_folders(mine);
  }
  ~OwnSealKey() { platform::set_folders(saved_); }
  OwnSealKey(const OwnSealKey&) = delete;
  OwnSealKey& operator=(const OwnSealKey&) = delete;

 private:
  platform::Folders saved_;
};

}  // namespace app_lib::test_support
