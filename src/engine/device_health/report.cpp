/*
 * Gathers the five area readings into one report within a single time limit. read_all starts a
 * probe for each area, then collects the values in turn, and an area without a value gets its
 * *_not_answered record instead.
 */
#include <fmt/format.h>

#include "engine/device_health/areas.h"

namespace app_lib::engine::device_health {

namespace {
std::uint64_t whole_seconds(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}
// The sentence of the report's late areas; the report's limit is 20 seconds.
std::string late_sentence() {
  return not_answered_sentence(20);
}
}  // namespace

Battery battery_not_answered() {
  Battery b;
  b.summary = late_sentence();
  return b;
}
Disks disks_not_answered() {
  Disks d;
  d.summary = late_sentence();
  return d;
}
Memory memory_not_answered() {
  // Starts from the record for unknown counts, so the other fields agree with having no reading;
  // only the summary is replaced.
  Memory m = memory_from_counts(std::nullopt);
  m.summary = late_sentence();
  return m;
}
Network network_not_answered() {
  Network n;
  n.summary = late_sentence();
  return n;
}
Camera camera_not_answered() {
  Camera c = camera_from_readings(std::nullopt, std::nullopt, std::nullopt);
  c.summary = late_sentence();
  return c;
}

DeviceHealth read_all(const Readers& readers, Clock::duration limit) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  // Readers that take a deadline get one a second earlier, which leaves them time to hand back
  // what they have before the wait here gives up.
  const auto inner = earlier_by(deadline, std::chrono::seconds(1));
  auto battery = start_probe<Battery>("health-battery", readers.battery);
  auto disks = start_probe<Disks>("health-disks", [r = readers.disks, inner] { return r(inner); });
  auto memory = start_probe<Memory>("health-memory", [r = readers.memory, inner] { return r(inner); });
  auto network = start_probe<Network>("health-network", [r = readers.network, inner] { return r(inner); });
  auto camera = start_probe<Camera>("health-camera", readers.camera);

  DeviceHealth report;
  // The waits share one deadline, so together they last about `limit`, not five times that. A
  // value that arrived during an earlier wait is still picked up.
  report.battery = await_probe<Battery>(battery, deadline, "battery").value_or(battery_not_answered());
  report.disks = await_probe<Disks>(disks, deadline, "disks").value_or(disks_not_answered());
  report.memory = await_probe<Memory>(memory, deadline, "memory").value_or(memory_not_answered());
  report.network = await_probe<Network>(network, deadline, "network").value_or(network_not_answered());
  report.camera = await_probe<Camera>(camera, deadline, "camera").value_or(camera_not_answered());

  const auto took = Clock::now() - start;
  // Fractions are cut off: 4.9 s counts as 4 and logs nothing, 5.0 s is logged.
  if (whole_seconds(took) > 4)
    probe_log()->warn("Device health check took {:.1f} s", std::chrono::duration<double>(took).count());
  report.version = 2;
  report.checked_at = utc_offset_text(std::chrono::system_clock::now());
  return report;
}

}  // namespace app_lib::engine::device_health
