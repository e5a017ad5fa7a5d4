// Flushes that fail on purpose. The kernel fails a flush only when the disk
// does, so the test program's own `fsync` (tests/support/failing_flush.cpp)
// (and its `syncfs`) stand in for the C library's: while one of these is alive it fails the
// flushes it names with its error, and otherwise does what the C library's
// does.
#pragma once

#include <string>

namespace app_lib::test_support {

// Fails every flush of a folder.
struct FailingFolderFlush {
  explicit FailingFolderFlush(int error);
  ~FailingFolderFlush();
  FailingFolderFlush(const FailingFolderFlush&) = delete;
  FailingFolderFlush& operator=(const FailingFolderFlush&) = delete;
};

// Fails every flush of a file whose name, as it stands when it is flushed,
// ends with `suffix`.
struct FailingFileFlush {
  FailingFileFlush(std::string suffix, int error);
  ~FailingFileFlush();
  FailingFileFlush(const FailingFileFlush&) = delete;
  FailingFileFlush& operator=(const FailingFileFlush&) = delete;
};

// Fails every flush of a whole file system (`syncfs`).
struct FailingFileSystemFlush {
  explicit FailingFileSystemFlush(int error);
  ~FailingFileSystemFlush();
  FailingFileSystemFlush(const FailingFileSystemFlush&) = delete;
  FailingFileSystemFlush& operator=(const FailingFileSystemFlush&) = delete;
};

}  // namespace app_lib::test_support
