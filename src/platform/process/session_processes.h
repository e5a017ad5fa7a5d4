// The running processes as the quick fixes see them (name, program file,
// owner, session, start time), the ending of one of them, and synthetic key
// presses. On this system an account's security identifier is written
// "S-1-22-1-{uid}" (the form for accounts of this kind of system), and root's
// is LocalSystem's, "S-1-5-18".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::processes {

struct ProcessInfo {
  std::uint32_t pid = 0;
  // The program file's name ("explorer.exe").
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> user_sid;
  std::optional<std::uint32_t> session;
  // When the process started, in the system's clock ticks since boot.
  std::uint64_t started = 0;
  // The same in whole seconds since 1970-01-01 UTC.
  std::uint64_t started_at = 0;
  // The process that started it; absent for the first process.
  std::optional<std::uint32_t> parent;
  // Memory in RAM.
  std::uint64_t memory_bytes = 0;
  // Processor time used so far, in the system's clock ticks.
  std::uint64_t cpu_ticks = 0;
};

// The system's clock ticks per second, and its logical processors.
std::uint64_t ticks_per_second();
std::uint32_t logical_processors();

// The kernel's login session of a process (/proc/PID/sessionid, set once at
// sign-in and kept by every process started from it); none for a process
// outside every session, or one that cannot be read. Nothing the process
// itself can set (its environment, its control group) is asked.
std::optional<std::uint32_t> kernel_session(std::uint32_t pid);

// One process by its id, or nothing when it is not there.
std::optional<ProcessInfo> find(std::uint32_t pid);

std::string sid_for_account(std::uint32_t uid);
// The account of an identifier in that form; none for any other text.
std::optional<std::uint32_t> account_of_sid(std::string_view sid);

// Every process whose facts can be read.
std::vector<ProcessInfo> list();
// This process.
std::optional<ProcessInfo> self();
// This process's id.
std::uint32_t current_pid();

// A process held open by its id; the id cannot pass to another process while
// it is held.
class Held {
 public:
  static std::expected<Held, std::string> open(std::uint32_t pid);
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  // The process's program file.
  std::expected<std::string, std::string> image_path() const;
  std::expected<void, std::string> terminate() const;
  // Whether it ended within the time.
  bool wait_for_exit(std::uint32_t milliseconds) const;

 private:
  Held(int fd, std::uint32_t pid) : fd_(fd), pid_(pid) {}
  int fd_ = -1;
  std::uint32_t pid_ = 0;
};

}  // namespace app_lib::platform::processes

namespace app_lib::platform::keyboard {

inline constexpr std::uint32_t kExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;

struct KeyInput {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  std::uint32_t flags = 0;
  bool operator==(const KeyInput&) const = default;
};

struct Sent {
  std::uint32_t accepted = 0;
  // The system's last error when fewer were accepted.
  std::uint32_t last_error = 0;
  // Why none could be sent, in the system's words, where it has no error
  // number for it (no display to send to, no way to press keys there).
  std::string problem;
};

// The keyboard scan code of a virtual key (0 when it has none).
std::uint16_t scan_code(std::uint16_t virtual_key);

// Sends the inputs in one go as key presses of the person's desktop: here
// through the X server's XTEST extension on the session's display, the keys
// pressed one after another until one has no key on the keyboard map. Where
// no keys can be pressed for other programs (no display, a Wayland session,
// no XTEST), none is accepted and `problem` says so.
Sent send(std::span<const KeyInput> inputs);

// Whether the system restarts its graphics driver when the restart chord
// (Win+Ctrl+Shift+B) is pressed; this system has no such restart.
bool restarts_graphics_on_chord();

}  // namespace app_lib::platform::keyboard
