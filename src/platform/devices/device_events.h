// The kernel's device announcements (a device was added, removed or changed),
// read from its announcement socket without any helper library, and the
// parser of one announcement.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform::device_events {

struct Uevent {
  std::string action;     // "add", "remove", "change", ...
  std::string subsystem;  // "block", "sound", "drm", ...
  std::string devtype;    // "disk", "partition", "drm_connector", ... (may be empty)
  std::string devname;    // "sdb1", "snd/pcmC1D0c", ... (may be empty)
  std::string devpath;    // "/devices/.../block/sdb/sdb1"
  std::map<std::string, std::string, std::less<>> properties;
};

// One announcement as the kernel sends it ("add@/devices/...\0ACTION=add\0
// SUBSYSTEM=block\0..."). None for any other text (the device manager's own
// re-sent form included) or one without an action or subsystem.
std::optional<Uevent> parse_uevent(std::string_view bytes);

// The socket that receives the kernel's announcements.
class UeventSocket {
 public:
  static std::expected<UeventSocket, std::string> open();
  UeventSocket(UeventSocket&& other) noexcept;
  UeventSocket& operator=(UeventSocket&& other) noexcept;
  UeventSocket(const UeventSocket&) = delete;
  UeventSocket& operator=(const UeventSocket&) = delete;
  ~UeventSocket();

  // The next announcement that parses, waiting at most `wait`; none when
  // the wait passed. A failed read is an error.
  std::expected<std::optional<Uevent>, std::string> receive(std::chrono::milliseconds wait);

 private:
  explicit UeventSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace app_lib::platform::device_events
