// The service's reading of the system's battery-use record: the tool
// "powercfg.exe /srumutil" writes it as CSV into the service's work folder,
// a thread "usage-battery" reads it into memory, and the answers for each
// person come from the record held (at most one read at a time; read again an
// hour after a good read, ten minutes after a failed one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/usage/battery.h"

namespace app_lib::usage_battery {

inline constexpr std::string_view kBatteryCsv = "usage-battery.csv";
inline constexpr std::chrono::seconds kToolLimit{90};
inline constexpr std::int64_t kReadAgainAfterGood = 3600;
inline constexpr std::int64_t kReadAgainAfterFailed = 600;
inline constexpr std::chrono::seconds kAnswerWait{20};

// The record's times were written in UTC or in local time: with `last` near
// `now` as given, they are kept; near `now` once the UTC offset is taken off,
// every time moves by the offset.
BatteryRecord fix_clock(BatteryRecord record, std::int64_t now, std::int32_t utc_offset, bool* was_local = nullptr);

// Runs the tool into `work_folder` and reads what it wrote; every failure is
// the sentence the answer carries.
std::expected<BatteryRecord, std::string> read_with_tool(const std::filesystem::path& work_folder);

class BatteryCache {
 public:
  using Reader = std::function<std::expected<BatteryRecord, std::string>(const std::filesystem::path&)>;
  using Now = std::function<std::int64_t()>;
  explicit BatteryCache(Reader reader = read_with_tool, Now now = {},
                        std::chrono::milliseconds wait = kAnswerWait);

  // The answer for the caller's SID over [from, to), waiting at most the
  // answer's wait for a first record; reads again when the last read is old.
  app_lib::usage::BatteryAnswer answer(std::string_view caller, std::int64_t from, std::int64_t to,
                                       const std::filesystem::path& work_folder);

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<BatteryRecord> record;
    std::int64_t read_at = 0;
    std::optional<std::string> failed;
    std::optional<std::int64_t> last_try;
    bool reading = false;
  };
  Reader reader_;
  Now now_;
  std::chrono::milliseconds wait_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace app_lib::usage_battery
