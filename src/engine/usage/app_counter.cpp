/*
 * Turns stored usage figures into a report of time bars, totals and program rows, and puts program
 * names into a battery answer. build_report works from rows its caller has already fetched, while
 * status and counted_last_use read the database themselves. Starting and stopping act on the state
 * behind shared(): an on flag, a data generation number and a write lock, which stop_and_forget
 * holds while the data is removed. Times are handled as Unix seconds and become local text only on
 * output, through local_time_text.
 */
#include "engine/usage/app_counter.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "base/args.h"
#include "base/shared.h"
#include "engine/optimizer/processes.h"
#include "engine/software/program_identity.h"
#include "engine/usage/battery.h"
#include "engine/usage/counter.h"
#include "engine/usage/internet.h"
#include "engine/usage/sharing.h"

namespace app_lib::usage_counter {

namespace {

namespace ur = engine::usage;
using commands::usage::local_midnight;

// Limits for the whole period of a report: 30 minutes of cpu_bg_ms, or 500 MiB of traffic with
// both directions added. Reaching either one is enough.
constexpr std::int64_t kToCheckCpuMs = 1'800'000;
constexpr std::int64_t kToCheckNetBytes = 524'288'000;
constexpr std::int64_t kNotOpenedFor = 2'592'000;  // 30 days, in seconds

// The values are matched to TimeSplit by position, so their order must follow its declaration. A
// new kind of time has to be added here, in add_split and in any_time, or bars and totals would
// disagree.
ur::TimeSplit split_of(const db::usage::UsagePeriodRow& row) {
  return {row.in_use_ms, row.idle_ms,   row.screen_off_ms, row.locked_ms,
          row.away_ms,   row.asleep_ms, row.not_running_ms};
}

void add_split(ur::TimeSplit& into, const ur::TimeSplit& t) {
  into.in_use_ms += t.in_use_ms;
  into.idle_ms += t.idle_ms;
  into.screen_off_ms += t.screen_off_ms;
  into.locked_ms += t.locked_ms;
  into.away_ms += t.away_ms;
  into.asleep_ms += t.asleep_ms;
  into.not_running_ms += t.not_running_ms;
}

bool any_time(const ur::TimeSplit& t) {
  return t.in_use_ms > 0 || t.idle_ms > 0 || t.screen_off_ms > 0 || t.locked_ms > 0 || t.away_ms > 0 ||
         t.asleep_ms > 0 || t.not_running_ms > 0;
}

// build_report leaves out a program for which none of these is above zero.
bool any_figure(const db::usage::UsageAppFigures& f) {
  return f.front_ms > 0 || f.in_use_ms > 0 || f.cpu_ms > 0 || f.cpu_bg_ms > 0 || f.mem_sum > 0 ||
         f.mem_peak > 0 || f.read_bytes > 0 || f.written_bytes > 0 || f.net_down > 0 || f.net_up > 0;
}

// There is no default label, so a compiler can warn about a new kind; until it is given a case it
// would be reported as Program.
ur::ProgramKind program_kind(db::usage::UsageAppKind kind) {
  switch (kind) {
    case db::usage::UsageAppKind::StoreApp:
      return ur::ProgramKind::StoreApp;
    case db::usage::UsageAppKind::Service:
      return ur::ProgramKind::Service;
    case db::usage::UsageAppKind::Windows:
      return ur::ProgramKind::Windows;
    case db::usage::UsageAppKind::Program:
      break;
  }
  return ur::ProgramKind::Program;
}

// The kind a program id gives when the apps table has no row for it.
ur::ProgramKind kind_of_id(std::string_view id) {
  if (id.starts_with("pkg:")) return ur::ProgramKind::StoreApp;
  if (id.starts_with("svc:")) return ur::ProgramKind::Service;
  if (id.starts_with("win:")) return ur::ProgramKind::Windows;
  return ur::ProgramKind::Program;
}

// The running process of the program with this id (its path's compare key):
// when several run, the one that started first, then the lowest id.
std::optional<ur::RunningProcess> running_process(const std::vector<platform::processes::ProcessInfo>& running,
                                                  std::string_view id) {
  const platform::processes::ProcessInfo* chosen = nullptr;
  for (const auto& p : running) {
    // A process whose path is not known cannot be matched and is skipped.
    if (!p.path || app_lib::paths::compare_key(*p.path) != id) continue;
    if (!chosen || std::tie(p.started_at, p.pid) < std::tie(chosen->started_at, chosen->pid)) chosen = &p;
  }
  if (!chosen) return std::nullopt;
  return ur::RunningProcess{chosen->pid, chosen->name, chosen->started_at};
}

}  // namespace

app_lib::optimizer::LastUsedMap counted_last_use(db::Database& database) {
  app_lib::optimizer::LastUsedMap out;
  auto apps = db::usage::apps(database);
  // A failed read gives an empty map, which a caller cannot tell from having no data.
  if (!apps) return out;
  for (const auto& [id, record] : *apps) {
    if (!record.path || !record.last_front) continue;
    const auto when = DateTime::from_unix(*record.last_front);
    // Two records may have paths that differ only in letter case. try_emplace leaves the first
    // entry in place, and the next line moves it on to the later time.
    auto& kept = out.try_emplace(text::ascii_lower(*record.path), when).first->second;
    if (kept < when) kept = when;
  }
  return out;
}

std::string local_time_text(std::int64_t at, std::int32_t utc_offset) {
  using namespace std::chrono;
  // Adding the offset and reading the result as if it were UTC gives the local clock. With at 0
  // and an offset of -12600 the text is "1969-12-31T20:30:00-03:30"; floor, unlike truncation,
  // finds the right day before 1970.
  const auto local = sys_seconds(seconds(at + utc_offset));
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss clock(local - day);
  // The sign is printed separately. Dividing -12600 itself would give negative hours and minutes,
  // where 12600 gives 3 and 30.
  const auto off = std::abs(utc_offset);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     utc_offset < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
}

void AppUsageCounter::start_counting() {
  // Set before the wake, so that whatever is woken already finds counting on.
  shared().counting_on.store(true);
  // The internet figures are read at once rather than within the hour.
  wake_internet();
}

void AppUsageCounter::stop_counting() {
  // Only the flag changes; data counted so far stays, unlike in stop_and_forget.
  shared().counting_on.store(false);
}

std::expected<void, std::string> AppUsageCounter::stop_and_forget(
    const std::function<std::expected<void, std::string>()>& forget) {
  // Held until forget has returned, so code that writes under the same lock cannot add rows while
  // the data is being removed.
  std::lock_guard lock(shared().write_lock);
  // Raised before the data goes, so code that noted the earlier number can tell that its figures
  // belong to the old data. If forget fails, the number stays raised and counting stays off; only
  // the error is passed on.
  shared().data_generation.fetch_add(1);
  shared().counting_on.store(false);
  return forget();
}

std::expected<app_lib::usage::UsageStatus, std::string> AppUsageCounter::status(db::Database& database) {
  auto since = with_error_text(db::usage::usage_since(database));
  if (!since) return std::unexpected(since.error());
  auto has = with_error_text(db::usage::has_data(database));
  if (!has) return std::unexpected(has.error());
  app_lib::usage::UsageStatus s;
  s.supported = true;
  s.included = usage_company::usage_included(database);
  // Taken from the stored start time, not from the counting_on flag.
  s.counting = since->has_value();
  // Uses the offset for the start moment itself, so a start in summer keeps its summer clock time
  // when read in winter.
  if (*since) s.since = local_time_text(**since, commands::usage::system_utc_offset(**since));
  s.has_data = *has;
  return s;
}

commands::usage::BuiltReport AppUsageCounter::build_report(const commands::usage::ReportRows& rows) {
  commands::usage::BuiltReport built;
  auto& r = built.report;
  r.supported = true;
  r.counting = rows.since.has_value();
  if (rows.since) r.since = local_time_text(*rows.since, rows.utc_offset);
  r.range = rows.range;
  const bool by_hour = rows.range == ur::UsageRange::Today || rows.range == ur::UsageRange::Yesterday;
  r.by = by_hour ? "hour" : "day";
  // No real offset reaches a whole day; for such a value the bars and the times worked out below
  // are given in UTC.
  const auto offset = std::abs(rows.utc_offset) >= 86400 ? 0 : rows.utc_offset;
  if (by_hour) {
    const auto midnight = local_midnight(rows.first_day, offset);
    std::optional<std::int64_t> first, last;
    for (int h = 0; h < 24; ++h) {
      const auto start = midnight + h * 3600;
      // Hours that have not begun get no bar: at 14:20 today there are 15, starting at 00:00 to
      // 14:00, while yesterday has all 24.
      if (start > rows.now) break;
      ur::UsageBar bar;
      bar.start = local_time_text(start, offset);
      // Rows are matched by the exact second an hour starts, so stored hours must lie on the same
      // hour grid as this midnight; an hour without a match keeps a bar with zero times.
      auto row =
          std::find_if(rows.hours.begin(), rows.hours.end(), [&](const auto& x) { return x.hour == start; });
      if (row != rows.hours.end()) {
        bar.times = split_of(*row);
        if (row->first_use) first = first ? std::min(*first, *row->first_use) : *row->first_use;
        if (row->last_use) last = last ? std::max(*last, *row->last_use) : *row->last_use;
      }
      // Time spent not running counts as well, so this tells an hour that was watched but unused
      // from one with no figures.
      bar.counted = any_time(bar.times);
      add_split(r.totals, bar.times);
      r.bars.push_back(std::move(bar));
    }
    if (first) r.first_use = local_time_text(*first, offset);
    if (last) r.last_use = local_time_text(*last, offset);
  } else {
    // The last day is included, and a day without a row still gets a bar, which keeps the bars
    // evenly spaced.
    for (auto day = std::chrono::sys_days(rows.first_day); day <= std::chrono::sys_days(rows.last_day);
         day += std::chrono::days(1)) {
      const std::chrono::year_month_day ymd(day);
      ur::UsageBar bar;
      bar.start = local_time_text(local_midnight(ymd, offset), offset);
      const auto text = db::usage::day_text(ymd);
      auto row =
          std::find_if(rows.days.begin(), rows.days.end(), [&](const auto& x) { return x.day == text; });
      if (row != rows.days.end()) bar.times = split_of(*row);
      bar.counted = any_time(bar.times);
      add_split(r.totals, bar.times);
      r.bars.push_back(std::move(bar));
    }
  }
  const auto own = own_folder_.string();
  for (const auto& [id, f] : rows.app_totals) {
    if (!any_figure(f)) continue;
    ur::UsageAppRow a;
    a.id = id;
    const auto stored = rows.apps.find(id);
    const auto* record = stored == rows.apps.end() ? nullptr : &stored->second;
    // A missing record or a blank stored name falls back to a label made from the id.
    a.name = record && !text::trim_ascii(record->name).empty() ? record->name : software::program_label(id);
    a.kind = record ? program_kind(record->kind) : kind_of_id(id);
    if (record) a.service = record->service;
    const std::optional<std::string> path = record ? record->path : std::nullopt;
    // A service counts as part of the system wherever its file lies; other kinds do so only by
    // their folder.
    a.windows_part =
        a.kind == ur::ProgramKind::Service || (path && optimizer::is_under_folder(*path, system_folder_));
    a.front_ms = f.front_ms;
    a.in_use_ms = f.in_use_ms;
    a.cpu_ms = f.cpu_ms;
    a.cpu_bg_ms = f.cpu_bg_ms;
    // Guards the division: without samples both memory figures keep their initial values.
    if (f.mem_samples > 0) {
      a.memory_avg = f.mem_sum / f.mem_samples;
      a.memory_peak = f.mem_peak;
    }
    a.read_bytes = f.read_bytes;
    a.written_bytes = f.written_bytes;
    a.net_down = f.net_down;
    a.net_up = f.net_up;
    a.has_folder = path.has_value();
    const bool own_files = path && optimizer::is_under_folder(*path, own);
    // For example, 300,000,000 bytes down and 250,000,000 up reach the limit together, though
    // neither does alone.
    const bool busy = f.cpu_bg_ms >= kToCheckCpuMs || f.net_down + f.net_up >= kToCheckNetBytes;
    if (a.kind == ur::ProgramKind::Program && !own_files) a.running = running_process(rows.running, id);
    if (a.kind == ur::ProgramKind::Program && !own_files && !a.windows_part && a.has_folder && busy) {
      const auto cut_off = rows.now - kNotOpenedFor;
      const bool seen_lately = record && record->last_front && *record->last_front >= cut_off;
      // Seen in front lately, it is in use. Else the system's own record of
      // program runs says when it was last started, when it knows; else the
      // counter's own figures, when they reach back far enough.
      if (const auto last_run = rows.last_runs.find(text::ascii_lower(*path)); seen_lately) {
        // In use: nothing to check.
      } else if (last_run != rows.last_runs.end()) {
        // A run recorded within the 30 days leaves the program unmarked, and the counter's own
        // figures are then not consulted.
        if (last_run->second.seconds < cut_off)
          a.to_check = ur::ToCheck{"windows", local_time_text(last_run->second.seconds, offset)};
      } else if (rows.since && *rows.since <= cut_off) {
        // Reached only when counting began at least 30 days ago, since ten days of counting cannot
        // show thirty days without use. No time is given, even if an older last_front is stored.
        a.to_check = ur::ToCheck{"counted", std::nullopt};
      }
    }
    // The row says only that there is a folder; the path itself travels beside the report, paired
    // with the program's id.
    if (path) built.folders.emplace_back(id, *path);
    r.apps.push_back(std::move(a));
  }
  std::sort(r.apps.begin(), r.apps.end(), [](const ur::UsageAppRow& x, const ur::UsageAppRow& y) {
    // The figures are negated to put the largest first while names still run upwards, so programs
    // with equal times are listed by name.
    return std::tuple(-x.in_use_ms, -x.front_ms, -x.cpu_ms, std::string_view(x.name)) <
           std::tuple(-y.in_use_ms, -y.front_ms, -y.cpu_ms, std::string_view(y.name));
  });
  r.internet_from = rows.first_network_day;
  return built;
}

app_lib::usage::BatteryAnswer AppUsageCounter::name_battery_apps(
    app_lib::usage::BatteryAnswer answer,
    const std::unordered_map<std::string, db::usage::UsageAppRecord>& apps) {
  // Each app text becomes the program it stands for, named as the usage
  // tables name it; entries of the same program and owner are merged.
  struct Named {
    // Kept because app.app is overwritten with a display name. Merging goes by id, so two programs
    // that share a name stay apart.
    std::string id;
    app_lib::usage::BatteryApp app;
  };
  std::vector<Named> named;
  for (auto& app : answer.apps) {
    // Must come before app.app is replaced below, as the id is worked out from the original text.
    const auto identity = usage_battery::battery_app_id(app.app);
    std::string name;
    if (auto stored = apps.find(identity.id); stored != apps.end() && !stored->second.name.empty()) {
      name = stored->second.name;
    } else if (identity.kind == ur::ProgramKind::Program && identity.path) {
      name = app_info(*identity.path, std::nullopt).name;
    } else {
      name = software::program_label(identity.id);
    }
    // The owner is compared too, so one program used by two owners keeps two entries. Entries that
    // match in both add up: shares of 12 and 5 become 17.
    auto same = std::find_if(named.begin(), named.end(),
                             [&](const Named& n) { return n.id == identity.id && n.app.whose == app.whose; });
    if (same != named.end()) {
      same->app.share += app.share;
      continue;
    }
    app.app = std::move(name);
    named.push_back({identity.id, std::move(app)});
  }
  // Sorting waits until all shares are merged, as a merge can move an entry up; equal shares are
  // ordered by name.
  std::sort(named.begin(), named.end(), [](const Named& x, const Named& y) {
    return x.app.share != y.app.share ? x.app.share > y.app.share : x.app.app < y.app.app;
  });
  // The old entries were moved from or merged, so they are dropped and the list is refilled; the
  // answer's other fields pass through unchanged.
  answer.apps.clear();
  for (auto& n : named) answer.apps.push_back(std::move(n.app));
  return answer;
}

}  // namespace app_lib::usage_counter
