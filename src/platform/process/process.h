// Starting a program directly (never through a shell) with its output collected
// through a pipe, and ending it together with everything it started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::platform {

// The Windows creation flag that starts a console program without a window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A fully prepared process description. The arguments reach the program as
// they are, one each, with no shell in between.
struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Windows creation flags, kept for the Windows build; not used here.
  std::uint32_t creation_flags = 0;
  // The folder the program starts in; the caller's when none.
  std::optional<std::filesystem::path> working_folder;
};

// The read end of a started program's standard output. Owns its descriptor.
class OutputPipe {
 public:
  OutputPipe() = default;
  explicit OutputPipe(int fd) : fd_(fd) {}
  OutputPipe(OutputPipe&& other) noexcept;
  OutputPipe& operator=(OutputPipe&& other) noexcept;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe();

  // Reads up to `buffer.size()` bytes; 0 at the end of the output; the system's
  // error text on failure.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);
  // Reads to the end of the output.
  std::expected<std::vector<std::uint8_t>, std::string> read_all();
  // Reads to the end of the output or until more than `most` bytes came,
  // whichever is first: a longer output says so by its length (at most one
  // read's worth past `most`), the rest is left unread.
  std::expected<std::vector<std::uint8_t>, std::string> read_up_to(std::size_t most);

 private:
  int fd_ = -1;
};

// A started program. Standard input and standard error go to the null device,
// standard output to a pipe, and no other descriptor of this process reaches
// it; the program leads a process group of its own, so
// everything it starts can be ended with it. Dropping a program that has not
// been waited for kills its group and reaps it.
class ChildProcess {
 public:
  // Starts the program. The system's error text when it cannot be started
  // (missing file, not executable ...).
  static std::expected<ChildProcess, std::string> start(const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The output pipe (once; later calls give an empty pipe).
  OutputPipe take_output();

  // Without blocking: nothing while the program runs, its exit status once it
  // has ended (a signal ends it with 128 + the signal's number), or the
  // system's error text when the question fails. The program is not reaped, so
  // its process group stays addressable until wait().
  std::expected<std::optional<std::int32_t>, std::string> exit_status();

  // Sends SIGKILL to the program's whole process group; failures are ignored.
  void kill_group();

  // Waits for the program to end and reaps it; failures are ignored.
  void wait();

  int pid() const { return pid_; }

 private:
  ChildProcess(int pid, OutputPipe output) : pid_(pid), output_(std::move(output)) {}
  int pid_ = -1;
  bool reaped_ = false;
  OutputPipe output_;
};

}  // namespace app_lib::platform
