// A text log written one line at a time from any number of threads. The file
// stays open between lines, and every line goes to the system with one
// appending write of its own, so the file holds everything up to a crash
// without being opened and closed for each line, and lines never interleave.
// Before each line the open file is compared with the one its name names:
// when it was deleted, moved away or replaced, the name is opened again; when
// it is larger than the limit it is emptied first (once, however many threads
// see it) and the line becomes its first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string_view>

namespace app_lib::platform {

class LogFile {
 public:
  LogFile(std::filesystem::path path, std::uintmax_t most_bytes);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `text`; every error is dropped.
  void append(std::string_view text);

 private:
  enum class Look { Write, Reopen, StartOver };
  Look look() const;

  std::filesystem::path path_;
  std::uintmax_t most_bytes_;
  // Writers share the lock; opening again and emptying take it alone.
  std::shared_mutex lock_;
  int fd_ = -1;
};

}  // namespace app_lib::platform
