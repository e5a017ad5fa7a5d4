// The answer of the front end's `usage_report` command: the time split of the
// chosen period, one bar per hour or day, and one row per program. Written as
// JSON text only; every key is always written, absent values as null. Time
// amounts are whole milliseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::usage {

// Holds the usage answer as plain records and, beside them, the tables that tie members to JSON
// keys and enum values to words. A UsageReport owns its bars, its totals and its program rows, and
// a row may carry a running process and a note to check. The codec finds the tables through the
// EnumInfo and RecordInfo specializations, so a member left out of its table still compiles but
// does not reach the JSON. The function at the end goes the other way and turns a command word
// into a range with the same word table. Nothing here adds up or checks the figures; whoever fills
// the report must keep them consistent.
enum class UsageRange { Today, Yesterday, Week, Month };

// Goes into the JSON as one of the words in its EnumInfo table below, so a new kind needs a pair
// there too.
enum class ProgramKind { Program, StoreApp, Service, Windows };

// The seven time columns of the hourly and daily usage rows.
struct TimeSplit {
  // All columns start at zero, so a default split means no time at all and cannot by itself say
  // that data is missing.
  std::int64_t in_use_ms = 0;
  std::int64_t idle_ms = 0;
  std::int64_t screen_off_ms = 0;
  std::int64_t locked_ms = 0;
  std::int64_t away_ms = 0;
  std::int64_t asleep_ms = 0;
  std::int64_t not_running_ms = 0;
  // The defaulted comparison takes in a new column by itself; the JSON table further down has to
  // be extended by hand.
  bool operator==(const TimeSplit&) const = default;
};

struct UsageBar {
  std::string start;  // the hour or day as the counter keys it
  // Kept apart from the times because an all-zero split looks the same whether the bar was counted
  // or not.
  bool counted = false;
  TimeSplit times;
  bool operator==(const UsageBar&) const = default;
};

struct RunningProcess {
  // The system can give a process id to another process once the first has ended, so the pid
  // identifies this one only together with started_at.
  std::uint32_t pid = 0;
  std::string name;
  std::uint64_t started_at = 0;  // the start time as `end_process` takes it back
  bool operator==(const RunningProcess&) const = default;
};

struct ToCheck {
  std::string why;
  // Null is possible here even when the note itself is present, while `why` is plain text and
  // cannot be null.
  std::optional<std::string> last_opened;
  bool operator==(const ToCheck&) const = default;
};

struct UsageAppRow {
  std::string id;
  std::string name;
  ProgramKind kind = ProgramKind::Program;
  std::optional<std::string> service;
  bool windows_part = false;
  std::int64_t front_ms = 0;
  std::int64_t in_use_ms = 0;
  std::int64_t cpu_ms = 0;
  std::int64_t cpu_bg_ms = 0;
  // Null rather than 0 when there is no figure, so a missing value is not taken for a measured
  // zero. The average and the peak are separate optionals, so test each one before reading it.
  std::optional<std::int64_t> memory_avg;
  std::optional<std::int64_t> memory_peak;
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
  std::int64_t net_down = 0;
  std::int64_t net_up = 0;
  // Only the yes or no goes to the front end; the row does not carry the folder's path.
  bool has_folder = false;
  // Room for one process at most, and null when the row names none.
  std::optional<RunningProcess> running;
  std::optional<ToCheck> to_check;
  bool operator==(const UsageAppRow&) const = default;
};

struct UsageReport {
  bool supported = false;
  bool counting = false;
  std::optional<std::string> since;
  UsageRange range = UsageRange::Today;
  // Free text, unlike `range`, so no word table limits what is put here.
  std::string by;
  std::vector<UsageBar> bars;  // in time order
  // Stored, not derived: bars with in_use_ms of 600000 and 300000 do not make this 900000 unless
  // the filler adds them up.
  TimeSplit totals;
  std::optional<std::string> first_use;
  std::optional<std::string> last_use;
  std::vector<UsageAppRow> apps;
  std::optional<std::string> internet_from;
  bool operator==(const UsageReport&) const = default;
};

}  // namespace app_lib::engine::usage

// Has to stand before usage_range_from_word, whose lookup uses this specialization; C++ does not
// allow specializing a template after its first implicit use.
template <>
struct app_lib::codec::EnumInfo<app_lib::engine::usage::UsageRange> {
  using T = app_lib::engine::usage::UsageRange;
  static constexpr std::string_view name = "UsageRange";
  static constexpr std::array<std::pair<T, std::string_view>, 4> words{
      {{T::Today, "today"}, {T::Yesterday, "yesterday"}, {T::Week, "week"}, {T::Month, "month"}}};
};

template <>
struct app_lib::codec::EnumInfo<app_lib::engine::usage::ProgramKind> {
  using T = app_lib::engine::usage::ProgramKind;
  static constexpr std::string_view name = "ProgramKind";
  // The size is written out: a fifth pair without raising the 4 does not compile, while too few
  // pairs leave an entry of Program with an empty word.
  static constexpr std::array<std::pair<T, std::string_view>, 4> words{{{T::Program, "program"},
                                                                        {T::StoreApp, "store_app"},
                                                                        {T::Service, "service"},
                                                                        {T::Windows, "windows"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::TimeSplit> {
  using T = app_lib::engine::usage::TimeSplit;
  static constexpr std::string_view name = "TimeSplit";
  // All seven members have the same type, so a key paired with the wrong member compiles without
  // complaint; check each pair when editing.
  static constexpr auto fields = std::tuple{field("in_use_ms", &T::in_use_ms),
                                            field("idle_ms", &T::idle_ms),
                                            field("screen_off_ms", &T::screen_off_ms),
                                            field("locked_ms", &T::locked_ms),
                                            field("away_ms", &T::away_ms),
                                            field("asleep_ms", &T::asleep_ms),
                                            field("not_running_ms", &T::not_running_ms)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageBar> {
  using T = app_lib::engine::usage::UsageBar;
  static constexpr std::string_view name = "UsageBar";
  static constexpr auto fields =
      std::tuple{field("start", &T::start), field("counted", &T::counted), field("times", &T::times)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::RunningProcess> {
  using T = app_lib::engine::usage::RunningProcess;
  static constexpr std::string_view name = "RunningProcess";
  static constexpr auto fields =
      std::tuple{field("pid", &T::pid), field("name", &T::name), field("started_at", &T::started_at)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::ToCheck> {
  using T = app_lib::engine::usage::ToCheck;
  static constexpr std::string_view name = "ToCheck";
  static constexpr auto fields = std::tuple{field("why", &T::why), field("last_opened", &T::last_opened)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageAppRow> {
  using T = app_lib::engine::usage::UsageAppRow;
  static constexpr std::string_view name = "UsageAppRow";
  // The key is separate text from the member name, so renaming a member leaves the JSON unchanged,
  // but changing a key breaks its readers.
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("name", &T::name),
                                            field("kind", &T::kind),
                                            field("service", &T::service),
                                            field("windows_part", &T::windows_part),
                                            field("front_ms", &T::front_ms),
                                            field("in_use_ms", &T::in_use_ms),
                                            field("cpu_ms", &T::cpu_ms),
                                            field("cpu_bg_ms", &T::cpu_bg_ms),
                                            field("memory_avg", &T::memory_avg),
                                            field("memory_peak", &T::memory_peak),
                                            field("read_bytes", &T::read_bytes),
                                            field("written_bytes", &T::written_bytes),
                                            field("net_down", &T::net_down),
                                            field("net_up", &T::net_up),
                                            field("has_folder", &T::has_folder),
                                            field("running", &T::running),
                                            field("to_check", &T::to_check)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::usage::UsageReport> {
  using T = app_lib::engine::usage::UsageReport;
  static constexpr std::string_view name = "UsageReport";
  // `bars`, `totals` and `apps` hold records of their own, which are written through the
  // specializations above.
  static constexpr auto fields = std::tuple{field("supported", &T::supported),
                                            field("counting", &T::counting),
                                            field("since", &T::since),
                                            field("range", &T::range),
                                            field("by", &T::by),
                                            field("bars", &T::bars),
                                            field("totals", &T::totals),
                                            field("first_use", &T::first_use),
                                            field("last_use", &T::last_use),
                                            field("apps", &T::apps),
                                            field("internet_from", &T::internet_from)};
};

namespace app_lib::engine::usage {

// The period named by the command's `range` argument; words match exactly.
inline std::expected<UsageRange, std::string> usage_range_from_word(std::string_view word) {
  // "week" gives UsageRange::Week; "Week" or an empty word finds no pair and falls through to the
  // error.
  if (auto range = codec::enum_from_word<UsageRange>(word)) return *range;
  // An unknown word becomes an error instead of falling back to Today, so the caller has to handle
  // both outcomes.
  return std::unexpected(std::string("That is not a period the page offers."));
}

}  // namespace app_lib::engine::usage
