// Memory that the account a process runs as cannot read: a window that takes
// an administrator's password is drawn as the signed-in person, who must not
// find that password in the window's process (by attaching a debugger, by
// reading /proc/PID/mem or from a core dump).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace app_lib::platform::private_memory {

// From here on no other process of this account reads or changes this
// process's memory: the process is no longer dumpable, so attaching to it,
// opening its /proc/PID/mem and dumping its core need the system's own right.
// A process that a tracer already holds is refused. What an earlier opened
// /proc/PID/mem would still reach is left behind: the process goes on in a
// copy of itself made after that, whose memory no earlier descriptor names,
// while the process it started as waits for the copy and ends with its exit
// code (it never returns). Called before the program starts threads of its
// own: the copy runs the calling thread only.
std::expected<void, std::string> keep_from_own_account();

// A fixed number of bytes kept out of the swap (locked), out of core dumps and
// out of child processes, and overwritten with zeros when dropped. Starts as
// zeros.
class LockedBytes {
 public:
  static std::expected<LockedBytes, std::string> make(std::size_t size);
  LockedBytes(LockedBytes&& other) noexcept;
  LockedBytes& operator=(LockedBytes&& other) noexcept;
  LockedBytes(const LockedBytes&) = delete;
  LockedBytes& operator=(const LockedBytes&) = delete;
  ~LockedBytes();

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  // Overwrites bytes [from, from + count) with zeros (the rest from `from`
  // when `count` reaches past the end).
  void wipe(std::size_t from = 0, std::size_t count = static_cast<std::size_t>(-1)) noexcept;

 private:
  LockedBytes(char* data, std::size_t size, std::size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
  void release() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace app_lib::platform::private_memory
