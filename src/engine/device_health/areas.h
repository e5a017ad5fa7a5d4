// The five areas of the device-health report: the readers that ask the
// system, and the pure builders that turn what it said into statuses and
// sentences for the person.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/device_health.h"
#include "engine/device_health/probe.h"
#include "platform/devices/device.h"

namespace app_lib::engine::device_health {

using namespace app_lib::device_health;

// The worse of two statuses, in the order ok, not_available, warning, failing.
HealthStatus worse(HealthStatus a, HealthStatus b);

// ---- Battery ----

Battery battery_from_readings(std::optional<bool> present,
                              const std::vector<platform::device::RawBattery>& raw);
Battery read_battery();

// ---- Disks ----

// The failure of a storage query.
struct WmiError {
  enum class Kind { AccessDenied, NotAvailable, Failed };
  Kind kind = Kind::Failed;
  std::string detail;
  std::string text() const;
  bool operator==(const WmiError&) const = default;
};
WmiError classify_error(std::uint32_t code);

struct PhysicalDiskRow {
  std::string device_id;
  std::string friendly_name;
  std::uint16_t media_type = 0;
  std::uint16_t bus_type = 0;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint16_t> health_status;
  std::vector<std::uint32_t> operational_status;
  std::optional<std::uint64_t> read_errors_uncorrected;
  std::optional<std::uint64_t> write_errors_uncorrected;
  std::optional<std::uint32_t> wear_percent;
  std::optional<std::uint32_t> temperature_c;
  std::optional<bool> predicts_failure;
};
struct ReliabilityCounterRow {
  std::string device_id;
  std::optional<std::uint32_t> wear_percent;
  std::optional<std::uint32_t> temperature_c;
  std::optional<std::uint64_t> read_errors_uncorrected;
  std::optional<std::uint64_t> write_errors_uncorrected;
};
struct FailurePredictionRow {
  std::optional<std::string> instance_name;
  std::optional<bool> predict_failure;
};
struct DiskDriveRow {
  std::optional<std::uint64_t> index;
  std::optional<std::string> pnp_device_id;
};
struct DiskPrediction {
  std::string disk_number;
  bool predicts_failure = false;
  bool operator==(const DiskPrediction&) const = default;
};

// The property readers of a query row.
std::optional<std::string> get_string(const platform::device::PropertyRow& row, std::string_view name);
std::optional<std::uint64_t> get_u64(const platform::device::PropertyRow& row, std::string_view name);

PhysicalDiskRow physical_disk_row(const platform::device::PropertyRow& row);
ReliabilityCounterRow reliability_counter_row(const platform::device::PropertyRow& row);
FailurePredictionRow failure_prediction_row(const platform::device::PropertyRow& row);
DiskDriveRow disk_drive_row(const platform::device::PropertyRow& row);

std::vector<DiskPrediction> match_predictions(const std::vector<FailurePredictionRow>& predictions,
                                              const std::vector<DiskDriveRow>& drives);
std::expected<std::vector<DiskPrediction>, WmiError> failure_predictions(Deadline deadline);
std::optional<std::string_view> status_word(std::uint32_t code);
std::string error_count_text(std::uint64_t n);
DiskReading disk_reading(const PhysicalDiskRow& row);
Disks disks_from_rows(const std::optional<std::vector<PhysicalDiskRow>>& rows, bool counters_read);
Disks read_disks(Deadline deadline);

// ---- Memory ----

struct MemoryCounts {
  std::vector<DateTime> fatal;      // newest first, at most 500
  std::vector<DateTime> corrected;  // newest first, at most 500
  std::optional<std::pair<std::uint16_t, DateTime>> diagnostic;
  std::optional<DateTime> log_since;
  bool more_than_500 = false;
};
std::string whea_query(std::span<const std::uint16_t> ids);
// The UTC moment's local day, as 05-Mar-2026.
std::string day_text(const DateTime& at);
Memory memory_from_counts(const std::optional<MemoryCounts>& counts);
// The memory area from the kernel's own figures, on a computer that keeps
// no System log: the memory's size, and the memory controllers' error
// counts since the computer started (counts with no times).
Memory memory_from_readings(const platform::device::MemoryReadings& readings);
Memory read_memory(Deadline deadline);

// ---- Camera ----

CameraReading camera_reading(const platform::device::CameraDevice& device);
Camera camera_from_readings(const std::optional<std::vector<CameraReading>>& readings,
                            std::optional<bool> access_allowed, std::optional<bool> apps_allowed);
// The camera privacy setting under a hive: "Allow" true, "Deny" false.
std::optional<bool> camera_consent(bool current_user);
Camera read_camera();
// The number of cameras, and of sound devices that record (microphones), the
// system lists, each from a cache renewed at most every 600 seconds on a
// thread of its own; never waits for the system.
std::optional<std::uint32_t> camera_count_cached();
std::optional<std::uint32_t> microphone_count_cached();

// ---- Network and Bluetooth ----

Adapter adapter_of(const platform::device::InterfaceRow& row);
Network network_from_adapters(const std::optional<std::vector<platform::device::InterfaceRow>>& rows,
                              std::optional<bool> internet);
Network read_network(Deadline deadline);
bool is_bluetooth_adapter(std::string_view enumerator);
std::optional<Bluetooth> bluetooth_from_adapters(
    const std::optional<std::vector<platform::device::BluetoothAdapter>>& adapters,
    platform::device::Radio radio);
std::optional<Bluetooth> read_bluetooth();

// ---- The whole report ----

// The records of an area that did not answer in time.
Battery battery_not_answered();
Disks disks_not_answered();
Memory memory_not_answered();
Network network_not_answered();
Camera camera_not_answered();

// The area readers, replaceable by tests.
struct Readers {
  std::function<Battery()> battery = read_battery;
  std::function<Disks(Deadline)> disks = read_disks;
  std::function<Memory(Deadline)> memory = read_memory;
  std::function<Network(Deadline)> network = read_network;
  std::function<Camera()> camera = read_camera;
};

// A whole report, read in at most about `limit` (20 seconds).
DeviceHealth read_all(const Readers& readers = {}, Clock::duration limit = std::chrono::seconds(20));

}  // namespace app_lib::engine::device_health
