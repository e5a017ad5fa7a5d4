#include "engine/usage/counter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "base/args.h"
#include "base/log.h"
#include "base/managed_state.h"
#include "base/shared.h"
#include "engine/optimizer/version_info.h"
#include "engine/usage/report_parts.h"
#include "engine/usage/usage_names.h"
#include "platform/desktop/usage_desk.h"

namespace app_lib::usage_counter {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kLongestTickGapMs = 30'000;
constexpr std::int64_t kSampleEveryMs = 60'000;
constexpr std::int64_t kNotRunningLookBack = 1'209'600;  // 14 days, in seconds

auto counter_log() {
  return log::logger("app_lib::usage_counter::counting");
}

std::int64_t& time_of(db::usage::UsageHourEntry& hour, MomentKind kind) {
  switch (kind) {
    case MomentKind::InUse:
      return hour.in_use_ms;
    case MomentKind::Idle:
      return hour.idle_ms;
    case MomentKind::ScreenOff:
      return hour.screen_off_ms;
    case MomentKind::Locked:
      return hour.locked_ms;
    case MomentKind::Away:
      return hour.away_ms;
    case MomentKind::Asleep:
      return hour.asleep_ms;
    case MomentKind::NotRunning:
      break;
  }
  return hour.not_running_ms;
}

std::int64_t saturated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::llround(value));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const auto q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Forgets what belongs to one run, keeping the names and what was written.
void end_run(CounterState& state) {
  state.last_tick.reset();
  state.last_sample.reset();
  state.baselines.clear();
  state.front_by_app.clear();
  state.front_cache.reset();
  state.run_active = false;
}

void take_generation(CounterState& state) {
  const auto now_generation = shared().data_generation.load();
  if (now_generation == state.generation) return;
  state.generation = now_generation;
  state.stored.clear();
  state.last_front.clear();
}

// The not-running span from the later of the first start and the last moment
// counted before this start (no further back than 14 days) to now.
void book_not_running(CounterState& state, db::Database& database, std::int64_t now,
                      std::int32_t utc_offset) {
  auto since = db::usage::usage_since(database);
  if (!since || !*since) return;
  auto from = **since;
  if (auto seen = db::usage::usage_last_seen(database); seen && *seen) from = std::max(from, **seen);
  from = std::max(from, now / 1000 - kNotRunningLookBack);
  if (now - from * 1000 > 10'000)
    book_span(state, from * 1000, now, MomentKind::NotRunning, nullptr, utc_offset);
}

// The program in front, named once per program and cached by process.
std::optional<std::string> front_program(CounterState& state, const DeskReading& desk) {
  if (!desk.front_pid || *desk.front_pid == 0 || !desk.front_path || desk.front_path->empty())
    return std::nullopt;
  if (state.front_cache && state.front_cache->pid == *desk.front_pid &&
      state.front_cache->started == desk.front_started)
    return state.front_cache->program;
  const auto id = software::program_id(*desk.front_path, desk.front_family);
  if (!state.names.contains(id)) state.names.emplace(id, app_info(*desk.front_path, desk.front_family));
  state.front_cache = CounterState::Front{*desk.front_pid, desk.front_started, id};
  return id;
}

}  // namespace

namespace {

// The naming row of a process's program, as it is first seen.
db::usage::UsageAppRecord process_app_info(const std::string& id, software::ProgramKind kind,
                                           const ProcessFigures& p) {
  if (kind == software::ProgramKind::Service) {
    db::usage::UsageAppRecord info;
    info.kind = db::usage::UsageAppKind::Service;
    // The services' names stand for their display names here.
    info.name = software::services_label(p.services);
    auto sorted = p.services;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string joined;
    for (const auto& name : sorted) joined += (joined.empty() ? "" : ", ") + name;
    info.service = std::move(joined);
    info.path = p.path;
    return info;
  }
  if (kind == software::ProgramKind::Windows || !p.path) {
    db::usage::UsageAppRecord info;
    info.kind = db::usage::UsageAppKind::Windows;
    info.name = software::program_label(id);
    return info;
  }
  return app_info(*p.path, p.family);
}

}  // namespace

// Never destroyed: the counting threads may still use it while the process
// ends.
Shared& shared() {
  static auto* one = new Shared;
  return *one;
}

namespace {
struct PlanSlot {
  std::mutex mutex;
  std::optional<engine::usage::UsagePlan> plan;
};
PlanSlot& plan_slot() {
  static auto* one = new PlanSlot;
  return *one;
}
}  // namespace

void set_current_plan(std::optional<engine::usage::UsagePlan> plan) {
  std::lock_guard lock(plan_slot().mutex);
  plan_slot().plan = std::move(plan);
}

bool in_working_hours(std::int64_t hour, std::int32_t utc_offset) {
  std::lock_guard lock(plan_slot().mutex);
  return plan_slot().plan && plan_slot().plan->covers(hour, utc_offset);
}

std::int64_t hour_start(std::int64_t t, std::int32_t utc_offset) {
  return floor_div(t + utc_offset, 3600) * 3600 - utc_offset;
}

MomentKind moment_kind(const DeskReading& desk) {
  if (desk.locked) return MomentKind::Locked;
  if (desk.away) return MomentKind::Away;
  if (desk.recent_input) return MomentKind::InUse;
  if (desk.screen_off) return MomentKind::ScreenOff;
  if (desk.display_held) return MomentKind::InUse;
  return MomentKind::Idle;
}

db::usage::UsageAppRecord app_info(const std::string& path, const std::optional<std::string>& family) {
  db::usage::UsageAppRecord info;
  std::optional<std::string> name = optimizer::program_description(std::filesystem::path(path));
  if (!name) name = usage_names::entry_name(path, family);
  if (!name && family && !family->empty()) name = software::package_label(*family);
  info.name = name ? std::move(*name) : software::path_label(path);
  if (family && !family->empty()) {
    info.kind = db::usage::UsageAppKind::StoreApp;
  } else {
    info.kind = db::usage::UsageAppKind::Program;
    info.path = path;
  }
  return info;
}

std::pair<std::string, software::ProgramKind> process_program_id(const std::optional<std::string>& path,
                                                                 std::string_view name,
                                                                 const std::vector<std::string>& services,
                                                                 const std::optional<std::string>& family) {
  if (!services.empty()) return {software::service_group_id(services), software::ProgramKind::Service};
  if (path && !path->empty()) {
    const bool packaged = family && !family->empty();
    return {software::program_id(*path, family),
            packaged ? software::ProgramKind::StoreApp : software::ProgramKind::Program};
  }
  auto lower = text::lower_case(name);
  while (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  if (text::trim_ascii(lower).empty()) return {"win:none", software::ProgramKind::Windows};
  return {"win:" + lower, software::ProgramKind::Windows};
}

void book_span(CounterState& state, std::int64_t from, std::int64_t to, MomentKind kind,
               const std::string* app, std::int32_t utc_offset) {
  while (from < to) {
    const auto hour = hour_start(floor_div(from, 1000), utc_offset);
    const auto piece_end = std::min(to, (hour + 3600) * 1000);
    const auto piece = piece_end - from;
    auto& figures = state.hours[hour];
    time_of(figures, kind) += piece;
    if ((kind == MomentKind::InUse || kind == MomentKind::Idle) && app) {
      auto& a = figures.apps[*app];
      a.front_ms += piece;
      state.front_by_app[*app] += piece;
      if (kind == MomentKind::InUse) a.in_use_ms += piece;
    }
    if (kind == MomentKind::InUse) {
      const auto first = floor_div(from, 1000);
      const auto last = floor_div(piece_end, 1000);
      figures.first_use = figures.first_use ? std::min(*figures.first_use, first) : first;
      figures.last_use = figures.last_use ? std::max(*figures.last_use, last) : last;
    }
    from = piece_end;
  }
}

void book_since_last(CounterState& state, std::int64_t now, MomentKind kind, const std::string* app,
                     std::int32_t utc_offset) {
  if (!state.last_tick) {
    state.last_tick = now;
    return;
  }
  const auto gap = now - *state.last_tick;
  if (gap > kLongestTickGapMs)
    book_span(state, *state.last_tick, now, MomentKind::Asleep, nullptr, utc_offset);
  else if (gap > 0)
    book_span(state, *state.last_tick, now, kind, app, utc_offset);
  if (now > *state.last_tick) state.last_tick = now;
}

void add_program_sample(CounterState& state, std::int64_t now, std::int64_t elapsed,
                        const std::string& program, const ProgramSample& sample, std::int32_t utc_offset) {
  std::int64_t front = 0;
  if (auto it = state.front_by_app.find(program); it != state.front_by_app.end())
    front = std::clamp<std::int64_t>(it->second, 0, std::max<std::int64_t>(elapsed, 0));
  auto& a = state.hours[hour_start(floor_div(now, 1000), utc_offset)].apps[program];
  a.cpu_ms += sample.cpu_ms;
  const double share =
      elapsed <= 0 ? 1.0 : static_cast<double>(elapsed - front) / static_cast<double>(elapsed);
  a.cpu_bg_ms = saturated(static_cast<double>(a.cpu_bg_ms) + static_cast<double>(sample.cpu_ms) * share);
  if (sample.memory > 0) {
    a.mem_sum += sample.memory;
    a.mem_samples += 1;
    a.mem_peak = std::max(a.mem_peak, sample.memory);
  }
  a.read_bytes += sample.read_bytes;
  a.written_bytes += sample.written_bytes;
}

void take_process_sample(CounterState& state, std::int64_t now, const std::vector<ProcessFigures>& processes,
                         std::int32_t utc_offset) {
  std::map<std::string, ProgramSample> by_program;
  decltype(state.baselines) seen;
  for (const auto& p : processes) {
    if (p.pid == 0) continue;
    const auto key = std::pair(p.pid, p.started);
    ProcessBaseline base;
    std::int64_t cpu = 0, read = 0, written = 0;
    if (auto it = state.baselines.find(key); it != state.baselines.end()) {
      base = it->second;
      cpu = std::max<std::int64_t>(0, p.cpu_ms - base.cpu_ms);
      read = std::max<std::int64_t>(0, p.read_bytes - base.read_bytes);
      written = std::max<std::int64_t>(0, p.written_bytes - base.written_bytes);
    } else {
      if (p.session && *p.session != 0 && (!state.own_session || *p.session != *state.own_session)) continue;
      const auto [id, kind] = process_program_id(p.path, p.name, p.services, p.family);
      if (!state.names.contains(id)) state.names.emplace(id, process_app_info(id, kind, p));
      base.program = id;
      if (state.last_sample && p.started * 1000 >= *state.last_sample) {
        cpu = p.cpu_ms;
        read = p.read_bytes;
        written = p.written_bytes;
      }
    }
    base.cpu_ms = p.cpu_ms;
    base.read_bytes = p.read_bytes;
    base.written_bytes = p.written_bytes;
    auto& sample = by_program[base.program];
    sample.cpu_ms += cpu;
    sample.read_bytes += read;
    sample.written_bytes += written;
    sample.memory = sample.memory > std::numeric_limits<std::int64_t>::max() - p.memory
                        ? std::numeric_limits<std::int64_t>::max()
                        : sample.memory + p.memory;
    seen.insert_or_assign(key, std::move(base));
  }
  state.baselines = std::move(seen);
  if (state.last_sample) {
    const auto elapsed = now - *state.last_sample;
    for (const auto& [program, sample] : by_program)
      add_program_sample(state, now, elapsed, program, sample, utc_offset);
  }
  state.front_by_app.clear();
  state.last_sample = now;
}

void write_counted(CounterState& state, db::Database& database, std::int64_t now, std::int32_t utc_offset,
                   const db::usage::WorkHourTest& in_working_hours) {
  std::lock_guard lock(shared().write_lock);
  auto hours = std::exchange(state.hours, {});
  state.front_by_app.clear();
  if (shared().data_generation.load() != state.generation) {
    take_generation(state);
    return;
  }
  if (hours.empty() && state.last_front.empty()) return;
  std::vector<db::usage::UsageSeenApp> rows;
  std::set<std::string> listed;
  auto add_row = [&](const std::string& id) {
    auto named = state.names.find(id);
    if (named == state.names.end() || !listed.insert(id).second) return;
    auto record = named->second;
    if (auto front = state.last_front.find(id); front != state.last_front.end())
      record.last_front = front->second;
    rows.push_back({id, std::move(record)});
  };
  for (const auto& [hour, figures] : hours) {
    for (const auto& [id, app] : figures.apps) {
      if (!state.stored.contains(id)) add_row(id);
    }
  }
  for (const auto& [id, at] : state.last_front) {
    if (state.stored.contains(id)) add_row(id);
  }
  const auto last_seen = state.last_tick.value_or(now) / 1000;
  auto written = db::usage::record(database, hours, utc_offset, rows, last_seen, in_working_hours);
  if (!written) {
    counter_log()->warn("Usage: could not write what was counted: {}", error_text(written.error()));
    return;
  }
  for (const auto& row : rows) state.stored.insert(row.app);
  state.last_front.clear();
}

void tick(CounterState& state, db::Database& database, const DeskSources& sources, std::int64_t started_ms) {
  const auto now = sources.now_ms();
  const auto offset = sources.utc_offset(now / 1000);
  const auto in_hours = [&](std::int64_t hour) { return sources.in_working_hours(hour, offset); };
  const bool counts = shared().counting_on.load() || in_hours(hour_start(now / 1000, offset));
  if (!counts) {
    if (state.run_active) write_counted(state, database, now, offset, in_hours);
    end_run(state);
    return;
  }
  if (!state.run_active) {
    state.run_active = true;
    take_generation(state);
    if (!state.not_running_booked) {
      state.not_running_booked = true;
      if (now - started_ms < 120'000) book_not_running(state, database, now, offset);
    }
  }
  const auto desk = sources.desk();
  const auto app = front_program(state, desk);
  const auto kind = moment_kind(desk);
  book_since_last(state, now, kind, app ? &*app : nullptr, offset);
  if (app && (kind == MomentKind::InUse || kind == MomentKind::Idle)) state.last_front[*app] = now / 1000;
  if (!state.last_sample || now - *state.last_sample >= kSampleEveryMs) {
    take_process_sample(state, now, sources.processes(), offset);
    write_counted(state, database, now, offset, in_hours);
  }
  if (!state.last_retention || now - *state.last_retention >= kHourMs) {
    state.last_retention = now;
    if (auto pruned = db::usage::prune(database, now / 1000, commands::usage::local_date(now / 1000, offset));
        !pruned)
      counter_log()->warn("Usage: could not remove old rows: {}", error_text(pruned.error()));
  }
}

DeskSources system_sources() {
  DeskSources s;
  s.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  s.utc_offset = commands::usage::system_utc_offset;
  s.desk = [] {
    const auto read = platform::usage_desk::read_desk();
    DeskReading d;
    d.front_pid = read.front_pid;
    if (read.front_pid) {
      d.front_path = read.front_path;
      d.front_family = read.front_family;
      d.front_name = read.front_name;
      d.front_started = read.front_started;
    }
    d.locked = read.locked;
    d.away = read.away;
    d.recent_input = !read.idle_ms || *read.idle_ms < 300'000;
    d.screen_off = read.screen_off;
    d.display_held = read.display_held;
    return d;
  };
  s.processes = [] {
    std::vector<ProcessFigures> out;
    for (const auto& p : platform::usage_desk::process_figures()) {
      out.push_back({p.pid, p.started, p.cpu_ms, p.memory, p.read_bytes, p.written_bytes, p.path, p.name,
                     p.session, p.services, p.family});
    }
    return out;
  };
  s.in_working_hours = in_working_hours;
  return s;
}

void counting(std::weak_ptr<ManagedState> app) {
  // The app's database, looked for each time: none once the app has ended.
  const auto database_of = [&app]() -> std::optional<std::shared_ptr<db::Database>> {
    auto held = app.lock();
    if (!held) return std::nullopt;
    return held->state<db::Database>();
  };
  std::optional<std::shared_ptr<db::Database>> database;
  while ((database = database_of()) && !*database) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!database) return;
  auto since = db::usage::usage_since(**database);
  shared().counting_on.store(since && *since);
  database->reset();
  const auto sources = system_sources();
  const auto started = sources.now_ms();
  CounterState state;
  state.own_session = platform::usage_desk::own_session();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    database = database_of();
    if (!database) return;
    if (*database) tick(state, **database, sources, started);
  }
}

}  // namespace app_lib::usage_counter
