// The device-health report as the service hands it to the desktop app: one
// snapshot of the battery, disks, memory, network and camera. Readers know the
// keys listed here, in this declaration order; any other key is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/health_status.h"
#include "base/records/record.h"

namespace app_lib::device_health {

// Holds the report as plain value structs, one per area and one per item found in it, with
// DeviceHealth at the top. Each area opens with a status, a summary and optional advice, then adds
// its own findings. The structs only carry data: the RecordInfo specializations in the second half
// bind each JSON key to a member, and the codec and append_debug walk those tuples, so a new
// member reaches JSON and log lines only once it has an entry there. Every status starts as
// NotAvailable, so an area that nothing has filled does not pass for a healthy one.
struct BatteryReading {
  // An empty optional is not the same as 0, neither in comparison nor in log text: an empty
  // cycle_count prints as None, a count of zero as Some(0).
  std::optional<std::uint32_t> design_capacity;
  std::optional<std::uint32_t> full_charge_capacity;
  bool relative = false;  // capacities in relative units
  std::optional<std::uint32_t> health_percent;
  std::optional<std::uint32_t> cycle_count;
  HealthStatus status = HealthStatus::NotAvailable;
  bool operator==(const BatteryReading&) const = default;
};

struct Battery {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  // Has three states: empty, false and true. Test the presence and the value separately, since `if
  // (present)` alone also succeeds for a stored false.
  std::optional<bool> present;
  // Equality compares the list element by element, so the same two batteries in the opposite order
  // make two Battery values unequal.
  std::vector<BatteryReading> batteries;
  bool operator==(const Battery&) const = default;
};

struct DiskReading {
  std::string name;
  std::optional<std::string> media;
  std::optional<std::string> bus;
  // Needs 64 bits: a 1 TB disk has 1,000,000,000,000 bytes, far above the 4,294,967,295 that a
  // 32-bit count can reach.
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> windows_health;
  std::vector<std::string> operational;
  std::optional<bool> predicts_failure;
  std::optional<std::uint32_t> wear_percent;
  // Whole degrees from zero up; the unsigned type has no room for a value below zero.
  std::optional<std::uint32_t> temperature_c;
  std::optional<std::uint64_t> read_errors_uncorrected;
  std::optional<std::uint64_t> write_errors_uncorrected;
  HealthStatus status = HealthStatus::NotAvailable;
  std::string note;
  bool operator==(const DiskReading&) const = default;
};

struct Disks {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  bool counters_read = false;
  std::vector<DiskReading> disks;
  bool operator==(const Disks&) const = default;
};

struct Memory {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  std::optional<std::uint32_t> fatal_errors;
  std::optional<std::uint32_t> corrected_errors;
  // Starts false, so the two counts above are not put forward as complete until the code that
  // fills them says so.
  bool counted_all = false;
  // Kept as text, so equality compares characters and not instants: "2025-03-01T08:15:00+00:00"
  // and the same moment ending in "Z" are unequal. DateTime::to_rfc3339_offset gives the form used
  // here.
  std::optional<std::string> last_error_at;  // RFC 3339 with the offset +00:00
  std::optional<std::string> diagnostic;     // "no_errors", "errors", "cancelled" or "incomplete"
  std::optional<std::string> diagnostic_at;
  std::optional<std::string> log_since;
  bool operator==(const Memory&) const = default;
};

struct Adapter {
  std::string name;
  std::string description;
  // The words for kind and state are plain strings, so the compiler does not check them; code that
  // fills or compares them has to spell them exactly as listed.
  std::string kind;   // "ethernet", "wifi", "mobile" or "other"
  std::string state;  // "off", "connected" or "not_connected"
  bool operator==(const Adapter&) const = default;
};

struct Bluetooth {
  std::string name;
  std::string state;  // "on", "off", "turned_off", "problem" or "unknown"
  std::optional<std::string> note;
  bool operator==(const Bluetooth&) const = default;
};

struct Network {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  std::optional<bool> internet;  // null when Windows did not say
  std::vector<Adapter> adapters;
  std::optional<Bluetooth> bluetooth;  // left out when there is none
  bool operator==(const Network&) const = default;
};

struct CameraReading {
  std::string name;
  std::string state;  // "working", "turned_off", "problem" or "unknown"
  std::optional<std::uint32_t> problem_code;
  HealthStatus status = HealthStatus::NotAvailable;
  std::string note;
  bool operator==(const CameraReading&) const = default;
};

struct Camera {
  HealthStatus status = HealthStatus::NotAvailable;
  std::string summary;
  std::optional<std::string> advice;
  bool listed = false;  // false only when Windows' device list could not be read
  std::vector<CameraReading> cameras;
  std::optional<bool> access_allowed;  // the computer-wide setting
  std::optional<bool> apps_allowed;    // the person's setting; left out when it was not read
  bool operator==(const Camera&) const = default;
};

// The camera area of a report from a service that did not check the camera.
inline Camera camera_not_checked() {
  // Only the summary is set. The rest keeps the member defaults: status NotAvailable, listed
  // false, no cameras and both permission settings empty, so nothing here claims a finding about a
  // camera.
  Camera c;
  c.summary = "Not checked by this version";
  return c;
}

struct DeviceHealth {
  // A newly built report carries 2 unless the code that builds it sets another number.
  std::uint32_t version = 2;
  std::string checked_at;  // RFC 3339 in UTC with the offset +00:00
  Battery battery;
  Disks disks;
  Memory memory;
  Network network;
  Camera camera;
  // Compares checked_at too, so two reports with the same findings taken at different times are
  // unequal. To detect a change in health, compare the areas one by one.
  bool operator==(const DeviceHealth&) const = default;
};

}  // namespace app_lib::device_health

namespace app_lib::codec {

// Describes the struct to the generic code, which has no other way to list its members. The
// specialization must be visible before the first use that needs RecordInfo for this type, which
// is why it sits in the same header as the struct.
template <>
struct RecordInfo<device_health::BatteryReading> {
  using T = device_health::BatteryReading;
  // Printed before the braces in the debug form.
  static constexpr std::string_view name = "BatteryReading";
  // The tuple order is the print order. A reading with design_capacity 50000, full_charge_capacity
  // 40000 and no cycle count logs as BatteryReading { design_capacity: Some(50000),
  // full_charge_capacity: Some(40000), ... cycle_count: None, ... }.
  static constexpr auto fields = std::tuple{field("design_capacity", &T::design_capacity),
                                            field("full_charge_capacity", &T::full_charge_capacity),
                                            field("relative", &T::relative),
                                            field("health_percent", &T::health_percent),
                                            field("cycle_count", &T::cycle_count),
                                            field("status", &T::status)};
};

template <>
struct RecordInfo<device_health::Battery> {
  using T = device_health::Battery;
  static constexpr std::string_view name = "Battery";
  static constexpr auto fields =
      std::tuple{field("status", &T::status), field("summary", &T::summary), field("advice", &T::advice),
                 field("present", &T::present), field("batteries", &T::batteries)};
};

template <>
struct RecordInfo<device_health::DiskReading> {
  using T = device_health::DiskReading;
  static constexpr std::string_view name = "DiskReading";
  // The string is the key that readers see and the pointer says where the value lives. Renaming a
  // member therefore leaves the JSON alone, while editing the string changes it for every reader.
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("media", &T::media),
                                            field("bus", &T::bus),
                                            field("size_bytes", &T::size_bytes),
                                            field("windows_health", &T::windows_health),
                                            field("operational", &T::operational),
                                            field("predicts_failure", &T::predicts_failure),
                                            field("wear_percent", &T::wear_percent),
                                            field("temperature_c", &T::temperature_c),
                                            field("read_errors_uncorrected", &T::read_errors_uncorrected),
                                            field("write_errors_uncorrected", &T::write_errors_uncorrected),
                                            field("status", &T::status),
                                            field("note", &T::note)};
};

template <>
struct RecordInfo<device_health::Disks> {
  using T = device_health::Disks;
  static constexpr std::string_view name = "Disks";
  static constexpr auto fields =
      std::tuple{field("status", &T::status), field("summary", &T::summary), field("advice", &T::advice),
                 field("counters_read", &T::counters_read), field("disks", &T::disks)};
};

template <>
struct RecordInfo<device_health::Memory> {
  using T = device_health::Memory;
  static constexpr std::string_view name = "Memory";
  static constexpr auto fields = std::tuple{field("status", &T::status),
                                            field("summary", &T::summary),
                                            field("advice", &T::advice),
                                            field("fatal_errors", &T::fatal_errors),
                                            field("corrected_errors", &T::corrected_errors),
                                            field("counted_all", &T::counted_all),
                                            field("last_error_at", &T::last_error_at),
                                            field("diagnostic", &T::diagnostic),
                                            field("diagnostic_at", &T::diagnostic_at),
                                            field("log_since", &T::log_since)};
};

template <>
struct RecordInfo<device_health::Adapter> {
  using T = device_health::Adapter;
  static constexpr std::string_view name = "Adapter";
  // All four members are std::string, so pairing a key with the wrong member still compiles and
  // silently swaps two values.
  static constexpr auto fields = std::tuple{field("name", &T::name), field("description", &T::description),
                                            field("kind", &T::kind), field("state", &T::state)};
};

template <>
struct RecordInfo<device_health::Bluetooth> {
  using T = device_health::Bluetooth;
  static constexpr std::string_view name = "Bluetooth";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("state", &T::state), field("note", &T::note)};
};

template <>
struct RecordInfo<device_health::Network> {
  using T = device_health::Network;
  static constexpr std::string_view name = "Network";
  // kOmitEmpty leaves the `bluetooth` key out when the optional is empty, while an empty
  // `internet` is written as null. The debug form does not look at this flag: it prints bluetooth:
  // None.
  static constexpr auto fields =
      std::tuple{field("status", &T::status),     field("summary", &T::summary),
                 field("advice", &T::advice),     field("internet", &T::internet),
                 field("adapters", &T::adapters), field("bluetooth", &T::bluetooth, kOmitEmpty)};
};

template <>
struct RecordInfo<device_health::CameraReading> {
  using T = device_health::CameraReading;
  static constexpr std::string_view name = "CameraReading";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("state", &T::state), field("problem_code", &T::problem_code),
                 field("status", &T::status), field("note", &T::note)};
};

template <>
struct RecordInfo<device_health::Camera> {
  using T = device_health::Camera;
  static constexpr std::string_view name = "Camera";
  // Only apps_allowed is left out when empty; access_allowed and advice keep their keys. Readers
  // must accept a report without apps_allowed and take that as "not read", not as "denied".
  static constexpr auto fields = std::tuple{field("status", &T::status),
                                            field("summary", &T::summary),
                                            field("advice", &T::advice),
                                            field("listed", &T::listed),
                                            field("cameras", &T::cameras),
                                            field("access_allowed", &T::access_allowed),
                                            field("apps_allowed", &T::apps_allowed, kOmitEmpty)};
};

template <>
struct RecordInfo<device_health::DeviceHealth> {
  using T = device_health::DeviceHealth;
  static constexpr std::string_view name = "DeviceHealth";
  // A report without the `camera` key gets the area built by camera_not_checked(), so its summary
  // says that no check took place instead of being blank. The unary plus turns the captureless
  // lambda into a plain function pointer. The other areas have no such fallback.
  static constexpr auto fields =
      std::tuple{field("version", &T::version),
                 field("checked_at", &T::checked_at),
                 field("battery", &T::battery),
                 field("disks", &T::disks),
                 field("memory", &T::memory),
                 field("network", &T::network),
                 field(
                     "camera", &T::camera, kDefault, +[] { return device_health::camera_not_checked(); })};
};

}  // namespace app_lib::codec
