// The desktop app's usage counter as the usage commands reach it: the
// counting flag, the delete of everything counted under the write lock, the
// usage status and the report of a period built from the rows read.
#pragma once

#include <filesystem>
#include <string>

#include "engine/usage/report_parts.h"

namespace app_lib::usage_counter {

// When the person last had each counted program file in front, as the usage
// tables keep it (by path, ASCII letters lowered): the program's own record of
// use; empty when nothing was counted or the tables cannot be read.
app_lib::optimizer::LastUsedMap counted_last_use(db::Database& database);

// A Unix time as RFC 3339 text at the local offset ("2026-03-01T09:30:00+01:00").
std::string local_time_text(std::int64_t at, std::int32_t utc_offset);

class AppUsageCounter final : public commands::usage::UsageCounter {
 public:
  // `own_folder` is this program's folder: its own files are never "to check".
  explicit AppUsageCounter(std::filesystem::path own_folder, std::string system_folder = {})
      : own_folder_(std::move(own_folder)), system_folder_(std::move(system_folder)) {}

  void start_counting() override;
  void stop_counting() override;
  std::expected<void, std::string> stop_and_forget(
      const std::function<std::expected<void, std::string>()>& forget) override;
  std::expected<app_lib::usage::UsageStatus, std::string> status(db::Database& database) override;
  commands::usage::BuiltReport build_report(const commands::usage::ReportRows& rows) override;
  app_lib::usage::BatteryAnswer name_battery_apps(
      app_lib::usage::BatteryAnswer answer,
      const std::unordered_map<std::string, db::usage::UsageAppRecord>& apps) override;

 private:
  std::filesystem::path own_folder_;
  std::string system_folder_;
};

}  // namespace app_lib::usage_counter
