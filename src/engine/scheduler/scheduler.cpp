/*
 * Decides when the stored scan schedule owes a run and carries that run out on a background
 * thread. Two settings rows hold the lasting state, the schedule's text and the instant of the
 * last run; a run is owed when the latest due moment is later than that instant. Due moments come
 * from joining local dates with the schedule's hour and minute and turning each into a UTC
 * instant, so comparisons are made between instants and not wall-clock times. The thread loop
 * sleeps, asks for an owed schedule, starts the scan on its own thread and only then records the
 * run, which leaves a refused scan owed for a later turn.
 */
#include "engine/scheduler/scheduler.h"

#include <exception>
#include <thread>

#include <date/tz.h>
#include <fmt/format.h>

#include "base/args.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/managed_state.h"
#include "base/records/datetime.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/scanner/scan_thread.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "net/api/client.h"
#include "net/pipe/protection_link.h"
#include "platform/process/thread.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::engine::scheduler {

namespace {

using HourMinute = std::pair<std::uint32_t, std::uint32_t>;

// Looked up on each call, so no logger is kept in a static of this unit.
auto log() {
  return log::logger("app_lib::engine::scheduler");
}

// ---- reading the time of day ----------------------------------------------

// Unicode white space (the White_Space property).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point encoded in UTF-8 at the start of `s` and its length in bytes;
// length 0 when the bytes there are no well-formed sequence.
std::pair<char32_t, std::size_t> decode_front(std::string_view s) {
  if (s.empty()) return {0, 0};
  // Read as unsigned, because a plain char may be negative for bytes from 0x80 up and the range
  // tests below would then go wrong.
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) return {lead, 1};
  // The lead byte's high bits give the length and its low bits start the value. For the no-break
  // space, bytes C2 A0: C2 gives length 2 and value 2, then A0 adds its low six bits, (2 << 6) |
  // 0x20 = 0xA0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text counts as malformed, which also keeps the loop below
  // inside the view.
  if (s.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

// Strips white space from both ends by narrowing the view; the result points into the caller's
// text and lives no longer than it. Malformed bytes at either end stop the trimming there and stay
// in the result, where the number reader refuses them.
std::string_view trim_white_space(std::string_view s) {
  for (;;) {
    const auto [c, length] = decode_front(s);
    if (length == 0 || !is_white_space(c)) break;
    s.remove_prefix(length);
  }
  for (;;) {
    bool trimmed = false;
    // UTF-8 can't be decoded backwards, so this steps back over continuation bytes to the last
    // lead byte, at most four bytes. For the ideographic space E3 80 80, lengths 1 and 2 begin
    // with 80 and are passed over; length 3 begins with E3 and decodes whole.
    for (std::size_t length = 1; length <= 4 && length <= s.size(); ++length) {
      const auto tail = s.substr(s.size() - length);
      if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;  // inside a sequence
      const auto [c, read] = decode_front(tail);
      // The decoded length must reach exactly to the end; otherwise stray bytes follow the
      // character and it is not the last one.
      if (read == length && is_white_space(c)) {
        s.remove_suffix(length);
        trimmed = true;
      }
      // The last lead byte has been judged, so longer tails are not tried; the outer loop goes
      // round again only if something was removed.
      break;
    }
    if (!trimmed) break;
  }
  return s;
}

// One optional "+", then at least one digit and nothing else, within 32 bits.
std::optional<std::uint32_t> unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Tested after the sign is removed, so that a lone "+" is refused like empty text.
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, which keeps the 64-bit sum far from overflow however long the text
    // is: 4294967295 passes, 4294967296 is refused at its last digit. Leading zeros do no harm.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// ---- candidates ------------------------------------------------------------

date::local_days local_day(Instant at, const date::time_zone* zone) {
  // Rounds down, not toward zero, so that instants before 1970 also fall on the right second and
  // day.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  if (zone == nullptr) return date::local_days{date::floor<date::days>(seconds).time_since_epoch()};
  // The shift to local time comes before the cut to a day: 23:30 UTC on 10 March is already 11
  // March in a zone two hours ahead.
  return date::floor<date::days>(zone->to_local(seconds));
}

// The instant of the wall-clock time `at` on `day`: none when the clock jumps
// over it, the earlier one when it occurs twice.
std::optional<Instant> candidate(date::local_days day, HourMinute at, const date::time_zone* zone) {
  const date::local_seconds wall = day + std::chrono::hours(at.first) + std::chrono::minutes(at.second);
  if (zone == nullptr) return Instant{wall.time_since_epoch()};
  try {
    // Example for a time that occurs twice: when the offset falls from +2 h to +1 h at 03:00,
    // 02:30 comes twice; the first offset gives 00:30 UTC, the second would give 01:30 UTC.
    const date::local_info info = zone->get_info(wall);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // For a time that occurs twice, `first` is the period before the change,
    // whose offset gives the earlier instant.
    return Instant{wall.time_since_epoch() - info.first.offset};
  } catch (const std::exception&) {
    // A failed zone lookup is treated like a day without a run, so callers need to handle only one
    // kind of absence.
    return std::nullopt;
  }
}

// The weekday a weekly schedule runs on, 0 Sunday to 6 Saturday.
unsigned target_weekday(const ScheduleConfig& config) {
  // The remainder folds 7 onto 0, so both mean Sunday. A schedule without a day runs on Monday.
  return config.day_of_week ? *config.day_of_week % 7u : 1u;
}

bool is_weekday(date::local_days day, unsigned weekday) {
  // The C encoding counts from 0 for Sunday, the same numbering target_weekday answers in.
  return date::weekday{day}.c_encoding() == weekday;
}

date::local_days first_of(date::year_month month) {
  return date::local_days{month / 1};
}

date::year_month month_of(date::local_days day) {
  const date::year_month_day ymd{day};
  return ymd.year() / ymd.month();
}

// Drops the reader's error, for callers that need only a usable schedule; view_config_of keeps the
// error text for display.
std::optional<ScheduleConfig> config_from_text(std::string_view text) {
  auto read = codec::from_text<ScheduleConfig>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The schedule to show for the stored text (none: no row).
std::expected<ScheduleConfig, std::string> view_config_of(const std::optional<std::string>& stored) {
  if (!stored) return default_config();
  auto read = codec::from_text<ScheduleConfig>(*stored);
  if (!read) return std::unexpected(read.error().display());
  return std::move(*read);
}

Instant instant_of(const DateTime& t) {
  // Both parts are added as durations, so the fraction of a second survives and comparison with
  // the recorded run stays exact.
  return Instant{std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanos)};
}

}  // namespace

Instant now() {
  // The system clock's tick differs between platforms; the cast brings it to the nanosecond type
  // the rest of the scheduler compares in.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const date::time_zone* local_zone() {
  // Asked each time, so that a change of the computer's zone counts from the
  // next check on.
  try {
    return date::current_zone();
  } catch (const std::exception& e) {
    // Shared by all calls, and set by an atomic exchange so that one caller alone logs. Without it
    // the scheduler thread would repeat the warning each turn.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      log()->warn("The computer's time zone is unknown ({}); scheduled times are read as UTC", e.what());
    }
    return nullptr;
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = unsigned_decimal(trim_white_space(text.substr(0, colon)));
  const auto minute = unsigned_decimal(trim_white_space(text.substr(colon + 1)));
  // The upper bounds are enough, as the numbers are unsigned. "12:00:00" has already failed here,
  // since its minute part "00:00" holds a colon.
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return std::pair{*hour, *minute};
}

ScheduleConfig default_config() {
  return default_schedule();
}

std::optional<ScheduleConfig> read_config(db::Database& database) {
  auto stored = db::sqlite::get_setting(database, kScheduleKey);
  // Two layers: the outer one is empty when the read failed, the inner one when no row exists.
  // Both mean no schedule here, while read_view_config keeps them apart.
  if (!stored || !*stored) return std::nullopt;
  return config_from_text(**stored);
}

std::expected<ScheduleConfig, std::string> read_view_config(db::Database& database) {
  auto stored = db::sqlite::get_setting(database, kScheduleKey);
  if (!stored) return std::unexpected(error_text(stored.error()));
  return view_config_of(*stored);
}

bool current_config(db::Database& database) {
  return read_config(database).has_value();
}

std::expected<void, std::string> set_schedule(db::Database& database, const ScheduleConfig& config,
                                              Instant now) {
  // The order matters: a schedule that breaks a rule is not written, and a failed write leaves the
  // last run as it was.
  if (auto valid = schedule_validate(config); !valid) return std::unexpected(valid.error());
  if (auto written = db::sqlite::set_setting(database, kScheduleKey, codec::to_text(config)); !written) {
    return std::unexpected(error_text(written.error()));
  }
  // Saving a daily 14:00 schedule at 15:00 would otherwise make today's 14:00 owed at once; with
  // 15:00 as the last run, the next due moment is tomorrow's.
  mark_ran(database, now);
  return {};
}

std::expected<ScheduleView, std::string> schedule_view(db::Database& database, Instant now,
                                                       const date::time_zone* zone) {
  auto stored = db::sqlite::get_setting(database, kScheduleKey);
  if (!stored) return std::unexpected(error_text(stored.error()));
  // Noted before the default takes the place of a missing row, so that the view can tell a stored
  // schedule from the default.
  const bool saved = stored->has_value();
  auto config = view_config_of(*stored);
  if (!config) return std::unexpected(config.error());
  if (!config->enabled) return ScheduleView::of(*config, saved, std::nullopt, false);
  // An owed run is reported by the flag and without a next time, because it is to start at a
  // coming check and not at a later due moment.
  if (last_due_passed(*config, last_run(database), now, zone)) {
    return ScheduleView::of(*config, saved, std::nullopt, true);
  }
  std::optional<std::string> next_text;
  if (auto next = next_run(*config, now, zone)) next_text = local_text(*next, zone);
  return ScheduleView::of(*config, saved, std::move(next_text), false);
}

std::optional<Instant> last_run(db::Database& database) {
  auto stored = db::sqlite::get_setting(database, kLastRunKey);
  if (!stored || !*stored) return std::nullopt;
  auto parsed = DateTime::parse_rfc3339(**stored);
  // Unreadable text counts as no recorded run, so due_schedule writes a fresh instant over it at
  // its next check that gets that far.
  if (!parsed) return std::nullopt;
  return instant_of(*parsed);
}

void mark_ran(db::Database& database, Instant now) {
  if (auto written = db::sqlite::set_setting(database, kLastRunKey, last_run_text(now)); !written) {
    log()->warn("Could not record the scheduled run: {}", error_text(written.error()));
  }
}

std::optional<Instant> most_recent_due(const ScheduleConfig& config, Instant now,
                                       const date::time_zone* zone) {
  const auto at = parse_time(config.time);
  if (!at) return std::nullopt;
  const date::local_days today = local_day(now, zone);
  // Includes `now` itself, where next_run asks for strictly later, so a due moment belongs to
  // exactly one of the two.
  auto passed = [&](date::local_days day) -> std::optional<Instant> {
    auto when = candidate(day, *at, zone);
    if (when && *when <= now) return when;
    return std::nullopt;
  };
  if (config.frequency == "daily") {
    // Daily at 12:00, asked at 09:00: today's candidate has not passed, so yesterday's 12:00 is
    // the answer.
    for (int back = 0; back <= 1; ++back) {
      if (auto when = passed(today - date::days(back))) return when;
    }
  } else if (config.frequency == "weekly") {
    const unsigned weekday = target_weekday(config);
    // Eight days, so that today's weekday comes up twice. On a Monday at 09:00 with a run at
    // 12:00, step 0 has not passed yet and step 7 finds last Monday.
    for (int back = 0; back <= 7; ++back) {
      const auto day = today - date::days(back);
      if (!is_weekday(day, weekday)) continue;
      if (auto when = passed(day)) return when;
    }
  } else if (config.frequency == "monthly") {
    const auto month = month_of(today);
    if (auto when = passed(first_of(month))) return when;
    // Needs no comparison with `now`, since the first of the previous month has long passed.
    return candidate(first_of(month - date::months(1)), *at, zone);
  }
  return std::nullopt;
}

std::optional<Instant> next_run(const ScheduleConfig& config, Instant now, const date::time_zone* zone) {
  const auto at = parse_time(config.time);
  if (!at) return std::nullopt;
  const date::local_days today = local_day(now, zone);
  auto after = [&](date::local_days day) -> std::optional<Instant> {
    auto when = candidate(day, *at, zone);
    if (when && *when > now) return when;
    return std::nullopt;
  };
  if (config.frequency == "daily") {
    // Two days ahead are needed when today's time has passed and the clock jumps over tomorrow's.
    for (int ahead = 0; ahead <= 2; ++ahead) {
      if (auto when = after(today + date::days(ahead))) return when;
    }
  } else if (config.frequency == "weekly") {
    const unsigned weekday = target_weekday(config);
    // Reaches the wanted weekday a further time, for the case that today's has passed and next
    // week's does not exist.
    for (int ahead = 0; ahead <= 14; ++ahead) {
      const auto day = today + date::days(ahead);
      if (!is_weekday(day, weekday)) continue;
      if (auto when = after(day)) return when;
    }
  } else if (config.frequency == "monthly") {
    const auto month = month_of(today);
    for (int ahead = 0; ahead <= 2; ++ahead) {
      // Month arithmetic carries into the next year, so December plus one month is January.
      if (auto when = after(first_of(month + date::months(ahead)))) return when;
    }
  }
  return std::nullopt;
}

bool last_due_passed(const ScheduleConfig& config, std::optional<Instant> last_run, Instant now,
                     const date::time_zone* zone) {
  if (!last_run) return false;
  const auto due = most_recent_due(config, now, zone);
  // A run recorded exactly at the due moment settles it. With a last run on Monday 12:01 and a due
  // moment of Monday 12:00 nothing is owed until the following Monday at 12:00.
  return due && *last_run < *due;
}

std::optional<ScheduleConfig> due_schedule(db::Database& database, const state::AppState& app_state,
                                           Instant now, const date::time_zone* zone) {
  const ScheduleConfig config = read_config(database).value_or(default_config());
  if (!config.enabled) return std::nullopt;
  // Asked before the last run is read or written, so gaming mode only puts an owed run off: it
  // stays owed and starts at a check after the mode ends. A missing flag counts as off.
  if (app_state.gaming_mode && app_state.gaming_mode->load()) return std::nullopt;
  const auto last = last_run(database);
  if (!last) {
    // Gives last_due_passed a starting point; without a recorded run it would answer false for
    // good.
    mark_ran(database, now);
    return std::nullopt;
  }
  if (last_due_passed(config, last, now, zone)) return config;
  return std::nullopt;
}

std::string last_run_text(Instant at) {
  std::string text = DateTime::from_sys(at).to_rfc3339();
  // The "Z" form with the same fraction rule; the stored form spells the offset.
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + "+00:00";
}

std::string local_text(Instant at, const date::time_zone* zone) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  std::chrono::seconds offset{0};
  if (zone != nullptr) {
    try {
      offset = zone->get_info(seconds).offset;
    } catch (const std::exception&) {
      offset = std::chrono::seconds{0};
    }
  }
  const auto local = seconds + offset;
  // Rounding down keeps the remaining time of day between 00:00:00 and 23:59:59, also for dates
  // before 1970.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  const auto offset_minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  // The sign is printed apart, so the division works on the magnitude: -210 minutes gives
  // "-03:30", where dividing the signed value would put a minus on both parts.
  const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

void run(const SchedulerInputs& inputs, SchedulerHooks hooks) {
  if (!inputs.running || !inputs.app_state || !inputs.app_state->scan || !inputs.tools.database) {
    log()->error("Scan scheduler cannot start: its state or database is missing");
    // Clears the flag that start_scheduler set, so that a later start is not taken for a second
    // one.
    if (inputs.running) inputs.running->store(false);
    return;
  }
  auto& running = *inputs.running;
  auto& database = *inputs.tools.database;
  const auto& app_state = inputs.app_state;
  if (!hooks.sleep) hooks.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  if (!hooks.clock) hooks.clock = [] { return now(); };
  if (!hooks.zone) hooks.zone = [] { return local_zone(); };

  log()->info("Scan scheduler started");
  while (running.load()) {
    // Sleeping at the head of the loop means each `continue` below still waits a full turn, and
    // the first check comes one turn after the start.
    hooks.sleep(kTurn);
    // The flag may have been cleared during the sleep; without this second look one more scan
    // could start after a stop.
    if (!running.load()) break;
    if (inputs.link && inputs.link->is_up()) continue;  // the service decides on its side
    const auto due = due_schedule(database, *app_state, hooks.clock(), hooks.zone());
    if (!due) continue;
    log()->info("Scheduled scan triggered: {} ({})", due->scan_type, due->frequency);
    std::uint64_t last_duration = 0;
    {
      // Held only for this block. It has to be given back before the scan starts, because the
      // starter below takes the same lock again.
      auto scan = app_state->scan->lock();
      if (!scan) {
        log()->error("Scan scheduler ends: {}", scan.error());
        running.store(false);
        break;
      }
      const auto& s = **scan;
      if (s.status == scanner::ScanStatus::Scanning || s.status == scanner::ScanStatus::Paused) {
        log()->info("Skipping scheduled scan \u2014 a scan is already in progress");
        // Leaves before mark_ran, so the run stays owed and is tried again next turn.
        continue;
      }
      last_duration = s.duration;
    }
    // The scan starts as any scan does, so that it is refused while another
    // one's thread is still winding down after a cancel, counts as running
    // until it has ended, and leaves a cancelled state behind if it fails.
    // Its "thread" is this one: the body runs at once, and the start returns
    // when the scan has completed or was cancelled.
    const std::string scan_type = due->scan_type;
    // Captures by reference, which holds because the starter is called on this thread before
    // begin_scan_with returns.
    const scanner::ThreadStarter here = [&](std::string,
                                            std::function<void()> body) -> std::expected<void, IoError> {
      // The scheduler's own words, and the last scan's duration left for the
      // driver to set when this one completes.
      (void)app_state->scan->with([&](scanner::ScanState& s) {
        s.current_file = "Scheduled scan starting...";
        s.duration = last_duration;
      });
      if (hooks.scan) {
        hooks.scan(scan_type);
      } else {
        body();
      }
      return {};
    };
    auto ran = scanner::begin_scan_with(here, scan_type, std::nullopt, *app_state, inputs.tools);
    if (!ran) {
      // Only a poisoned lock ends the scheduler; other refusals are taken as temporary.
      if (ran.error() == kPoisonedLock) {
        log()->error("Scan scheduler ends: {}", ran.error());
        running.store(false);
        break;
      }
      // Another scan came first; the scheduled one stays owed.
      log()->info("Skipping scheduled scan \u2014 a scan is already in progress");
      continue;
    }
    // Reads the clock afresh, so a due moment that passed during the scan is settled too: a scan
    // from 11:50 to 12:10 also covers a daily 12:00 run.
    mark_ran(database, hooks.clock());
    log()->info("Scheduled scan completed");
  }
  log()->info("Scan scheduler stopped");
}

std::expected<bool, std::string> start_scheduler(SchedulerInputs inputs, SchedulerHooks hooks) {
  if (!inputs.running) return std::unexpected(std::string("The scan scheduler has no running flag."));
  bool was_running = false;
  // Test and set are one atomic step, so of two simultaneous starts only one goes on to create a
  // thread. The flag must be set before the thread exists, since the loop in `run` ends when it
  // finds it cleared.
  if (!inputs.running->compare_exchange_strong(was_running, true)) return false;
  // Keeps a share of the flag, as `inputs` is moved into the thread's function and can't be used
  // for the failure path.
  auto running = inputs.running;
  auto started = platform::thread::spawn_detached(
      "scan-scheduler",
      [inputs = std::move(inputs), hooks = std::move(hooks)]() mutable { run(inputs, std::move(hooks)); });
  if (!started) {
    running->store(false);
    return std::unexpected(
        fmt::format("The scan scheduler could not be started: {}", started.error().display()));
  }
  return true;
}

std::expected<bool, std::string> start_desktop_scheduler(ManagedState& app, SchedulerHooks hooks) {
  SchedulerInputs inputs;
  // The shared pointers taken here travel with the inputs into the thread, which keeps these
  // objects alive while it runs.
  inputs.app_state = app.state<state::AppState>();
  inputs.tools.database = app.state<db::Database>();
  if (!inputs.app_state || !inputs.tools.database) {
    return std::unexpected(std::string("The scan scheduler needs the database and the app state."));
  }
  // A second start finds the running flag of the first.
  inputs.running =
      app.state_or_manage<SchedulerRunning>([] { return std::make_shared<SchedulerRunning>(); })->flag;
  inputs.link = app.state<commands::settings::ProtectionLink>();
  inputs.tools.vault = app.state<vault::Vault>();
  inputs.tools.cache = app.state<cache::FileHashCache>();
  inputs.tools.rules = app.state<yara::YaraEngine>();
  inputs.tools.model = app.state<ai::AiEngine>();
  inputs.tools.api = app.state<api::ApiClient>();
  return start_scheduler(std::move(inputs), std::move(hooks));
}

}  // namespace app_lib::engine::scheduler
