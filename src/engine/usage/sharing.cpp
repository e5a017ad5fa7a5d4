#include "engine/usage/sharing.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "engine/fleet/enrollment.h"
#include "engine/hasher.h"
#include "engine/usage/battery.h"
#include "engine/usage/counter.h"
#include "engine/usage/report_parts.h"
#include "platform/process/thread.h"
#include "store/db/settings.h"
#include "store/db/usage.h"

namespace app_lib::usage_company {

namespace company = engine::usage::company;

namespace sharing_detail {

// The stored text of a key; an absent key, a read error and the empty text
// are all none.
std::optional<std::string> stored_text(db::Database& database, std::string_view key) {
  auto got = db::sqlite::get_setting(database, key);
  if (!got || !*got || (*got)->empty()) return std::nullopt;
  return std::move(**got);
}

// Writes the value; a failure is left for the next occasion.
bool write_text(db::Database& database, std::string_view key, std::string_view value) {
  return db::sqlite::set_setting(database, key, value).has_value();
}

// Writes the empty text unless the key already holds none.
void clear_key(db::Database& database, std::string_view key) {
  if (stored_text(database, key)) (void)write_text(database, key, "");
}

std::vector<std::string> string_list(db::Database& database, std::string_view key) {
  auto text = stored_text(database, key);
  if (!text) return {};
  return db::sqlite::parse_string_list(*text, key).value_or(std::vector<std::string>{});
}

bool contains(const std::vector<std::string>& list, const std::string& who) {
  return std::find(list.begin(), list.end(), who) != list.end();
}

bool is_joiner(db::Database& database, const std::string& who) {
  return fleet::joined_by_contains(database, who);
}

std::optional<UsagePlan> stored_plan(db::Database& database) {
  auto text = stored_text(database, kPlanKey);
  if (!text) return std::nullopt;
  auto plan = codec::from_text<UsagePlan>(*text);
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

// The kept hand-over: whose it is and the usage; none unless it reads whole.
std::optional<std::pair<std::string, UsageSend>> kept_usage(db::Database& database) {
  auto text = stored_text(database, kUsageKey);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_array() || value->size() != 2 || !(*value)[0].is_string()) return std::nullopt;
  auto usage = codec::from_value<UsageSend>((*value)[1]);
  if (!usage) return std::nullopt;
  return std::pair{(*value)[0].get<std::string>(), std::move(*usage)};
}

std::map<std::string, std::string> sent_marks(db::Database& database) {
  std::map<std::string, std::string> marks;
  auto text = stored_text(database, kSentKey);
  if (!text) return marks;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return marks;
  for (const auto& [key, mark] : value->items()) {
    if (mark.is_string()) marks[key] = mark.get<std::string>();
  }
  return marks;
}

std::string marks_text(const std::map<std::string, std::string>& marks) {
  json::Value object = json::Value::object();
  for (const auto& [key, mark] : marks) object[key] = mark;
  return json::to_text(object);
}

SharingState state_of(bool company_on, const std::optional<std::string>& told) {
  if (!company_on) return SharingState::CompanyOff;
  return told ? SharingState::Shared : SharingState::NotTold;
}

States states_for(const std::optional<CompanyAnswer>& answer, const std::optional<std::string>& told) {
  return {state_of(answer && answer->usage, told), state_of(answer && answer->location, told)};
}

// The hour ranges [from, to) that the listed hours join into.
std::vector<std::pair<std::int64_t, std::int64_t>> joined_ranges(const std::vector<std::int64_t>& hours) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const auto t : hours) {
    if (!ranges.empty() && ranges.back().second == t)
      ranges.back().second = t + 3600;
    else
      ranges.emplace_back(t, t + 3600);
  }
  return ranges;
}

}  // namespace sharing_detail

bool valid_hours(const WorkingHours& hours) {
  const auto from = company::whole_hour(hours.from);
  const auto to = company::whole_hour(hours.to);
  return from && to && *from < *to && !hours.days.empty() &&
         std::all_of(hours.days.begin(), hours.days.end(), [](std::uint8_t d) { return d >= 1 && d <= 7; });
}

std::optional<CompanyAnswer> read_answer(std::string_view text) {
  auto answer = codec::from_text<CompanyAnswer>(text);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

std::vector<std::string> told_list(db::Database& database) {
  return sharing_detail::string_list(database, kToldKey);
}

void mark_told(db::Database& database, const std::string& who) {
  auto list = told_list(database);
  if (!sharing_detail::contains(list, who)) list.push_back(who);
  (void)sharing_detail::write_text(database, kToldKey, db::sqlite::string_list_text(list));
}

std::optional<std::string> told_person(db::Database& database) {
  const auto joined = sharing_detail::string_list(database, kJoinedByKey);
  for (auto& who : told_list(database)) {
    if (who.empty() || sharing_detail::contains(joined, who)) return who;
  }
  return std::nullopt;
}

std::optional<CompanyAnswer> stored_answer(db::Database& database) {
  auto text = sharing_detail::stored_text(database, kAnswerKey);
  if (!text) return std::nullopt;
  return read_answer(*text);
}

States states(db::Database& database) {
  return sharing_detail::states_for(stored_answer(database), told_person(database));
}

std::optional<UsagePlan> current_plan(db::Database& database, SharingState usage_state, std::int64_t now,
                                      std::int32_t utc_offset) {
  const auto answer = usage_state == SharingState::Shared ? stored_answer(database) : std::nullopt;
  if (answer && answer->usage && valid_hours(*answer->usage)) {
    const auto stored = sharing_detail::stored_plan(database);
    auto plan = company::update_plan(stored, *answer->usage, now, utc_offset);
    if (!stored || *stored != plan)
      (void)sharing_detail::write_text(database, kPlanKey, codec::to_text(plan));
    return plan;
  }
  sharing_detail::clear_key(database, kPlanKey);
  sharing_detail::clear_key(database, kUsageKey);
  return std::nullopt;
}

void store_answer(db::Database& database, const std::optional<WorkingHours>& hours, bool location,
                  std::int64_t now, std::int32_t utc_offset) {
  CompanyAnswer answer{hours && valid_hours(*hours) ? hours : std::nullopt, location};
  const auto stored = stored_answer(database).value_or(CompanyAnswer{});
  if (stored != answer) (void)sharing_detail::write_text(database, kAnswerKey, codec::to_text(answer));
  (void)current_plan(database, states(database).usage, now, utc_offset);
}

bool keep(db::Database& database, const std::string& who, const UsageSend& usage, std::int64_t now,
          std::int32_t utc_offset) {
  const auto plan = current_plan(database, states(database).usage, now, utc_offset);
  if (!plan) return false;
  if (told_person(database) != who) return false;
  auto cleaned = company::sanitize(usage, plan->since, now, utc_offset);
  std::erase_if(cleaned.hours, [&](const engine::usage::UsageHour& h) {
    return !engine::usage::hour_is_shared(h.start, *plan, utc_offset);
  });
  const auto window = company::window_days(*plan, now, utc_offset);
  std::erase_if(cleaned.days,
                [&](engine::usage::UsageDay& d) { return !company::find_day_by_date(window, d); });
  const json::Value kept = json::Value::array({json::Value(who), codec::to_value(cleaned)});
  return sharing_detail::write_text(database, kUsageKey, json::to_text(kept));
}

ToSend send(db::Database& database, std::int64_t now, std::int32_t utc_offset) {
  ToSend out;
  out.states = states(database);
  const auto plan = current_plan(database, out.states.usage, now, utc_offset);
  if (!plan) return out;
  const auto kept = sharing_detail::kept_usage(database);
  if (!kept || told_person(database) != kept->first) return out;
  const auto cleaned = company::sanitize(kept->second, plan->since, now, utc_offset);
  const auto marks = sharing_detail::sent_marks(database);
  UsageSend picked;
  for (const auto& h : cleaned.hours) {
    auto key = "h:" + h.start;
    if (marks.contains(key)) continue;
    out.marks.emplace_back(std::move(key), "final");
    picked.hours.push_back(h);
  }
  for (const auto& d : cleaned.days) {
    auto key = "d:" + d.date;
    const auto digest = engine::hasher::sha256_hex(std::string_view(codec::to_text(d)));
    const auto found = marks.find(key);
    if (found != marks.end() && (found->second == "final" || found->second == digest)) continue;
    out.marks.emplace_back(std::move(key), d.complete ? "final" : digest);
    picked.days.push_back(d);
  }
  if (!picked.hours.empty() || !picked.days.empty()) out.usage = std::move(picked);
  return out;
}

void mark_days_sent(db::Database& database, const Marks& marks, std::int64_t now,
                    std::optional<std::int32_t> utc_offset) {
  const auto read = sharing_detail::sent_marks(database);
  auto next = read;
  for (const auto& [key, mark] : marks) next[key] = mark;
  const auto cut = now - kMarksKept;
  const auto oldest_day =
      db::usage::local_day(cut, utc_offset.value_or(commands::usage::system_utc_offset(cut)));
  std::erase_if(next, [&](const auto& member) {
    const std::string_view key = member.first;
    if (key.starts_with("d:")) return key.substr(2) < oldest_day;
    if (key.starts_with("h:")) {
      auto t = DateTime::parse_rfc3339(key.substr(2));
      return !t || t->seconds < cut;
    }
    return true;
  });
  if (next != read || !sharing_detail::stored_text(database, kSentKey)) {
    if (next != read) (void)sharing_detail::write_text(database, kSentKey, sharing_detail::marks_text(next));
  }
}

std::vector<std::string> shared_lines() {
  return {std::string(kUsageLineOff), std::string(kLocationLineOff)};
}

void sharing_notice(fleet::FleetStatus& status, db::Database& database, const std::string& who,
                    std::int64_t now, std::int32_t utc_offset) {
  if (!status.enrolled) return;
  const auto answer = stored_answer(database);
  const auto told = told_person(database);
  const auto now_states = sharing_detail::states_for(answer, told);
  const auto plan = current_plan(database, now_states.usage, now, utc_offset);
  const bool usage_on = answer && answer->usage;
  const bool location_on = answer && answer->location;
  for (auto& line : status.shared) {
    if (usage_on && line == kUsageLineOff) line = kUsageLineOn;
    if (location_on && line == kLocationLineOff) line = kLocationLineOn;
  }
  if ((usage_on || location_on) && sharing_detail::is_joiner(database, who)) {
    status.usage_hours = answer->usage;
    status.location_on = answer->location;
    status.usage_told = sharing_detail::contains(told_list(database), who);
    if (told == who) status.usage_plan = plan;
  }
}

void sharing_notice(fleet::FleetStatus& status, db::Database& database, const std::string& who) {
  const auto now = commands::usage::system_now();
  sharing_notice(status, database, who, now, commands::usage::system_utc_offset(now));
}

void forget(db::Database& database) {
  for (auto key : {kToldKey, kAnswerKey, kPlanKey, kUsageKey, kSentKey})
    (void)sharing_detail::write_text(database, key, "");
}

void set_current_plan(std::optional<UsagePlan> plan) {
  usage_counter::set_current_plan(std::move(plan));
}

bool usage_included(db::Database& database) {
  return states(database).usage == SharingState::Shared;
}

std::expected<UsageSend, std::string> gather(db::Database& database, const UsagePlan& plan, std::int64_t now,
                                             std::int32_t utc_offset, GatherCache& cache,
                                             const GatherSources& sources) {
  const auto say = [&](bool warn, const std::string& line) {
    if (sources.log) sources.log(warn, line);
  };
  const auto window = company::window_days(plan, now, utc_offset);
  if (window.empty()) return UsageSend{};
  const auto first = window.front().hours.empty() ? now : window.front().hours.front();

  company::ReportInputs in;
  auto rows = db::usage::hours(database, first, now);
  if (!rows) return std::unexpected(rows.error().display());
  in.hours = std::move(*rows);
  auto sums = db::usage::work_hours(database, first, now,
                                    [&](std::int64_t hour) { return plan.covers(hour, utc_offset); });
  if (!sums) return std::unexpected(sums.error().display());
  in.day_programs = std::move(*sums);
  auto apps = db::usage::apps(database);
  if (!apps) return std::unexpected(apps.error().display());
  in.programs = std::move(*apps);

  const auto profiles =
      sources.ledger ? sources.ledger->profiles() : std::vector<usage_counter::NetProfile>{};
  if (profiles.empty()) {
    say(false, "Usage: no network to read the internet figures for the company's hours from");
  } else {
    const auto others =
        sources.others_until ? sources.others_until() : std::optional<std::int64_t>{INT64_MAX};
    for (const auto& day : window) {
      if (others && *others >= day.hours.front()) continue;
      const auto text = db::usage::day_text(day.date);
      const auto ranges = sharing_detail::joined_ranges(day.hours);
      const auto cached = cache.internet.find(text);
      if (cached != cache.internet.end() && cached->second.ranges == ranges) {
        in.internet[text] = cached->second.figures;
        continue;
      }
      std::map<std::string, std::pair<std::int64_t, std::int64_t>> figures;
      std::optional<std::string> failed;
      for (const auto& [from, to] : ranges) {
        std::vector<std::vector<usage_counter::AppNetUsage>> lists;
        for (const auto& profile : profiles) {
          auto read = sources.ledger->usage(profile, from, to);
          if (!read) {
            failed = read.error();
            break;
          }
          lists.push_back(std::move(*read));
        }
        if (failed) break;
        for (const auto& [id, entry] : usage_counter::sum_day(lists)) {
          figures[id].first += entry.net_down;
          figures[id].second += entry.net_up;
        }
      }
      if (failed) {
        say(false, "Usage: the internet figures for the company's hours were not read: " + *failed);
        continue;
      }
      if (day.complete) cache.internet[text] = {ranges, figures};
      in.internet[text] = std::move(figures);
    }
  }

  if (sources.battery) {
    for (const auto& day : window) {
      const auto ranges = sharing_detail::joined_ranges(day.hours);
      if (ranges.size() != 1) continue;
      const auto text = db::usage::day_text(day.date);
      const auto cached = cache.battery.find(text);
      app_lib::usage::BatteryAnswer answer;
      if (cached != cache.battery.end() && cached->second.range == ranges.front()) {
        answer = cached->second.answer;
      } else {
        answer = sources.battery(ranges.front().first, ranges.front().second);
        if (!answer.apps.empty() && day.complete) cache.battery[text] = {ranges.front(), answer};
      }
      auto by_program = usage::battery_use_by_program(answer);
      if (!by_program || by_program->empty()) continue;
      in.battery[text] = std::move(*by_program);
    }
  }

  auto built = company::build_report(plan, now, utc_offset, in);
  if (const auto removed = company::trim_to_size(built, kHandOverBudget); removed > 0) {
    say(false, "Usage: " + std::to_string(removed) +
                   " of the company's oldest days or hours wait for the next hand-over");
  }
  return built;
}

void pass(ThreadState& state, db::Database& database, const PassDeps& deps, std::int64_t now,
          std::int32_t utc_offset) {
  const auto say = [&](bool warn, const std::string& line) {
    if (deps.log) deps.log(warn, line);
  };
  const auto status = deps.fleet_status ? deps.fleet_status() : std::nullopt;
  if (!status) return;
  set_current_plan(status->usage_plan);
  const auto& plan = status->usage_plan;

  const auto since = plan ? plan->since : INT64_MAX;
  if (!state.cleared_once || state.last_cleared != since) {
    std::lock_guard lock(usage_counter::shared().write_lock);
    auto cleared = db::usage::prune_work_hours(database, since);
    if (cleared) {
      state.cleared_once = true;
      state.last_cleared = since;
    } else {
      say(true, "Usage: what was kept for the company from before its plan was not cleared: " +
                    cleared.error().display());
    }
  }

  if (!plan) {
    state.built_plan.reset();
    state.last_build.reset();
    state.hour_key.reset();
    state.cache = {};
    return;
  }
  const auto hour_key = usage_counter::hour_start(now - 120, utc_offset);
  if (state.built_plan == plan && state.hour_key == hour_key) return;
  if (now < state.retry_at) return;

  auto built = deps.gather(*plan, now, utc_offset, state.cache);
  if (!built) {
    say(true, "Usage: the working hours were not worked out for the company: " + built.error());
    state.retry_at = now + 600;
    return;
  }
  if (state.last_build && *state.last_build == *built) {
    state.built_plan = plan;
    state.hour_key = hour_key;
    return;
  }
  if (deps.link_up && deps.link_up()) {
    auto kept = deps.hand_over(*built);
    if (!kept) {
      say(true, "Usage: the working hours were not handed over for the company: " + kept.error());
      state.retry_at = now + 600;
      return;
    }
    if (!*kept) say(false, "Usage: the working hours handed over were not kept for the company");
  } else if (keep(database, "", *built, now, utc_offset)) {
    if (deps.wake_report) deps.wake_report();
  } else {
    say(false, "Usage: the working hours handed over were not kept for the company");
  }
  state.built_plan = plan;
  state.last_build = std::move(*built);
  state.hour_key = hour_key;
}

}  // namespace app_lib::usage_company

namespace app_lib::usage {

std::optional<std::map<std::string, double>> battery_use_by_program(const BatteryAnswer& answer) {
  if (!answer.said) return std::nullopt;
  std::map<std::string, double> by_program;
  for (const auto& app : answer.apps) by_program[usage_battery::battery_app_id(app.app).id] += app.share;
  return by_program;
}

std::expected<void, std::string> start_company_thread(std::weak_ptr<ManagedState> app) {
  auto started = platform::thread::spawn_detached("usage-company", [app = std::move(app)] {
    usage_company::on_windows(app);
  });
  if (!started) return std::unexpected(started.error().display());
  return {};
}

}  // namespace app_lib::usage
