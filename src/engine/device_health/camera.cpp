#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/device_health/areas.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::device_health {

namespace {

constexpr std::string_view kConsentKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\webcam";

std::vector<std::string> names_in(const std::vector<CameraReading>& cameras, std::string_view state) {
  std::vector<std::string> out;
  for (const auto& c : cameras) {
    if (c.state == state) out.push_back(c.name);
  }
  return out;
}

}  // namespace

CameraReading camera_reading(const platform::device::CameraDevice& device) {
  using Kind = platform::device::CameraDevice::Kind;
  CameraReading r;
  const auto name = std::string(text::trim_ascii(device.name));
  r.name = name.empty() ? "Camera" : text::first_chars(name, 120);
  switch (device.kind) {
    case Kind::Working:
      r.state = "working";
      r.status = HealthStatus::Ok;
      r.note = "The system reports it working";
      break;
    case Kind::TurnedOff:
      r.state = "turned_off";
      r.status = HealthStatus::Warning;
      r.note = "Turned off in the system's device settings";
      break;
    case Kind::Problem:
      r.state = "problem";
      r.problem_code = device.problem;
      r.status = HealthStatus::Failing;
      r.note = fmt::format("The system reports a problem with it (code {})", device.problem);
      break;
    case Kind::Unknown:
      r.state = "unknown";
      r.status = HealthStatus::NotAvailable;
      r.note = "The system did not say whether it works";
      break;
  }
  return r;
}

Camera camera_from_readings(const std::optional<std::vector<CameraReading>>& readings,
                            std::optional<bool> access_allowed, std::optional<bool> apps_allowed) {
  Camera c;
  c.access_allowed = access_allowed;
  c.apps_allowed = apps_allowed;
  c.status = HealthStatus::NotAvailable;
  if (!readings) {
    c.summary = "The system did not say which cameras this computer has";
    return c;
  }
  c.listed = true;
  if (readings->empty()) {
    c.summary = "No camera: the system lists none on this computer";
    c.advice =
        "If it should have one, check that it is plugged in and not switched off by a key or a slider on the "
        "computer. The system's list of devices shows whether it was found.";
    return c;
  }
  for (const auto& r : *readings) {
    if (c.cameras.size() == 8) break;
    c.cameras.push_back(r);
  }
  const auto problem = names_in(c.cameras, "problem");
  const auto off = names_in(c.cameras, "turned_off");
  const auto working = names_in(c.cameras, "working");
  const auto unknown = names_in(c.cameras, "unknown");
  if (!problem.empty()) {
    c.status = HealthStatus::Failing;
    c.summary = "The system reports a problem with " + join_names(problem);
    c.advice =
        "Restart the computer. If the problem stays, update or reinstall its driver, or ask the computer's maker.";
  } else if (!off.empty()) {
    c.status = HealthStatus::Warning;
    c.summary =
        fmt::format("{} {} turned off in the system's device settings", join_names(off), off.size() == 1 ? "is" : "are");
    c.advice = "To use it, switch it on again in the system's device settings.";
  } else if (!working.empty() && access_allowed == false) {
    c.status = HealthStatus::Warning;
    c.summary = fmt::format("The system reports {} working, but camera access is turned off for this computer",
                            join_names(working));
    c.advice = "Settings → Privacy & security → Camera → Camera access turns it back on.";
  } else if (!working.empty() && apps_allowed == false) {
    c.status = HealthStatus::Warning;
    c.summary = fmt::format("The system reports {} working, but your privacy settings do not let apps use it",
                            join_names(working));
    c.advice = "Settings → Privacy & security → Camera → Let apps access your camera turns it back on.";
  } else if (!working.empty() && unknown.empty()) {
    c.status = HealthStatus::Ok;
    c.summary = working.size() == 1   ? "The system reports " + working[0] + " working"
                : working.size() == 2 ? std::string("The system reports both cameras working")
                                      : fmt::format("The system reports all {} cameras working", working.size());
  } else if (!working.empty()) {
    c.summary = fmt::format("The system reports {} working, and did not say whether {} works",
                            join_names(working), join_names(unknown));
  } else {
    c.summary = fmt::format("The system did not say whether {} works", join_names(unknown));
  }
  c.summary = person_text(c.summary);
  return c;
}

std::optional<bool> camera_consent(bool current_user) {
  using namespace platform::registry;
  const auto key = Registry::for_this_process().open_key(
      current_user ? Hive::CurrentUser : Hive::LocalMachine, kConsentKey, Access::Read);
  if (!key) return std::nullopt;
  auto value = key->read_string("Value");
  if (!value) return std::nullopt;
  if (*value == "Allow") return true;
  if (*value == "Deny") return false;
  return std::nullopt;
}

Camera read_camera() {
  auto listed = platform::device::cameras();
  std::optional<std::vector<CameraReading>> readings;
  if (!listed) {
    read_log()->warn("Device health: cameras: {}", listed.error());
  } else {
    readings.emplace();
    for (const auto& d : *listed) readings->push_back(camera_reading(d));
  }
  return camera_from_readings(readings, camera_consent(false), std::nullopt);
}

namespace {
// A count of devices of one kind, renewed at most every 600 seconds on a
// thread of its own, so that no reader waits for the system.
struct DeviceCount {
  const char* thread_name;
  const char* kind;  // "Cameras", "Microphones"
  std::expected<std::uint32_t, std::string> (*count)();
  std::mutex mutex;
  std::optional<std::pair<Clock::time_point, std::optional<std::uint32_t>>> stored;
  std::atomic<bool> refreshing = false;
};

void renew(DeviceCount& cache) {
  const auto counted = cache.count();
  std::optional<std::uint32_t> count;
  if (!counted)
    probe_log()->warn("{} not counted: {}", cache.kind, counted.error());
  else
    count = *counted;
  {
    std::lock_guard lock(cache.mutex);
    cache.stored = std::pair{Clock::now(), count};
  }
  cache.refreshing.store(false, std::memory_order_release);
}

std::optional<std::uint32_t> cached(DeviceCount& cache) {
  std::optional<std::uint32_t> answer;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.stored) {
      answer = cache.stored->second;
      if (Clock::now() - cache.stored->first < std::chrono::seconds(600)) return answer;
    }
  }
  if (!cache.refreshing.exchange(true)) {
    if (!platform::thread::spawn_detached(cache.thread_name, [&cache] { renew(cache); }))
      cache.refreshing.store(false);
  }
  return answer;
}

std::expected<std::uint32_t, std::string> count_cameras() {
  auto listed = platform::device::cameras();
  if (!listed) return std::unexpected(listed.error());
  return static_cast<std::uint32_t>(listed->size());
}

// The sound devices that record.
std::expected<std::uint32_t, std::string> count_microphones() {
  auto listed = platform::device::sound_endpoints();
  if (!listed) return std::unexpected(listed.error());
  return static_cast<std::uint32_t>(
      std::count_if(listed->begin(), listed->end(), [](const auto& e) { return !e.output; }));
}
}  // namespace

std::optional<std::uint32_t> camera_count_cached() {
  static DeviceCount cache{"camera-count", "Cameras", count_cameras};
  return cached(cache);
}

std::optional<std::uint32_t> microphone_count_cached() {
  static DeviceCount cache{"microphone-count", "Microphones", count_microphones};
  return cached(cache);
}

}  // namespace app_lib::engine::device_health
