// The state the webcam and microphone guard, the USB guard and the process
// monitor share with the commands that show and change them: whether each
// runs, the webcam guard's allow list and the accesses it saw, and the USB
// guard's trusted drives, each stored in the database as it changes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/network.h"
#include "store/db/database.h"

namespace app_lib::commands::guards {

// ---- Webcam and microphone guard ----

inline constexpr std::string_view kWebcamAllowListKey = "webcam_whitelist";
inline constexpr std::size_t kMaxWebcamEvents = 100;

// The meeting and camera programs that the guard knows, in the order the
// allow list shows them.
inline constexpr std::array<std::string_view, 14> kCameraPrograms = {
    "zoom",  "teams",           "ms-teams", "msteams", "skype",  "discord", "slack",
    "webex", "ciscocollabhost", "obs64",    "obs32",   "chrome", "msedge",  "firefox"};
// The package family names of the packaged apps that the guard lets pass.
inline constexpr std::array<std::string_view, 5> kCameraPackages = {
    "microsoft.windowscamera_8wekyb3d8bbwe", "microsoft.windowssoundrecorder_8wekyb3d8bbwe",
    "microsoftteams_8wekyb3d8bbwe", "msteams_8wekyb3d8bbwe", "5319275a.whatsappdesktop_cv1g1gvanyjgm"};

struct WebcamGuard {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // The person's own entries, lower-cased; the built-in names are never in it.
  std::shared_ptr<Guarded<std::set<std::string>>> allow_list =
      std::make_shared<Guarded<std::set<std::string>>>();
  // The accesses seen, oldest first, at most kMaxWebcamEvents.
  std::shared_ptr<Guarded<std::deque<monitor::DeviceAccessEvent>>> events =
      std::make_shared<Guarded<std::deque<monitor::DeviceAccessEvent>>>();
};
// Managed state `guard` of the webcam commands.
using SharedWebcamGuard = Guarded<WebcamGuard>;

// The built-in names, each once, in their order: the program names, then the
// package names cut before their first "_" ("msteams" is both a program and a
// package and is listed as the program).
std::vector<std::string> built_in_camera_names();
// Whether a lower-cased name is one of the built-in names.
bool is_built_in_camera_name(std::string_view lowered);
// "{name} is built into the allow list: ...": the refusal to remove one.
std::string built_in_removal_refused(std::string_view name);

// The built-in names, then the person's entries in the set's order (an entry
// that repeats a built-in name is not listed twice).
std::expected<std::vector<std::string>, std::string> webcam_allow_list(const WebcamGuard& guard);
// Lower-cases the name (full Unicode lower-casing), adds it to or removes it
// from the person's set, and stores the whole set as a JSON array of strings
// under `webcam_whitelist` while the set's lock is held, so two edits cannot
// store their lists in the wrong order. A built-in name is never stored:
// adding one changes nothing (it is listed already), removing one is refused
// with `built_in_removal_refused`. A poisoned set lock changes nothing and
// answers the poisoned-lock text; a store that fails answers the database's
// text and the set keeps the change.
std::expected<void, std::string> webcam_allow(const WebcamGuard& guard, std::string_view name,
                                              db::Database& database);
std::expected<void, std::string> webcam_disallow(const WebcamGuard& guard, std::string_view name,
                                                 db::Database& database);
// Puts the person's entries stored under `webcam_whitelist` into the set, so
// that the first change after a start stores them with it. A stored text that
// does not read whole is kept aside ("webcam_whitelist.unreadable") with its
// readable entries loaded. Fails with the database's text when the setting
// cannot be read, or the poisoned-lock text; the set is then unchanged.
std::expected<void, std::string> load_webcam_allow_list(const WebcamGuard& guard, db::Database& database);
// A copy of the accesses, oldest first.
std::expected<std::vector<monitor::DeviceAccessEvent>, std::string> webcam_events(const WebcamGuard& guard);
// Appends one access and drops the oldest ones beyond kMaxWebcamEvents: the
// guard thread's step.
std::expected<void, std::string> record_webcam_event(const WebcamGuard& guard,
                                                     monitor::DeviceAccessEvent event);

// ---- USB guard ----

inline constexpr std::string_view kUsbTrustedKey = "usb_trusted_drives";
inline constexpr std::string_view kUsbModuleId = "usb-guard";
// A drive is trusted by a stable identity of its volume, never by the letter
// it happens to get: any device could mount at a trusted letter.
inline constexpr std::string_view kTrustByLetterRefused =
    "A drive is trusted by its volume's own identity, not by its drive letter.";

struct UsbGuard {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // The trusted labels, exactly as given: no change of case, no trimming.
  std::shared_ptr<Guarded<std::set<std::string>>> trusted =
      std::make_shared<Guarded<std::set<std::string>>>();
};
// Managed state `guard` of the USB commands.
using SharedUsbGuard = Guarded<UsbGuard>;

// Whether a label names only a drive letter or a root ("E:", "E:\", "\\?\E:\",
// "/"): such a text says nothing about which device is plugged in.
bool is_drive_letter_label(std::string_view label);

// Puts the labels stored under `usb_trusted_drives` into the set, as
// `load_webcam_allow_list` does for the webcam list.
std::expected<void, std::string> load_usb_trusted_drives(const UsbGuard& guard, db::Database& database);
// A copy of the trusted labels, in the set's order.
std::expected<std::vector<std::string>, std::string> usb_trusted_drives(const UsbGuard& guard);
// Adds the label to or removes it from the set and stores the whole set under
// `usb_trusted_drives` while the set's lock is held. A poisoned set lock
// changes nothing and answers the poisoned-lock text; a store that fails
// answers the database's text and the set keeps the change.
std::expected<void, std::string> usb_trust(const UsbGuard& guard, std::string_view label,
                                           db::Database& database);
std::expected<void, std::string> usb_distrust(const UsbGuard& guard, std::string_view label,
                                              db::Database& database);

// ---- Process monitor ----

inline constexpr std::string_view kProcessModuleId = "process";

struct ProcessMonitorState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};
// Managed state `monitor`.
using SharedProcessMonitor = Guarded<ProcessMonitorState>;

}  // namespace app_lib::commands::guards
