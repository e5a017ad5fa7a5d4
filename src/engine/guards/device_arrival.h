// Device arrival: notices when a USB drive, a sound device or a display is
// connected (from the kernel's device announcements), runs the device-health
// check of just that kind of device, tells the person when the device needs a
// look, keeps the newest results for the device-health page and hands each one
// to the front end. Announcements come through a channel, so tests feed it
// their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/records/devices.h"
#include "engine/guards/module.h"
#include "platform/devices/device_events.h"

namespace app_lib::engine::guards::device_arrival {

inline constexpr std::string_view kArrivalTarget = "app_lib::monitor::device_arrival";
inline constexpr std::size_t kRecentChecks = 12;

struct ArrivalMessage {
  enum class Kind { VolumeArrival, VolumeRemoval, AudioArrival, DisplayArrival };
  Kind kind = Kind::VolumeArrival;
  // The sound endpoint's id, or the display connector's name.
  std::string id;
  bool operator==(const ArrivalMessage&) const = default;
};

// The sound endpoint id of a capture or playback node ("snd/pcmC1D0c" gives
// "in:01-00", as the sound reader names its endpoints); none for any other
// node.
std::optional<std::string> audio_endpoint_id(std::string_view devname);

// The message of one announcement, or none for one that says nothing of
// interest.
std::optional<ArrivalMessage> message_of(const platform::device_events::Uevent& event);

// A queue of messages between whoever announces and the worker.
class ArrivalChannel {
 public:
  void send(ArrivalMessage message);
  // The next message, waiting until `deadline`; none when it passed first.
  std::optional<ArrivalMessage> receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ArrivalMessage> queue_;
};

// The results the device-health page reads, newest first, and the
// notifications already shown in this run of the app.
struct ArrivalState {
  Guarded<std::deque<::app_lib::device_health::DeviceArrival>> recent;
  Guarded<std::set<std::string>> notified;
};

// The checks newest first; empty when the lock is poisoned.
std::vector<::app_lib::device_health::DeviceArrival> recent_checks(ArrivalState& state);

// What the worker reads and whom it tells; tests replace each.
struct ArrivalHooks {
  std::function<::app_lib::device_health::DisksReport()> read_usb_drives;
  std::function<::app_lib::device_health::AudioReport()> read_sound_devices;
  std::function<::app_lib::device_health::DisplaysReport()> read_displays;
  // Fills in each new drive's need for a check (asked of the service).
  std::function<::app_lib::device_health::DisksReport(::app_lib::device_health::DisksReport)> needs_check;
  // Fills in first-seen times and new marks, and stores the drives seen.
  std::function<void(std::vector<::app_lib::device_health::DriveItem>&)> remember_known;
  std::function<std::optional<bool>()> usb_guard_running;
  std::function<void(const std::string& title, const std::string& body)> notify;
  std::function<void(const ::app_lib::device_health::DeviceArrival&)> emit;
  // Feeds the channel until the flag is cleared (the kernel's announcements
  // on this host); none when only others feed it.
  std::function<void(ArrivalChannel&, const std::atomic<bool>& running)> source;
  std::chrono::milliseconds burst{std::chrono::seconds(3)};
  std::chrono::milliseconds display_burst{std::chrono::seconds(5)};
};

// Reads the kernel's announcements into the channel while `running` holds.
void feed_from_kernel(ArrivalChannel& channel, const std::atomic<bool>& running);

// The checks that one gathered burst gives, in the order USB drives, sound
// devices, displays. `snapshot` holds the (letter, identity) of the drives
// last seen and is updated.
std::vector<::app_lib::device_health::DeviceArrival> checks_for(
    const std::vector<ArrivalMessage>& burst, std::set<std::pair<std::string, std::string>>& snapshot,
    const ArrivalHooks& hooks);

// The title of the notification of a check that needs a look.
std::string needs_a_look_title(std::string_view kind);

class DeviceArrivalWatch : public PollingModule {
 public:
  DeviceArrivalWatch(std::shared_ptr<ArrivalState> state, ArrivalHooks hooks);
  ~DeviceArrivalWatch() override;

  std::string_view id() const override { return "device-arrival"; }
  // The channel that announcements go into.
  ArrivalChannel& channel() { return *channel_; }
  // Tells, stores and hands on one check.
  void deliver(const ::app_lib::device_health::DeviceArrival& check);

 protected:
  void run() override;

 private:
  std::shared_ptr<ArrivalState> state_;
  ArrivalHooks hooks_;
  std::shared_ptr<ArrivalChannel> channel_ = std::make_shared<ArrivalChannel>();
};

}  // namespace app_lib::engine::guards::device_arrival
