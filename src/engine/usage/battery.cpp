#include "engine/usage/battery.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/records/datetime.h"
#include "base/shared.h"

namespace app_lib::usage_battery {

software::ProgramIdentity battery_app_id(std::string_view app) {
  const auto trimmed = text::trim_ascii(app);
  if (trimmed.find('\\') == std::string_view::npos && trimmed.find('/') == std::string_view::npos) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
      const auto cut = trimmed.find('_', from);
      parts.push_back(
          trimmed.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
      if (cut == std::string_view::npos) break;
      from = cut + 1;
    }
    const auto& last = parts.back();
    if (parts.size() > 4 && !parts.front().empty() && last.size() == 13 &&
        std::all_of(last.begin(), last.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
      return software::program_id_for_image(std::string(parts.front()) + "_" + std::string(last), {});
  }
  return software::program_id_for_image(trimmed, {});
}

namespace {

constexpr double kSmallestShare = 0.0005;
constexpr std::size_t kMostApps = 200;
constexpr std::array<std::string_view, 6> kColumns = {
    "AppId", "UserId", "TimeStamp", "OnBattery", "DisplayEnergyConsumption", "TotalEnergyConsumption"};

bool same_letters(std::string_view a, std::string_view b) {
  return text::ascii_lower(a) == text::ascii_lower(b);
}

// "2025-03-01T09:05:00.123" or "2025-03-01 09:05:00", taken as UTC; the
// fraction of the second is dropped.
std::optional<std::int64_t> time_of(std::string_view text) {
  if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, v);
    if (ec != std::errc() || end != text.data() + at + n) return std::nullopt;
    return v;
  };
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
       s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20) return std::nullopt;
    for (auto c : text.substr(20))
      if (c < '0' || c > '9') return std::nullopt;
  }
  const std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::sys_days(day)).time_since_epoch().count() + *h * 3600 +
         *mi * 60 + *s;
}

std::uint64_t energy_of(std::string_view field) {
  auto t = text::trim_ascii(field);
  auto whole = t.starts_with('+') ? t.substr(1) : t;
  std::uint64_t v = 0;
  if (auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), v);
      ec == std::errc() && end == whole.data() + whole.size() && !whole.empty())
    return v;
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d) || d <= 0) return 0;
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(d);
}

std::string upper(std::string_view text) {
  std::string out(text::trim_ascii(text));
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

enum class Owner { You, System, Someone };
Owner owner_of(std::string_view user, std::string_view caller) {
  const auto u = upper(user);
  if (u == upper(caller)) return Owner::You;
  if (u.empty() || u == "S-1-5-18" || u == "S-1-5-19" || u == "S-1-5-20") return Owner::System;
  for (std::string_view p : {"S-1-5-80-", "S-1-5-83-", "S-1-5-90-", "S-1-5-96-"})
    if (u.starts_with(p)) return Owner::System;
  return Owner::Someone;
}

}  // namespace

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  bool field_start = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (field_start && c == ' ' && !quoted) continue;
    field_start = false;
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      out.emplace_back(text::trim_ascii(field));
      field.clear();
      field_start = true;
    } else {
      field += c;
    }
  }
  out.emplace_back(text::trim_ascii(field));
  return out;
}

std::expected<BatteryRecord, std::string> parse_record(std::string_view csv) {
  std::size_t at = 0;
  const auto next_line = [&]() -> std::optional<std::string_view> {
    if (at >= csv.size()) return std::nullopt;
    auto end = csv.find('\n', at);
    if (end == std::string_view::npos) end = csv.size();
    auto line = csv.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  auto header_line = next_line();
  if (!header_line) return std::unexpected(std::string("The battery record was empty"));
  auto header = *header_line;
  if (header.starts_with("\xEF\xBB\xBF")) header.remove_prefix(3);
  const auto names = split_fields(header);
  std::array<std::size_t, kColumns.size()> column{};
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    auto found =
        std::find_if(names.begin(), names.end(), [&](const auto& n) { return same_letters(n, kColumns[c]); });
    if (found == names.end())
      return std::unexpected(fmt::format("The battery record has no {} column", kColumns[c]));
    column[c] = static_cast<std::size_t>(found - names.begin());
  }
  BatteryRecord record;
  std::unordered_map<std::string, std::uint32_t> app_index, user_index;
  const auto index_of = [](std::unordered_map<std::string, std::uint32_t>& index,
                           std::vector<std::string>& list, const std::string& text) {
    auto [it, added] = index.try_emplace(text, static_cast<std::uint32_t>(list.size()));
    if (added) list.push_back(text);
    return it->second;
  };
  while (auto line = next_line()) {
    if (text::trim_ascii(*line).empty()) continue;
    const auto fields = split_fields(*line);
    const auto field = [&](std::size_t c) -> std::string {
      return column[c] < fields.size() ? fields[column[c]] : std::string();
    };
    const auto time = time_of(field(2));
    if (!time) continue;
    record.first = record.first ? std::min(*record.first, *time) : *time;
    record.last = record.last ? std::max(*record.last, *time) : *time;
    const auto app = field(0);
    const auto lower_app = text::ascii_lower(app);
    if (!same_letters(field(3), "true") || app.empty() || lower_app.starts_with("emi_") ||
        lower_app == "unknown")
      continue;
    const auto total = energy_of(field(5));
    if (total == 0) continue;
    record.rows.push_back({*time, total, std::min(total, energy_of(field(4))),
                           index_of(app_index, record.apps, app),
                           index_of(user_index, record.users, field(1))});
  }
  return record;
}

app_lib::usage::BatteryAnswer answer_from(const BatteryRecord& record, std::int64_t read_at,
                                          std::string_view caller, std::int64_t from, std::int64_t to) {
  std::vector<Owner> owners;
  for (const auto& u : record.users) owners.push_back(owner_of(u, caller));
  unsigned __int128 sum = 0, display = 0;
  std::map<std::pair<std::uint32_t, Owner>, unsigned __int128> per_app;
  for (const auto& r : record.rows) {
    if (r.time < from || r.time >= to) continue;
    const auto owner = r.user < owners.size() ? owners[r.user] : Owner::Someone;
    if (owner == Owner::Someone) continue;
    sum += r.total;
    display += r.display;
    per_app[{r.app, owner}] += r.total;
  }
  app_lib::usage::BatteryAnswer answer;
  answer.said = true;
  answer.read_at = DateTime::from_unix(read_at).to_rfc3339_seconds_z();
  answer.from = DateTime::from_unix(record.first && *record.first >= from ? *record.first : from)
                    .to_rfc3339_seconds_z();
  answer.on_battery = sum != 0;
  for (const auto& [key, energy] : per_app) {
    const double share = static_cast<double>(energy) / static_cast<double>(sum);
    if (share < kSmallestShare) continue;
    answer.apps.push_back(
        {key.first < record.apps.size() ? std::string(text::trim_ascii(record.apps[key.first])) : "", share,
         key.second == Owner::You ? engine::usage::Whose::You : engine::usage::Whose::Windows});
  }
  std::sort(answer.apps.begin(), answer.apps.end(), [](const auto& a, const auto& b) {
    return a.share != b.share ? a.share > b.share : a.app < b.app;
  });
  if (answer.apps.size() > kMostApps) answer.apps.resize(kMostApps);
  if (sum != 0) answer.screen_share = static_cast<double>(display) / static_cast<double>(sum);
  return answer;
}

}  // namespace app_lib::usage_battery
