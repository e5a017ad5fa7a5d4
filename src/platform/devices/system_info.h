// The computer's own figures that the dashboard shows: processor time, memory
// and the size and free space of a drive. Each reading answers nothing when the
// system does not give it; the caller shows such a figure as 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace app_lib::platform::system_info {

// Processor time of all processors together since the computer started, in
// the system's own ticks. Two readings give the use between them.
struct CpuTimes {
  std::uint64_t busy = 0;   // ticks spent on anything but idling
  std::uint64_t total = 0;  // all ticks, idle included
  bool operator==(const CpuTimes&) const = default;
};
std::optional<CpuTimes> cpu_times();

// The processor use between two readings in percent (0 to 100); 0 when no
// tick passed or the counters went backwards.
inline double cpu_use_between(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total || after.busy < before.busy) return 0.0;
  const double use =
      static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total) * 100.0;
  return use > 100.0 ? 100.0 : use;
}

struct Memory {
  std::uint64_t total_bytes = 0;
  // What programs can still have without the system swapping.
  std::uint64_t available_bytes = 0;
};
std::optional<Memory> memory();

// The bytes programs have written that the system still holds for the disks:
// waiting to be written or being written now, on every file system. A flush
// of a whole file system writes all of its share, other programs' too.
// Nothing when the system cannot say.
std::optional<std::uint64_t> bytes_bound_for_disk();

struct DiskSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // what the calling account may still write
  // The blocks the file system keeps for the administrator (free, but not
  // for others); none on a system that keeps none.
  std::uint64_t reserved_bytes = 0;
};
// What files take, as df counts it: the size less the free and the
// reserved space.
inline std::uint64_t used_bytes(const DiskSpace& space) {
  const std::uint64_t unused = space.free_bytes + space.reserved_bytes;
  return space.total_bytes > unused ? space.total_bytes - unused : 0;
}
// How full the drive is, as df's Use%: the used space of the used and the
// free space together, as a percentage, not rounded; 0 for a drive with
// neither.
inline double used_percent(const DiskSpace& space) {
  const std::uint64_t used = used_bytes(space);
  const std::uint64_t room = used + space.free_bytes;
  return room == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(room) * 100.0;
}
// The size of the drive that holds `path` and the space free on it for the
// caller (without the blocks the file system keeps for the administrator);
// nothing when the system cannot say or reports a size of zero.
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);

// The root of the drive the operating system runs from, to measure that
// drive: "/" here (the Windows drive's root, "C:\", there).
std::filesystem::path system_drive();

// This process's memory in RAM now and at its highest since it started (or
// since the peak was last reset).
struct ResidentMemory {
  std::uint64_t current_bytes = 0;
  std::uint64_t peak_bytes = 0;
};
std::optional<ResidentMemory> resident_memory();

// Starts the peak of `resident_memory` again from the present figure, so that
// the peak of one piece of work can be read; false when the system does not
// allow it (the peak then stays the process's whole-life peak).
bool reset_peak_resident();

}  // namespace app_lib::platform::system_info
