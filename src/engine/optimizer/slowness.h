// Why the computer may be slow: processor and memory load, the busiest
// processes by processor and by memory (with whether they may be ended), how
// many programs start with Windows, and plain findings. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::optimizer {

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  double usage_percent = 0;
  bool operator==(const MemoryInfo&) const = default;
};

struct VolumeFill {
  std::string mount;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t reserved_bytes = 0;  // kept for the administrator: neither used nor free
};

// The findings, in order; "System looks healthy ..." when none holds.
std::vector<std::string> slowness_findings(double cpu_percent, double memory_percent,
                                           std::uint64_t startup_count,
                                           const std::vector<VolumeFill>& volumes);

SystemHealth diagnose_slowness();
MemoryInfo memory_figures();

}  // namespace app_lib::optimizer

#include "base/records/record.h"

template <>
struct app_lib::codec::RecordInfo<app_lib::optimizer::MemoryInfo> {
  using T = app_lib::optimizer::MemoryInfo;
  static constexpr std::string_view name = "MemoryInfo";
  static constexpr auto fields =
      std::tuple{field("total_bytes", &T::total_bytes), field("used_bytes", &T::used_bytes),
                 field("usage_percent", &T::usage_percent)};
};
