#include "platform/devices/system_info.h"

#include <sys/statvfs.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::platform::system_info {

namespace {

// The first `limit` bytes of a /proc file at most (such files report no size,
// so the cap is the read's own); the lines wanted sit at the start.
std::optional<std::string> read_start(const char* path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The "cpu" line leads /proc/stat; the rest (one line per processor and the
// long interrupt counts) is not needed.
constexpr std::size_t kStatHeadBytes = 4096;
// /proc/meminfo and /proc/self/status are a few kilobytes.
constexpr std::size_t kStatusBytes = 64u << 10;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

// The first line of /proc/stat: "cpu user nice system idle iowait irq softirq
// steal guest guest_nice". Idle and iowait count as idle; guest time is
// already inside user and nice, so it is not added again.
std::optional<CpuTimes> cpu_times() {
  auto text = read_start("/proc/stat", kStatHeadBytes);
  if (!text) return std::nullopt;
  std::string_view all(*text);
  std::string_view line = all.substr(0, all.find('\n'));
  auto fields = words(line);
  if (fields.size() < 5 || fields[0] != "cpu") return std::nullopt;
  std::uint64_t values[8] = {};
  for (std::size_t k = 0; k < 8 && k + 1 < fields.size(); ++k) {
    auto v = number(fields[k + 1]);
    if (!v) return std::nullopt;
    values[k] = *v;
  }
  const std::uint64_t idle = values[3] + values[4];
  std::uint64_t total = 0;
  for (auto v : values) total += v;
  return CpuTimes{total - idle, total};
}

namespace {
// The bytes of two "Name:   1234 kB" lines of a /proc file; none for a name
// that is not there, both none when the file cannot be read.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> kib_lines(const char* file,
                                                                                std::string_view first,
                                                                                std::string_view second) {
  std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> out;
  auto text = read_start(file, kStatusBytes);
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto fields = words(line);
    if (fields.size() < 2) continue;
    auto kib = number(fields[1]);
    if (!kib) continue;
    if (fields[0] == first) out.first = *kib * 1024;
    if (fields[0] == second) out.second = *kib * 1024;
  }
  return out;
}
}  // namespace

// /proc/meminfo lines such as "MemTotal:       16318480 kB".
std::optional<Memory> memory() {
  const auto [total, available] = kib_lines("/proc/meminfo", "MemTotal:", "MemAvailable:");
  if (!total) return std::nullopt;
  return Memory{*total, available.value_or(0)};
}

// "Dirty:" (written, not yet on its way) and "Writeback:" (on its way now).
std::optional<std::uint64_t> bytes_bound_for_disk() {
  const auto [dirty, writeback] = kib_lines("/proc/meminfo", "Dirty:", "Writeback:");
  if (!dirty) return std::nullopt;
  return *dirty + writeback.value_or(0);
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) return std::nullopt;
  const std::uint64_t unit = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
  const auto reserved = figures.f_bfree > figures.f_bavail ? figures.f_bfree - figures.f_bavail : 0;
  DiskSpace out{static_cast<std::uint64_t>(figures.f_blocks) * unit,
                static_cast<std::uint64_t>(figures.f_bavail) * unit,
                static_cast<std::uint64_t>(reserved) * unit};
  if (out.total_bytes == 0) return std::nullopt;
  return out;
}

std::filesystem::path system_drive() {
  return "/";
}

// /proc/self/status lines "VmRSS:    1234 kB" (now) and "VmHWM:    5678 kB"
// (the high-water mark).
std::optional<ResidentMemory> resident_memory() {
  const auto [current, peak] = kib_lines("/proc/self/status", "VmRSS:", "VmHWM:");
  if (!current || !peak) return std::nullopt;
  return ResidentMemory{*current, *peak};
}

// Writing "5" to clear_refs sets the high-water mark back to the present
// resident size.
bool reset_peak_resident() {
  std::ofstream out("/proc/self/clear_refs", std::ios::binary);
  if (!out) return false;
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace app_lib::platform::system_info
