#include "engine/usage/company.h"

#include <algorithm>
#include <cmath>

#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/software/program_identity.h"

namespace app_lib::engine::usage::company {

namespace {

constexpr std::int64_t kHourSeconds = 3600;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kWeekSeconds = 604'800;
constexpr std::int64_t kPlanKeep = 777'600;  // nine days
constexpr std::size_t kAppsShown = 30;
constexpr std::size_t kBackgroundShown = 10;
constexpr double kMiB = 1'048'576;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const auto q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::uint32_t minutes_of(std::int64_t ms) {
  if (ms <= 0) return 0;
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(ms) / 60'000.0));
}

double one_decimal(double x) {
  return std::round(x * 10) / 10;
}

double mib(std::int64_t bytes) {
  return one_decimal(static_cast<double>(bytes) / kMiB);
}

double percent(double share) {
  return one_decimal(std::clamp(share * 100, 0.0, 100.0));
}

std::string cleaned(std::string_view text) {
  return text::first_chars(text::trim_ascii(text::controls_to_spaces(text)), 200);
}

std::string utc_text(std::int64_t t) {
  return DateTime::from_unix(t).to_rfc3339_seconds_z();
}

const db::usage::UsageAppRecord* find_program(
    const std::string& id, const std::unordered_map<std::string, db::usage::UsageAppRecord>& programs) {
  auto it = programs.find(id);
  return it == programs.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> file_name_capped(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  auto name = cleaned(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.empty()) return std::nullopt;
  return name;
}

ShownName app_name(const std::string& id,
                   const std::unordered_map<std::string, db::usage::UsageAppRecord>& programs) {
  ShownName out;
  if (const auto* p = find_program(id, programs)) {
    out.name = text::trim_ascii(p->name).empty() ? software::program_label(id) : p->name;
    switch (p->kind) {
      case db::usage::UsageAppKind::Program:
        out.file = file_name_capped(p->path.value_or(id));
        break;
      case db::usage::UsageAppKind::StoreApp:
        if (id.starts_with("pkg:")) out.file = file_name_capped(std::string_view(id).substr(4));
        break;
      case db::usage::UsageAppKind::Service:
      case db::usage::UsageAppKind::Windows:
        break;
    }
  } else {
    out.name = software::program_label(id);
    if (id.size() <= 3)
      out.file = file_name_capped(id);
    else if (id.starts_with("pkg:"))
      out.file = file_name_capped(std::string_view(id).substr(4));
    else if (!id.starts_with("svc:") && !id.starts_with("win:"))
      out.file = file_name_capped(id);
  }
  out.name = cleaned(out.name);
  return out;
}

UsagePlan update_plan(const std::optional<UsagePlan>& stored, const WorkingHours& hours, std::int64_t now,
                      std::int32_t utc_offset) {
  const auto next = floor_div(now + utc_offset, kHourSeconds) * kHourSeconds - utc_offset + kHourSeconds;
  if (!stored) return UsagePlan{next, {HoursFrom{next, hours}}};
  UsagePlan plan = *stored;
  const auto start = std::max(next, plan.since);
  const bool same_as_last = !plan.hours.empty() && plan.hours.back().hours == hours;
  if (!same_as_last) {
    bool settled = false;
    if (!plan.hours.empty() && plan.hours.back().start >= start) {
      plan.hours.pop_back();
      settled = !plan.hours.empty() && plan.hours.back().hours == hours;
    }
    if (!settled) plan.hours.push_back(HoursFrom{start, hours});
  }
  while (plan.hours.size() >= 2 && plan.hours[1].start <= now - kPlanKeep)
    plan.hours.erase(plan.hours.begin());
  return plan;
}

std::vector<WindowDay> window_days(const UsagePlan& plan, std::int64_t now, std::int32_t utc_offset) {
  std::vector<WindowDay> out;
  const auto today = floor_div(now + utc_offset, kDaySeconds);
  for (int g = 7; g >= 0; --g) {
    const auto day = today - g;
    const auto midnight = day * kDaySeconds - utc_offset;
    WindowDay w;
    w.date = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day)));
    for (int h = 0; h < 24; ++h) {
      const auto t = midnight + h * kHourSeconds;
      if (!plan.covers(t, utc_offset)) continue;
      if (t + kHourSeconds > now) {
        w.complete = false;
        continue;
      }
      w.hours.push_back(t);
    }
    if (!w.hours.empty()) out.push_back(std::move(w));
  }
  return out;
}

UsageSend build_report(const UsagePlan& plan, std::int64_t now, std::int32_t utc_offset,
                       const ReportInputs& in) {
  std::map<std::int64_t, const db::usage::UsagePeriodRow*> rows;
  for (const auto& r : in.hours) rows[r.hour] = &r;
  const auto cut = now - kWeekSeconds;
  UsageSend send;
  for (const auto& w : window_days(plan, now, utc_offset)) {
    const auto day_text = db::usage::day_text(w.date);
    std::int64_t in_use = 0, idle = 0;
    std::optional<std::int64_t> first, last;
    for (const auto t : w.hours) {
      const auto found = rows.find(t);
      const auto* row = found == rows.end() ? nullptr : found->second;
      if (t >= cut) {
        UsageHour h{utc_text(t), 0, 0, 60};
        if (row) {
          h.in_use_min = std::min<std::uint32_t>(60, minutes_of(row->in_use_ms));
          h.idle_min = std::min<std::uint32_t>(60 - h.in_use_min, minutes_of(row->idle_ms));
          const auto rest = 3'600'000 - std::max<std::int64_t>(0, row->in_use_ms) -
                            std::max<std::int64_t>(0, row->idle_ms) -
                            std::max<std::int64_t>(0, row->screen_off_ms);
          h.not_counted_min = std::min<std::uint32_t>(60 - h.in_use_min - h.idle_min, minutes_of(rest));
        }
        send.hours.push_back(std::move(h));
      }
      if (row) {
        in_use += row->in_use_ms;
        idle += row->idle_ms;
        if (row->first_use) first = first ? std::min(*first, *row->first_use) : *row->first_use;
        if (row->last_use) last = last ? std::max(*last, *row->last_use) : *row->last_use;
      }
    }
    UsageDay d;
    d.date = day_text;
    d.utc_offset_min = utc_offset / 60;
    d.complete = w.complete;
    if (first) d.first_use = utc_text(*first);
    if (last) d.last_use = utc_text(*last);
    d.in_use_min = std::min<std::uint32_t>(1440, minutes_of(in_use));
    d.idle_min = std::min<std::uint32_t>(1440, minutes_of(idle));

    static const std::map<std::string, db::usage::UsageAppFigures> kNone;
    const auto programs_it = in.day_programs.find(day_text);
    const auto& programs = programs_it == in.day_programs.end() ? kNone : programs_it->second;
    const auto net_it = in.internet.find(day_text);
    const auto* net = net_it == in.internet.end() ? nullptr : &net_it->second;
    const auto battery_it = in.battery.find(day_text);
    const auto* battery = battery_it == in.battery.end() ? nullptr : &battery_it->second;
    const auto net_of = [&](const std::string& id) {
      auto it = net->find(id);
      return it == net->end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
    };
    const auto share_of = [&](const std::string& id) {
      auto it = battery->find(id);
      return it == battery->end() ? 0.0 : it->second;
    };

    std::vector<std::pair<std::string, const db::usage::UsageAppFigures*>> front;
    for (const auto& [id, f] : programs)
      if (f.front_ms > 0) front.emplace_back(id, &f);
    std::sort(front.begin(), front.end(), [](const auto& a, const auto& b) {
      return a.second->front_ms != b.second->front_ms ? a.second->front_ms > b.second->front_ms
                                                      : a.first < b.first;
    });
    for (std::size_t i = 0; i < front.size() && i < kAppsShown; ++i) {
      const auto& [id, f] = front[i];
      auto shown = app_name(id, in.programs);
      UsageApp a{shown.name, shown.file, std::min<std::uint32_t>(1440, minutes_of(f->front_ms)), {}, {},
                 {},         {}};
      if (net) {
        a.net_down_mb = mib(net_of(id).first);
        a.net_up_mb = mib(net_of(id).second);
      }
      if (battery) a.battery_pct = percent(share_of(id));
      if (f->mem_samples > 0) a.memory_peak_mb = mib(f->mem_peak);
      d.apps.push_back(std::move(a));
    }
    if (front.size() > kAppsShown) {
      std::int64_t front_ms = 0, down = 0, up = 0;
      double share = 0;
      std::optional<std::int64_t> peak;
      for (std::size_t i = kAppsShown; i < front.size(); ++i) {
        const auto& [id, f] = front[i];
        front_ms += f->front_ms;
        if (net) {
          down += net_of(id).first;
          up += net_of(id).second;
        }
        if (battery) share += share_of(id);
        if (f->mem_samples > 0) peak = std::max(peak.value_or(0), f->mem_peak);
      }
      UsageApp other{"Other", std::nullopt, std::min<std::uint32_t>(1440, minutes_of(front_ms)), {}, {}, {},
                     {}};
      if (net) {
        other.net_down_mb = mib(down);
        other.net_up_mb = mib(up);
      }
      if (battery) other.battery_pct = percent(share);
      if (peak) other.memory_peak_mb = mib(*peak);
      d.apps.push_back(std::move(other));
    }

    struct Busy {
      std::string id;
      const db::usage::UsageAppFigures* f;
      std::int64_t traffic;
    };
    std::vector<Busy> busy;
    for (const auto& [id, f] : programs) {
      const auto* known = find_program(id, in.programs);
      if (known ? known->kind == db::usage::UsageAppKind::Windows : id.starts_with("win:")) continue;
      const auto traffic = net ? net_of(id).first + net_of(id).second : 0;
      const bool quiet_but_online = f.front_ms == 0 && net && traffic >= 10 * 1'048'576;
      if (f.cpu_bg_ms < 60'000 && !quiet_but_online) continue;
      busy.push_back({id, &f, traffic});
    }
    std::sort(busy.begin(), busy.end(), [](const Busy& a, const Busy& b) {
      return std::tuple(-a.f->cpu_bg_ms, -a.traffic, std::string_view(a.id)) <
             std::tuple(-b.f->cpu_bg_ms, -b.traffic, std::string_view(b.id));
    });
    for (std::size_t i = 0; i < busy.size() && i < kBackgroundShown; ++i) {
      const auto& b = busy[i];
      const auto* known = find_program(b.id, in.programs);
      const bool service = known ? known->kind == db::usage::UsageAppKind::Service : b.id.starts_with("svc:");
      auto shown = app_name(b.id, in.programs);
      UsageBackground g;
      g.name = shown.name;
      g.kind = service ? "service" : "program";
      g.file = shown.file;
      g.cpu_min = b.f->cpu_bg_ms <= 0 ? 0 : static_cast<double>(std::llround(b.f->cpu_bg_ms / 6000.0)) / 10;
      if (b.f->mem_samples > 0) g.memory_peak_mb = mib(b.f->mem_peak);
      if (net) g.net_mb = mib(b.traffic);
      if (battery && !service) g.battery_pct = percent(share_of(b.id));
      d.background.push_back(std::move(g));
    }
    send.days.push_back(std::move(d));
  }
  return send;
}

std::size_t trim_to_size(UsageSend& report, std::size_t budget) {
  std::size_t removed = 0;
  while (codec::to_text(report).size() > budget) {
    if (report.days.size() >= 2) {
      const auto day = report.days.front();
      report.days.erase(report.days.begin());
      const auto shift = static_cast<std::int64_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(day.utc_offset_min) * 60, INT32_MIN, INT32_MAX));
      // An hour whose start does not read goes only as the first hour, once
      // fewer than two days are left.
      std::erase_if(report.hours,
                    [&](const UsageHour& h) { return !timestamp_not_on_day(shift, day.date, h.start); });
    } else if (!report.hours.empty()) {
      report.hours.erase(report.hours.begin());
    } else if (report.days.size() == 1 && !report.days[0].background.empty()) {
      report.days[0].background.pop_back();
    } else if (report.days.size() == 1 && !report.days[0].apps.empty()) {
      report.days[0].apps.pop_back();
    } else {
      break;
    }
    ++removed;
  }
  return removed;
}

namespace {

constexpr double kSizeCap = 100'000'000;

// A size or percent as it is kept: finite, within [0, cap], to one decimal.
std::optional<double> capped_figure(const std::optional<double>& x, double cap) {
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return one_decimal(std::clamp(*x, 0.0, cap));
}

// A cleaned name, or the cleaned file when the name is empty; none when both are.
std::optional<std::string> name_or_file(const std::string& name, const std::optional<std::string>& file) {
  auto shown = cleaned(name);
  if (!shown.empty()) return shown;
  return file;
}

std::int64_t days_from_civil(std::chrono::year_month_day d) {
  return std::chrono::sys_days(d).time_since_epoch().count();
}

}  // namespace

std::optional<std::chrono::year_month_day> read_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char c = text[starts[i] + k];
      if (c < '0' || c > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  const std::chrono::year_month_day d{std::chrono::year(parts[0]),
                                      std::chrono::month(static_cast<unsigned>(parts[1])),
                                      std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<std::int64_t> latest_sign_out(const std::vector<ProfileTimes>& profiles) {
  std::optional<std::int64_t> latest;
  for (const auto& p : profiles) {
    if (!p.loaded_at && !p.unloaded_at) continue;
    const bool signed_in = p.loaded_at && (!p.unloaded_at || *p.unloaded_at < *p.loaded_at);
    const auto until = signed_in ? INT64_MAX : *p.unloaded_at;
    latest = std::max(latest.value_or(INT64_MIN), until);
  }
  return latest;
}

bool timestamp_not_on_day(std::int64_t utc_offset, std::string_view day, std::string_view timestamp) {
  auto t = DateTime::parse_rfc3339(timestamp);
  if (!t) return true;
  return db::usage::local_day(t->seconds, utc_offset) != day;
}

bool find_day_by_date(const std::vector<WindowDay>& days, UsageDay& day) {
  for (const auto& w : days) {
    if (db::usage::day_text(w.date) == day.date) {
      day.complete = w.complete;
      return true;
    }
  }
  return false;
}

std::optional<std::string> timestamp_in_window(const std::optional<std::string>& timestamp, std::int64_t from,
                                               std::int64_t to) {
  if (!timestamp) return std::nullopt;
  auto t = DateTime::parse_rfc3339(*timestamp);
  if (!t || t->seconds < from || t->seconds > to) return std::nullopt;
  return utc_text(t->seconds);
}

UsageSend sanitize(const UsageSend& report, std::int64_t from, std::int64_t to, std::int32_t utc_offset) {
  UsageSend out;
  std::map<std::int64_t, UsageHour> hours;
  for (const auto& h : report.hours) {
    auto t = DateTime::parse_rfc3339(h.start);
    if (!t) continue;
    const auto s = t->seconds;
    if (s < from || s > to - kHourSeconds || s < to - kWeekSeconds) continue;
    UsageHour kept = h;
    kept.in_use_min = std::min<std::uint32_t>(kept.in_use_min, 60);
    kept.idle_min = std::min<std::uint32_t>(kept.idle_min, 60 - kept.in_use_min);
    kept.not_counted_min =
        std::min<std::uint32_t>(kept.not_counted_min, 60 - kept.in_use_min - kept.idle_min);
    kept.start = utc_text(s);
    hours[s] = std::move(kept);
  }
  for (auto& [s, h] : hours) out.hours.push_back(std::move(h));
  if (out.hours.size() > 200) out.hours.erase(out.hours.begin(), out.hours.end() - 200);

  const auto day_to = floor_div(to + utc_offset, kDaySeconds);
  const auto day_from = floor_div(from + utc_offset, kDaySeconds);
  const auto lo = std::max(day_from, day_to - 7);
  std::map<std::int64_t, UsageDay> days;
  for (const auto& d : report.days) {
    const auto date = read_date(d.date);
    if (!date) continue;
    const auto n = days_from_civil(*date);
    if (n < lo || n > day_to) continue;
    UsageDay kept = d;
    kept.date = db::usage::day_text(*date);
    kept.first_use = timestamp_in_window(d.first_use, from, to);
    kept.last_use = timestamp_in_window(d.last_use, from, to);
    kept.apps.clear();
    for (const auto& a : d.apps) {
      if (kept.apps.size() >= kAppsShown + 1) break;
      UsageApp app = a;
      app.file = a.file ? file_name_capped(*a.file) : std::nullopt;
      auto name = name_or_file(a.name, app.file);
      if (!name) continue;
      app.name = std::move(*name);
      app.front_min = std::min<std::uint32_t>(app.front_min, 1440);
      app.net_down_mb = capped_figure(a.net_down_mb, kSizeCap);
      app.net_up_mb = capped_figure(a.net_up_mb, kSizeCap);
      app.memory_peak_mb = capped_figure(a.memory_peak_mb, kSizeCap);
      app.battery_pct = capped_figure(a.battery_pct, 100);
      kept.apps.push_back(std::move(app));
    }
    kept.background.clear();
    for (const auto& b : d.background) {
      if (kept.background.size() >= kBackgroundShown) break;
      if (b.kind != "program" && b.kind != "service") continue;
      UsageBackground g = b;
      g.file = b.kind == "service" || !b.file ? std::nullopt : file_name_capped(*b.file);
      auto name = name_or_file(b.name, g.file);
      if (!name) continue;
      g.name = std::move(*name);
      g.cpu_min = std::isfinite(b.cpu_min) ? one_decimal(std::clamp(b.cpu_min, 0.0, kSizeCap)) : 0;
      g.memory_peak_mb = capped_figure(b.memory_peak_mb, kSizeCap);
      g.net_mb = capped_figure(b.net_mb, kSizeCap);
      g.battery_pct = capped_figure(b.battery_pct, 100);
      kept.background.push_back(std::move(g));
    }
    kept.utc_offset_min = std::clamp(d.utc_offset_min, -840, 840);
    kept.in_use_min = std::min<std::uint32_t>(d.in_use_min, 1440);
    kept.idle_min = std::min<std::uint32_t>(d.idle_min, 1440);
    days[n] = std::move(kept);
  }
  for (auto& [n, d] : days) out.days.push_back(std::move(d));
  if (out.days.size() > 8) out.days.erase(out.days.begin(), out.days.end() - 8);
  return out;
}

}  // namespace app_lib::engine::usage::company
