// A text log written one line at a time from any number of threads. The file
// stays open between lines, and every line goes to the system with one
// appending write of its own, so the file holds everything up to a crash
// without being opened and closed for each line, and lines never interleave.
// Before each line the open file is compared with the one its name names:
// when it was deleted, moved away or replaced (by a link too), the name is
// opened again; when it is larger than the limit it is emptied first (once,
// however many threads see it) and the line becomes its first.
//
// The file is its owner's alone: made owner-only (read and write), never
// opened through a link at its name, never anything but a regular file (a
// FIFO or a device at the name is refused without waiting on it), and, in a
// folder that other accounts may write to (a shared one such as /tmp), never
// a file that another account owns. An existing file keeps its permissions
// unless the log asks for them narrowed. A refused name is reported on
// standard error with its reason, once until the reason changes, and no line
// is written while it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace app_lib::platform {

// What the log does with an existing file that others may read or write.
enum class OthersAccess {
  Kept,      // left as it is: whoever widened it meant others to read it
  Narrowed,  // taken away, before every line: the lines are for its owner only
};

class LogFile {
 public:
  LogFile(std::filesystem::path path, std::uintmax_t most_bytes, OthersAccess others = OthersAccess::Kept);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `text`; every error is dropped (a refused name is reported).
  void append(std::string_view text);

 private:
  enum class Look { Write, Reopen, StartOver };
  Look look() const;
  void reopen();

  std::filesystem::path path_;
  std::uintmax_t most_bytes_;
  OthersAccess others_;
  // Writers share the lock; opening again and emptying take it alone.
  std::shared_mutex lock_;
  int fd_ = -1;
  // Why the name was last refused, reported once; empty once it opens.
  std::string refused_;
};

}  // namespace app_lib::platform
