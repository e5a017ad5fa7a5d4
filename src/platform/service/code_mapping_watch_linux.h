// A watch over the code every process on this computer maps, so that the
// service can tell that a caller it checked before has mapped no code since,
// without asking the kernel for each of its mappings again (one question per
// mapping, which for a program with fifty libraries is most of a round trip).
//
// The kernel reports each executable mapping as it is made (a file or memory
// mapped executable, or made executable later) to a software event on every
// processor, written to a ring this service reads; the watch reads the rings
// when asked and counts, for each process it was asked about, the code that
// process mapped. Whatever the watch may have missed counts as a change for
// every process: a full ring (a report that did not fit); a processor taken
// off line and back (its event no longer reports) and a sleep of the computer
// (which takes processors off line) also open the watch again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/fs/fd_linux.h"

namespace app_lib::platform::local_pipe {

class CodeMappingWatch {
 public:
  // What was seen of a process's code when a mark was taken.
  struct Mark {
    std::uint64_t renewed = 0;
    std::uint64_t mapped = 0;
  };

  // The watch over every processor, or none where this kernel or this
  // account cannot watch them all (then every caller is looked at whole).
  static std::unique_ptr<CodeMappingWatch> open();
  ~CodeMappingWatch();
  CodeMappingWatch(const CodeMappingWatch&) = delete;
  CodeMappingWatch& operator=(const CodeMappingWatch&) = delete;

  // What is seen now of process `pid`'s code; a look at the process begun
  // after this call is what a later `unchanged_since` compares with.
  Mark mark(pid_t pid);
  // Whether process `pid` has surely mapped no code since `mark` was taken.
  bool unchanged_since(pid_t pid, const Mark& mark);

  // How many times every process was counted changed, for tests.
  std::uint64_t renewals();

 private:
  struct Ring {
    fd::Owned event;
    void* area = nullptr;
  };
  CodeMappingWatch() = default;
  // Opens an event and its ring on every processor on line; false when one
  // cannot be opened.
  bool open_rings();
  void close_rings();
  // Reads every ring and the system's notices, counting what they tell.
  // Called with the lock held.
  void read_reports();
  // Opens the rings again and counts every process changed.
  void renew();
  // Counts every process changed.
  void forget_all();
  // The time the computer has slept since it started.
  static std::int64_t slept_ns();

  std::mutex mutex_;
  std::vector<Ring> rings_;
  std::size_t ring_pages_ = 0;  // pages of reports in each ring
  fd::Owned notices_;           // the kernel's notices of devices, processors among them
  std::int64_t slept_ns_ = 0;
  bool broken_ = false;  // a renewal failed: every process counts as changed
  std::uint64_t renewed_ = 0;
  std::unordered_map<pid_t, std::uint64_t> mapped_;  // the processes asked about
};

}  // namespace app_lib::platform::local_pipe
