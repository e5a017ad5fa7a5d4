// What is plugged into the computer: USB drives, sound devices and displays,
// each read on a probe of its own within a time-out, with the rules that turn
// the system's answers into statuses and sentences.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/records/devices.h"
#include "platform/devices/device.h"

namespace app_lib::engine::connected_devices {

using namespace app_lib::device_health;
using Timeout = std::chrono::seconds;

// ---- USB drives ----

// The drive of one volume's facts by its shown name: "E:", or the folder it is
// mounted on; none for a slot with no medium.
std::optional<DriveItem> drive_named(std::string name, const platform::device::RawVolume& volume);
DriveItem drive_verdict(DriveItem drive);
DisksReport usb_drives_from_list(std::vector<DriveItem> drives);
DisksReport read_usb_drives(Timeout timeout);

// One answer of the service about a drive's check flag: "E:" and the flag.
using NeedsCheck = std::pair<std::string, std::optional<bool>>;
std::vector<NeedsCheck> needs_check_answers(const std::vector<std::string>& letters, Timeout timeout);
std::vector<DriveItem> apply_needs_check(std::vector<DriveItem> drives,
                                         const std::vector<NeedsCheck>& answers);
DisksReport mark_needs_check(const DisksReport& report, const std::vector<NeedsCheck>& answers);

// The drives seen before: [identity, first seen] pairs, oldest first.
using KnownDrives = std::vector<std::pair<std::string, std::string>>;
void mark_known_drives(std::vector<DriveItem>& drives, KnownDrives& known, const std::string& now);

// ---- Sound ----

SoundDeviceItem sound_device_from_endpoint(const platform::device::SoundEndpoint& endpoint);
AudioReport sound_from_devices(std::vector<SoundDeviceItem> devices);
AudioReport read_sound_devices(Timeout timeout);

// ---- Displays ----

DisplayItem display_from_target(const platform::device::DisplayTarget& target);
DisplaysReport displays_from_list(std::vector<DisplayItem> displays);
DisplaysReport read_displays(Timeout timeout);

// ---- The snapshot ----

ConnectedDevices read_all();

}  // namespace app_lib::engine::connected_devices
