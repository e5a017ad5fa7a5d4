// An exclusive lock on a folder that every process of this computer honours:
// the service and a command-line tool working on the same folder take turns.
// Held from `lock_folder` until the value ends (or the process does).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app_lib::platform::fs {

class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept;
  // Only moved out of the function that takes it; never assigned over.
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  friend std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder);
  explicit FolderLock(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// Waits for the folder's lock and takes it. The folder must exist and is
// opened without following a link; the error is the system's text.
std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder);

}  // namespace app_lib::platform::fs
