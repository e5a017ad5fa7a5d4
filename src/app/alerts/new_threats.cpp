/*
 * Picks the threat-log rows newer than a stored time marker and words one notice for them.
 * `notify_new` drives the rest: it settles the marker, widens the read if needed, filters the
 * rows, moves the marker and only then decides whether and how to tell. The helpers above it turn
 * a row's path, name and severity into the words of a single-threat notice. The order matters,
 * because the old marker must stay in `since` until the new rows have been picked.
 */
#include "app/alerts/new_threats.h"

#include <fmt/format.h>

#include "store/db/database.h"

namespace app_lib::alerts {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_drive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

}  // namespace

std::optional<DateTime> detected_time(std::string_view detected_at) {
  auto read = DateTime::parse_rfc3339(detected_at);
  if (!read) return std::nullopt;
  return *read;
}

// Works backwards from the end of the path: it strips trailing separators, takes the last part and
// steps over "." parts. `C:\Docs\.` first yields ".", then goes on with `C:\Docs` and gives
// "Docs". `C:\` shrinks to the bare drive "C:", so the whole path is returned.
std::string file_word(std::string_view path) {
  std::string_view rest = path;
  while (true) {
    while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
    const auto at = rest.find_last_of("\\/");
    const auto last = at == std::string_view::npos ? rest : rest.substr(at + 1);
    if (last == ".") {
      // "folder\." names the folder itself.
      rest = at == std::string_view::npos ? std::string_view{} : rest.substr(0, at);
      continue;
    }
    if (last.empty() || last == ".." || (at == std::string_view::npos && is_drive(last))) {
      return std::string(path);
    }
    return std::string(last);
  }
}

std::string threat_kind(std::string_view name, std::string_view severity) {
  const auto lower = ascii_lower(name);
  // Tested before the severity, so a name starting with "PUA" is an unwanted program even at
  // severity "low".
  if (lower.starts_with("pua") || lower.starts_with("pup")) return "an unwanted program";
  if (lower.starts_with("yara.") || lower.starts_with("heuristic.") || lower.starts_with("ai.") ||
      lower.find("suspicious") != std::string::npos || severity == "low" || severity == "medium") {
    return "a suspicious file";
  }
  return "a dangerous file";
}

Notice one_threat_notice(const db::ThreatLogEntry& row) {
  const auto file = file_word(row.path);
  Notice notice;
  notice.page = "/threat/" + row.id;
  // Checked before the threat type, so a row that Windows blocked gets this wording whatever its
  // type.
  if (row.action == "blocked_by_windows") {
    notice.title = "Windows blocked a threat — Corvantis";
    notice.body = fmt::format(
        "{}: Windows Security or another antivirus stopped it before Corvantis read it. Windows Security "
        "shows what it did.",
        file);
    return notice;
  }
  notice.title = "Threat found — Corvantis";
  if (row.threat_type == "ransomware") {
    notice.body = fmt::format("Many files changed at once in {}, as ransomware does. Click to see it.", file);
  } else if (row.threat_type == "Suspicious Process") {
    notice.body = fmt::format("An attack tool is running: {}. Click to see it.", file);
  } else {
    const std::string_view done = row.action == "quarantined"
                                      ? "Corvantis moved it to quarantine."
                                      : "Click to see it and decide what to do with it.";
    notice.body = fmt::format("{} is {}. {}", file, threat_kind(row.name, row.severity), done);
  }
  return notice;
}

bool is_told_row(const db::ThreatLogEntry& row) {
  return !text::equal_ignoring_ascii_case(row.threat_type, "privacy") && row.action != "allowed";
}

std::optional<Notice> notify_new(db::Database& database, std::vector<db::ThreatLogEntry> rows,
                                 const DateTime& now, const MoreRows& more) {
  std::optional<DateTime> since;
  if (auto stored = read_setting(database, kAlertsLastSeenKey)) since = detected_time(*stored);
  if (!since) {
    since = DateTime{now.seconds - kFirstLookBackSeconds, now.nanos};
    // Written at once so that the starting point stays fixed. Otherwise each quiet round would
    // look back 300 seconds from its own time.
    write_setting(database, kAlertsLastSeenKey, db::stored_time(since->seconds, since->nanos));
  }

  // A full read whose every readable row is new may have left new rows out.
  const auto may_hold_more = [&](std::uint32_t limit) {
    // Fewer rows than the limit means that the log had no more to give. `rows` is captured by
    // reference, so the second call looks at the rows of the larger read.
    if (rows.size() < limit) return false;
    std::optional<DateTime> oldest;
    for (const auto& row : rows) {
      auto at = detected_time(row.detected_at);
      if (at && (!oldest || *at < *oldest)) oldest = at;
    }
    // With 50 rows and the oldest still newer than the marker, further new rows may lie below the
    // cut. One row at or before the marker shows that the read reached far enough.
    return oldest && *oldest > *since;
  };
  bool cut_short = false;
  if (more && may_hold_more(kFirstThreatRows)) {
    if (auto read = more(kMostThreatRows)) rows = std::move(*read);
    cut_short = may_hold_more(kMostThreatRows);
  }

  // Rows that are not told count here too, so the marker passes them and they do not look new
  // again next round.
  std::optional<DateTime> newest;
  for (const auto& row : rows) {
    auto at = detected_time(row.detected_at);
    if (at && (!newest || *at > *newest)) newest = at;
  }

  std::vector<const db::ThreatLogEntry*> fresh;
  for (const auto& row : rows) {
    auto at = detected_time(row.detected_at);
    if (!at || *at <= *since) continue;
    if (!is_told_row(row)) continue;
    // These pointers refer into `rows`, which must not be changed or replaced from here on.
    fresh.push_back(&row);
  }

  // The marker moves before the switch is looked at, so notices that are
  // turned off are still counted as told.
  if (newest && *newest > *since) {
    write_setting(database, kAlertsLastSeenKey, db::stored_time(newest->seconds, newest->nanos));
  }

  if (fresh.empty() || threat_notices_off(&database)) return std::nullopt;
  // After a cut-short read even a single picked row gets the counting form, since other new rows
  // may not have been read.
  if (fresh.size() == 1 && !cut_short) return one_threat_notice(*fresh.front());
  return Notice{fmt::format("{}{} threats found — Corvantis", cut_short ? "At least " : "", fresh.size()),
                "Click to see what was found and what was done.", "/quarantine"};
}

}  // namespace app_lib::alerts
