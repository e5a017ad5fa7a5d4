// Flushing a file that was written in pieces to the disk before it is given a
// lasting name.
#pragma once

#include <expected>
#include <filesystem>

#include "base/error.h"

namespace app_lib::platform::fs {

// Flushes the regular file at `path` (never through a link) to the disk.
std::expected<void, IoError> sync_file(const std::filesystem::path& path);

// Flushes the folder's own entries (names made, renamed or removed in it)
// to the disk.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

// Flushes everything written to the file system that holds `folder` to the
// disk: one wait for many new files.
std::expected<void, IoError> sync_file_system(const std::filesystem::path& folder);

}  // namespace app_lib::platform::fs
