// What is plugged into the computer: the snapshot of USB drives, sound devices
// and displays, the check of one arrived device, and the answer of
// `get_connected_devices`. Written as JSON text only; every key is always
// written, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/health_status.h"
#include "base/records/record.h"

namespace app_lib::device_health {

// Carries two kinds of result as plain values: a full snapshot of drives, sound devices and
// displays in ConnectedDevices, and the check of a single arrival in DeviceArrival. Both use the
// same three report types, each a status, a summary, optional advice and a list of items, and
// ConnectedDevicesAnswer joins the snapshot with the arrivals. The RecordInfo specializations
// below choose what is written and under which key. Some items also hold an identifier that has no
// entry there, so it stays inside the program but still counts in comparisons.
struct DriveItem {
  std::string letter;
  std::optional<std::string> label;
  std::optional<std::string> file_system;
  std::optional<std::uint64_t> size_bytes;
  // Used space is size_bytes minus free_bytes only when both are present. Both are unsigned, so a
  // subtraction with free above size would wrap to a huge number.
  std::optional<std::uint64_t> free_bytes;
  std::optional<bool> read_only;
  std::optional<bool> needs_check;
  std::optional<std::string> first_seen;
  bool is_new = false;  // written as `new`: seen for the first time now
  HealthStatus status = HealthStatus::Ok;
  std::string note;
  std::optional<std::string> advice;
  // Not written: the drive's lasting identity (empty when it has none).
  std::string identity;
  // Includes identity, so two drives with the same letter, label and sizes are unequal when their
  // identities differ, even though their JSON is the same.
  bool operator==(const DriveItem&) const = default;
};

struct DisksReport {
  // A report starts as NotAvailable while each item in its list starts as Ok. The report's status
  // is a member of its own and does not follow from the items, so the code that fills the list
  // must set it as well.
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  std::vector<DriveItem> drives;
  // Stays empty in the snapshot, where it is written as null. Null means that the guard was not
  // looked at, which differs from false.
  std::optional<bool> usb_guard;  // filled by the arrival check of a USB drive only
  bool operator==(const DisksReport&) const = default;
};

struct SoundDeviceItem {
  std::string name;
  std::string direction;           // "output" or "input"
  // The list of words is open, so code that switches on kind needs a branch for a word it does not
  // know.
  std::string kind;                // "speakers", "line", "headphones", "microphone", "headset", ...
  std::string state;               // such as "on" or "turned_off"
  // Empty, false and true are three different answers; `if (is_default)` tests only whether there
  // is one.
  std::optional<bool> is_default;  // written as `default`
  HealthStatus status = HealthStatus::Ok;
  std::string note;
  std::string endpoint_id;  // not written
  // Includes endpoint_id, which tells apart two devices that share a name, direction and kind.
  bool operator==(const SoundDeviceItem&) const = default;
};

struct AudioReport {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  std::vector<SoundDeviceItem> devices;
  bool operator==(const AudioReport&) const = default;
};

struct DisplayItem {
  std::string name;
  std::optional<std::string> connection;
  bool in_use = false;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // Whole hertz only: a rate such as 59.94 has to be rounded or cut before it is stored.
  std::optional<std::uint32_t> refresh_hz;
  // Separate from width and height, so a display running at 1920 by 1080 can be told from its
  // preferred 3840 by 2160. Each of the four numbers can be empty by itself, so check both sides
  // before comparing.
  std::optional<std::uint32_t> preferred_width;
  std::optional<std::uint32_t> preferred_height;
  HealthStatus status = HealthStatus::Ok;
  std::string note;
  std::optional<std::string> advice;
  std::string device_path;  // not written
  bool operator==(const DisplayItem&) const = default;
};

struct DisplaysReport {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  std::vector<DisplayItem> displays;
  bool operator==(const DisplaysReport&) const = default;
};

struct ConnectedDevices {
  std::string checked_at;  // RFC 3339 in UTC ending "+00:00"
  DisksReport usb_drives;
  AudioReport audio;
  DisplaysReport displays;
  // Compares checked_at as well, so two snapshots of the same devices taken at different moments
  // are unequal.
  bool operator==(const ConnectedDevices&) const = default;
};

// The check of one arrived device: only the report of its kind is filled.
struct DeviceArrival {
  // Tells a reader which of the three optional reports to open. For "audio" the audio report is
  // set, and usb_drives and displays are written as null. The type does not enforce the match, so
  // the code that builds an arrival has to keep kind and report in step.
  std::string kind;  // "usb_drive", "audio" or "display"
  std::string at;    // RFC 3339 in UTC ending "+00:00"
  // Starts as Ok, unlike the status of the report it carries, so a check that finds a problem must
  // set both.
  HealthStatus status = HealthStatus::Ok;
  std::string summary;
  std::optional<std::string> advice;
  std::optional<DisksReport> usb_drives;
  std::optional<AudioReport> audio;
  std::optional<DisplaysReport> displays;
  bool operator==(const DeviceArrival&) const = default;
};

struct ConnectedDevicesAnswer {
  ConnectedDevices now;
  // Each arrival has its own time in `at`, apart from now.checked_at, so an entry here need not
  // match the present state of the device in `now`.
  std::vector<DeviceArrival> arrivals;
  bool watching = false;
  bool operator==(const ConnectedDevicesAnswer&) const = default;
};

}  // namespace app_lib::device_health

// Declared with its full name from outside the namespace, which the language allows because the
// global scope encloses app_lib::codec. The effect is the same as specializing inside it.
template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::DriveItem> {
  using T = app_lib::device_health::DriveItem;
  static constexpr std::string_view name = "DriveItem";
  // The key "new" is a C++ keyword and cannot name a member, hence is_new. identity is left out of
  // the tuple on purpose of the rule above it: neither the JSON nor the debug form shows it, and
  // adding an entry would expose it in both.
  static constexpr auto fields = std::tuple{field("letter", &T::letter),
                                            field("label", &T::label),
                                            field("file_system", &T::file_system),
                                            field("size_bytes", &T::size_bytes),
                                            field("free_bytes", &T::free_bytes),
                                            field("read_only", &T::read_only),
                                            field("needs_check", &T::needs_check),
                                            field("first_seen", &T::first_seen),
                                            field("new", &T::is_new),
                                            field("status", &T::status),
                                            field("note", &T::note),
                                            field("advice", &T::advice)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::DisksReport> {
  using T = app_lib::device_health::DisksReport;
  static constexpr std::string_view name = "DisksReport";
  // With no drives and no guard check, the debug form ends in drives: [], usb_guard: None }.
  static constexpr auto fields =
      std::tuple{field("status", &T::status), field("summary", &T::summary), field("advice", &T::advice),
                 field("drives", &T::drives), field("usb_guard", &T::usb_guard)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::SoundDeviceItem> {
  using T = app_lib::device_health::SoundDeviceItem;
  static constexpr std::string_view name = "SoundDeviceItem";
  // "default" is a keyword too, so the key and the member is_default differ. endpoint_id has no
  // entry and therefore does not appear in JSON or log text.
  static constexpr auto fields =
      std::tuple{field("name", &T::name),   field("direction", &T::direction), field("kind", &T::kind),
                 field("state", &T::state), field("default", &T::is_default),  field("status", &T::status),
                 field("note", &T::note)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::AudioReport> {
  using T = app_lib::device_health::AudioReport;
  static constexpr std::string_view name = "AudioReport";
  static constexpr auto fields = std::tuple{field("status", &T::status), field("summary", &T::summary),
                                            field("advice", &T::advice), field("devices", &T::devices)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::DisplayItem> {
  using T = app_lib::device_health::DisplayItem;
  static constexpr std::string_view name = "DisplayItem";
  // device_path has no entry, so a display is known to readers by its name and connection only.
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("connection", &T::connection),
                                            field("in_use", &T::in_use),
                                            field("width", &T::width),
                                            field("height", &T::height),
                                            field("refresh_hz", &T::refresh_hz),
                                            field("preferred_width", &T::preferred_width),
                                            field("preferred_height", &T::preferred_height),
                                            field("status", &T::status),
                                            field("note", &T::note),
                                            field("advice", &T::advice)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::DisplaysReport> {
  using T = app_lib::device_health::DisplaysReport;
  static constexpr std::string_view name = "DisplaysReport";
  static constexpr auto fields = std::tuple{field("status", &T::status), field("summary", &T::summary),
                                            field("advice", &T::advice), field("displays", &T::displays)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::ConnectedDevices> {
  using T = app_lib::device_health::ConnectedDevices;
  static constexpr std::string_view name = "ConnectedDevices";
  static constexpr auto fields =
      std::tuple{field("checked_at", &T::checked_at), field("usb_drives", &T::usb_drives),
                 field("audio", &T::audio), field("displays", &T::displays)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::DeviceArrival> {
  using T = app_lib::device_health::DeviceArrival;
  static constexpr std::string_view name = "DeviceArrival";
  // The three reports carry no omit flag, so their keys stay in place whatever the kind, and a
  // reader can rely on one shape for every arrival.
  static constexpr auto fields = std::tuple{field("kind", &T::kind),     field("at", &T::at),
                                            field("status", &T::status), field("summary", &T::summary),
                                            field("advice", &T::advice), field("usb_drives", &T::usb_drives),
                                            field("audio", &T::audio),   field("displays", &T::displays)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::device_health::ConnectedDevicesAnswer> {
  using T = app_lib::device_health::ConnectedDevicesAnswer;
  static constexpr std::string_view name = "ConnectedDevicesAnswer";
  // Nested records are written through their own RecordInfo, so a key added to DriveItem shows up
  // both under `now` and inside `arrivals` without a change here.
  static constexpr auto fields =
      std::tuple{field("now", &T::now), field("arrivals", &T::arrivals), field("watching", &T::watching)};
};
