#include "engine/usage/battery_reader.h"

#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/usage/report_parts.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/system/paths.h"
#include "platform/process/thread.h"

namespace app_lib::usage_battery {

namespace {

// The tool's CSV is the service's own file; anything past this is not read.
constexpr std::size_t kMostCsvBytes = std::size_t{512} << 20;
// "Near now": within ten minutes ahead and two hours behind.
constexpr std::int64_t kClockSlack = 600;
constexpr std::int64_t kClockSpan = 7800;

auto battery_log() {
  return log::logger("app_lib::usage_battery");
}

bool near_now(std::int64_t now, std::int64_t last) {
  const auto gap = now + kClockSlack - last;
  return gap >= 0 && gap <= kClockSpan;
}


// The tool's first line of output, bounded and as valid UTF-8.
std::string first_line(const std::vector<std::uint8_t>& bytes) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto line = text::trim_ascii(all.substr(0, all.find('\n')));
  return text::first_chars(text::lossy_utf8(line), 300);
}

}  // namespace

BatteryRecord fix_clock(BatteryRecord record, std::int64_t now, std::int32_t utc_offset, bool* was_local) {
  if (was_local) *was_local = false;
  if (!record.last || utc_offset == 0 || near_now(now, *record.last) || !near_now(now, *record.last - utc_offset))
    return record;
  for (auto& row : record.rows) row.time -= utc_offset;
  if (record.first) *record.first -= utc_offset;
  *record.last -= utc_offset;
  if (was_local) *was_local = true;
  return record;
}

std::expected<BatteryRecord, std::string> read_with_tool(const std::filesystem::path& work_folder) {
  const auto tool = hidden::tool_path("powercfg.exe");
  std::error_code error;
  if (!std::filesystem::is_regular_file(tool, error)) return std::unexpected(std::string("The battery report's tool was not found."));
  std::filesystem::create_directories(work_folder, error);
  if (error) return std::unexpected(error.message());
  const auto file = work_folder / kBatteryCsv;
  std::filesystem::remove(file, error);

  const auto started = std::chrono::steady_clock::now();
  auto ran = hidden::run_with_timeout(
      {tool, {"/srumutil", "/output", file.string(), "/csv"}, hidden::kCreateNoWindow, std::nullopt}, kToolLimit);
  if (!ran) {
    std::filesystem::remove(file, error);
    return std::unexpected(fmt::format("The battery report did not answer within {} seconds.", kToolLimit.count()));
  }
  if (ran->status != 0) {
    std::filesystem::remove(file, error);
    // A tool that says why it wrote no record has its sentence shown; this
    // computer's own tool says so when the system keeps no such record.
    if (auto said = first_line(ran->stdout_bytes); !said.empty()) return std::unexpected(said);
    return std::unexpected(fmt::format("The battery report was refused ({}).", hidden::exit_code_text(ran->status)));
  }
  auto text = platform::fs::read_text_up_to(file, kMostCsvBytes);
  std::filesystem::remove(file, error);
  if (!text) return std::unexpected(text.error().display());
  auto record = parse_record(*text);
  if (!record) return record;

  const auto now = commands::usage::system_now();
  bool local = false;
  auto fixed = fix_clock(std::move(*record), now, commands::usage::system_utc_offset(now), &local);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  battery_log()->info("Usage: the battery record read in {} ms, {} rows on battery, its clock {}", took,
                      fixed.rows.size(), local ? "the local time" : "UTC");
  return fixed;
}

BatteryCache::BatteryCache(Reader reader, Now now, std::chrono::milliseconds wait)
    : reader_(std::move(reader)), now_(now ? std::move(now) : Now(commands::usage::system_now)), wait_(wait) {}

app_lib::usage::BatteryAnswer BatteryCache::answer(std::string_view caller, std::int64_t from, std::int64_t to,
                                                   const std::filesystem::path& work_folder) {
  const auto began = std::chrono::steady_clock::now();
  std::unique_lock held(shared_->lock);
  const auto now = now_();
  const bool due = !shared_->last_try ||
                   now - *shared_->last_try >= (shared_->failed ? kReadAgainAfterFailed : kReadAgainAfterGood);
  if (!shared_->reading && due) {
    shared_->reading = true;
    auto started = platform::thread::spawn_detached(
        "usage-battery", [shared = shared_, reader = reader_, clock = now_, work_folder] {
          auto read = reader(work_folder);
          if (!read) battery_log()->warn("Usage: the battery record was not read: {}", read.error());
          std::lock_guard done(shared->lock);
          const auto at = clock();
          if (read) {
            shared->record = std::move(*read);
            shared->read_at = at;
            shared->failed.reset();
          } else {
            shared->failed = read.error();
          }
          shared->last_try = at;
          shared->reading = false;
          shared->changed.notify_all();
        });
    if (!started) {
      shared_->reading = false;
      shared_->failed = "The battery record could not be read: " + started.error().display();
      shared_->last_try = now;
    }
  }
  shared_->changed.wait_until(held, began + wait_, [&] { return !shared_->reading || shared_->record; });

  if (shared_->record) return answer_from(*shared_->record, shared_->read_at, caller, from, to);
  app_lib::usage::BatteryAnswer none;
  none.why = shared_->failed        ? *shared_->failed
             : shared_->reading     ? std::string("The battery record is still being read. Look again in a moment.")
                                    : std::string("The battery record was not read.");
  return none;
}

}  // namespace app_lib::usage_battery
