/*
 * Turns the installed programs of the people who share them into one list for the company's
 * report, and into one check row about app updates. program_rows builds a person's rows,
 * keep_programs stores them under that person's own setting, and programs_section reads the
 * counting people's lists back, merges them and compares the digest with the sent mark. The steps
 * share their state through the settings: the list of sharing people, one program list per person
 * and the sent mark. A person has to be recorded through programs_sharing first, or keep_programs
 * stores nothing.
 */
#include "engine/fleet/programs.h"

#include <algorithm>

#include "base/digest.h"
#include "base/shared.h"
#include "engine/fleet/enrollment.h"
#include "engine/software/winget.h"
#include "store/db/settings.h"

namespace app_lib::fleet {

namespace {

namespace sq = db::sqlite;

constexpr std::int64_t kUnusedSeconds = 7'776'000;  // 90 days
constexpr std::size_t kNameChars = 200;
constexpr std::size_t kVersionChars = 80;
constexpr std::size_t kReasonChars = 300;

// The id is appended unchanged, so the list of the empty id sits under the bare prefix.
std::string programs_key(std::string_view person) {
  return std::string(kProgramsOfPrefix) + std::string(person);
}

// Lower is more urgent: security_update gives 0, up_to_date 4, a word outside the table 5 and no
// status 6. merge_program_lists compares these ranks, so the order of kOrder decides which status
// wins, and the loop's 5 has to follow the table's length.
int status_rank(const std::optional<std::string>& status) {
  if (!status) return 6;
  static constexpr std::string_view kOrder[] = {"security_update", "end_of_life", "update_available",
                                                "newer_from_publisher", "up_to_date"};
  for (int i = 0; i < 5; ++i)
    if (*status == kOrder[i]) return i;
  return 5;
}

// The people whose lists count: the desktop app's empty id always, the
// others only while among those who joined.
std::vector<std::string> counting_people(db::Database& db) {
  const auto joined = joined_by(db);
  std::vector<std::string> out;
  for (auto& person : programs_by(db)) {
    if (person.empty() || std::find(joined.begin(), joined.end(), person) != joined.end())
      out.push_back(std::move(person));
  }
  return out;
}

// The singular text is used literally, while the plural text is a run-time format string that
// needs a {} to show the number.
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? std::string(one) : fmt::format(fmt::runtime(many), n);
}

}  // namespace

std::optional<SentMark> read_sent_mark(std::string_view text) {
  auto pair = sq::parse_string_list(text);
  if (!pair || pair->size() != 2) return std::nullopt;
  return SentMark{(*pair)[0], (*pair)[1]};
}

std::string sent_mark_text(const SentMark& mark) {
  return sq::string_list_text({mark.digest, mark.at});
}

bool sent_mark_fresh(std::string_view stored, std::string_view digest, DateTime now) {
  const auto mark = read_sent_mark(stored);
  if (!mark || mark->digest != digest) return false;
  const auto at = DateTime::parse_rfc3339(mark->at);
  if (!at) return false;
  // A mark from the future, as after the clock was set back, gives a negative age and counts as
  // stale. An age of 86,399 seconds is still fresh and 86,400 is not.
  const std::int64_t age = now.seconds - at->seconds;
  return age >= 0 && age < kSentMarkSeconds;
}

bool keep_programs(db::Database& db, const std::string& person, std::span<const ProgramReport> programs) {
  const auto sharing = programs_by(db);
  if (std::find(sharing.begin(), sharing.end(), person) == sharing.end()) return false;
  // A longer list is cut to its first 1000 entries, not refused; the min also keeps the end
  // iterator inside a shorter list.
  const std::vector<ProgramReport> kept(programs.begin(),
                                        programs.begin() + std::min(programs.size(), kProgramsKept));
  return static_cast<bool>(sq::set_setting(db, programs_key(person), codec::to_text(kept)));
}

void programs_sharing(db::Database& db, const std::string& person, bool share) {
  (void)sq::update_list_setting(db, kProgramsByKey, [&](const std::optional<std::string>& stored) {
    std::vector<std::string> list;
    // A stored text that does not parse leaves the list empty, and the flag passes that fact on
    // with the new list.
    bool unreadable = false;
    if (stored && !stored->empty()) {
      auto parsed = sq::parse_string_list(*stored, kProgramsByKey);
      unreadable = !parsed;
      if (parsed) list = std::move(*parsed);
    }
    // Erasing before adding keeps an id from appearing twice; sharing again moves it to the end,
    // so [a, b] becomes [b, a] for a.
    std::erase(list, person);
    if (share) list.push_back(person);
    return sq::ListChange{sq::string_list_text(list), unreadable};
  });
  if (!share) {
    (void)sq::set_setting(db, programs_key(person), "");
    (void)sq::set_setting(db, kProgramsSentKey, "");
  }
}

std::vector<std::string> programs_by(db::Database& db) {
  return sq::read_string_list(db, kProgramsByKey);
}

std::vector<std::vector<ProgramReport>> shared_program_lists(db::Database& db,
                                                             std::span<const std::string> sharing,
                                                             std::span<const std::string> joined) {
  std::vector<std::string> people;
  for (const auto& person : sharing) {
    if (person.empty() || std::find(joined.begin(), joined.end(), person) != joined.end())
      people.push_back(person);
  }
  return sq::read_keyed_settings(db, people);
}

std::vector<ProgramReport> merge_program_lists(std::span<const std::vector<ProgramReport>> lists) {
  std::vector<ProgramReport> out;
  for (const auto& list : lists) {
    for (const auto& entry : list) {
      auto same = std::find_if(out.begin(), out.end(), [&](const ProgramReport& kept) {
        return kept.name == entry.name && kept.version == entry.version;
      });
      if (same == out.end()) {
        out.push_back(entry);
        continue;
      }
      // A program counts as unused only if it is unused in both lists, so one person's recent use
      // is enough to clear it.
      same->unused = same->unused && entry.unused;
      const int later = status_rank(entry.status);
      const int kept = status_rank(same->status);
      // Status, latest version and reason move together so that they describe the same finding. On
      // equal ranks the first entry stays, except that without a status on either side the later
      // entry's values are taken. Publisher and install date stay those of the first list.
      if (later < kept || (!entry.status && !same->status)) {
        same->status = entry.status;
        same->latest = entry.latest;
        same->reason = entry.reason;
      }
    }
  }
  std::vector<std::pair<std::string, ProgramReport>> keyed;
  keyed.reserve(out.size());
  // std::move is only a cast here: the lower-cased name is computed before the pair's constructor
  // takes the entry.
  for (auto& entry : out) keyed.emplace_back(text::lower_case(entry.name), std::move(entry));
  // Stability keeps names that differ only in case, or versions of one program, in merge order.
  // The digest in programs_section covers the order too, so a shuffled list would look changed.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, entry] : keyed) {
    if (out.size() >= kProgramsKept) break;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<ProgramReport> program_rows(std::span<const software::InstalledProgram> installed,
                                        const std::optional<software::SoftwareCheck>& check, DateTime now) {
  // Without a usable check the rows are still built, but carry no status, latest version or
  // reason.
  const bool counts = check && !check->unavailable;
  std::vector<ProgramReport> out;
  for (const auto& program : installed) {
    if (out.size() >= kProgramsKept) break;
    ProgramReport row;
    row.name = text::first_chars(program.name, kNameChars);
    if (program.version) row.version = text::first_chars(*program.version, kVersionChars);
    if (program.publisher) row.publisher = text::first_chars(*program.publisher, kNameChars);
    row.installed_on = program.installed_on;
    // A program with no recorded last use, or with a time that does not parse, is not marked here.
    if (program.last_opened) {
      if (auto used = DateTime::parse_rfc3339(*program.last_opened))
        row.unused = now.seconds - used->seconds >= kUnusedSeconds;
    }
    if (counts) {
      // The key alone is not enough: a per-user install and a machine-wide one are matched
      // separately.
      const auto match = std::find_if(check->apps.begin(), check->apps.end(), [&](const software::App& app) {
        return app.for_this_user == program.for_this_user &&
               std::find(app.keys.begin(), app.keys.end(), program.key) != app.keys.end();
      });
      if (match != check->apps.end()) {
        if (match->available) row.latest = text::first_chars(*match->available, kVersionChars);
        row.status = std::string(codec::word_of(match->status));
        if (match->advisory)
          row.reason = text::first_chars(software::winget::advisory_summary(*match->advisory), kReasonChars);
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

ProgramsSection programs_section(db::Database& db, DateTime now) {
  const auto sharing = counting_people(db);
  if (sharing.empty()) return {};
  const auto joined = joined_by(db);
  const auto lists = shared_program_lists(db, sharing, joined);
  // People share but no list came back: the report still says that programs are shared.
  if (lists.empty()) return {std::nullopt, true, std::nullopt};
  auto merged = merge_program_lists(lists);
  // The digest is taken after merging and sorting, so it stands for exactly the list that would be
  // sent.
  const std::string digest = digest::sha256_hex(codec::to_text(merged));
  const auto sent = sq::get_setting(db, kProgramsSentKey);
  if (sent && *sent && sent_mark_fresh(**sent, digest, now)) return {std::nullopt, true, std::nullopt};
  // The digest is returned only together with a list, so a report that leaves the list out has no
  // new digest to record.
  return {std::move(merged), true, digest};
}

// Reads the stored lists directly, without the sent mark, so the row can appear in a report that
// leaves the unchanged list out.
std::optional<ReportCheck> software_updates_check(db::Database& db) {
  const auto sharing = counting_people(db);
  const auto joined = joined_by(db);
  const auto merged = merge_program_lists(shared_program_lists(db, sharing, joined));
  std::vector<const ProgramReport*> known;
  for (const auto& p : merged)
    if (p.status) known.push_back(&p);
  ReportCheck row{"software_updates", "Apps up to date", "Software", "unknown", "medium", std::nullopt,
                  std::nullopt};
  if (known.empty()) {
    if (merged.empty()) return std::nullopt;
    row.description = "Not checked yet: no check for app updates has answered on this computer.";
    row.recommendation =
        "Open Corvantis, go to Software Updates, and select Check now: the page says what stopped the check, such "
        "as the package manager not answering.";
    return row;
  }
  if (std::all_of(known.begin(), known.end(), [](const ProgramReport* p) { return *p->status == "not_known"; }))
    return std::nullopt;
  std::vector<const ProgramReport*> act, serious, others;
  for (const auto* p : known) {
    if (*p->status == "security_update" || *p->status == "end_of_life") {
      act.push_back(p);
      serious.push_back(p);
    } else if (*p->status == "update_available") {
      act.push_back(p);
      others.push_back(p);
    }
  }
  // Serious apps come first so that they take the five named places before plain updates do.
  std::vector<const ProgramReport*> shown = serious;
  shown.insert(shown.end(), others.begin(), others.end());
  std::string names;
  std::size_t named = 0;
  for (; named < shown.size() && named < 5; ++named) {
    if (named > 0) names += ", ";
    names += shown[named]->name;
  }
  // shown holds the same entries as act in another order, so named cannot exceed act.size() and
  // the subtraction cannot wrap.
  const std::size_t more = act.size() - named;
  const std::string list = more > 0 ? fmt::format("{} and {} more", names, more) : names;
  std::string description;
  if (act.empty()) {
    description = "Every installed app winget knows is up to date.";
  } else if (serious.empty()) {
    description = fmt::format("{} {} a newer version: {}.", act.size(), act.size() == 1 ? "app has" : "apps have", list);
  } else {
    // With 2 security updates, 1 unsupported app and 4 plain updates, act holds 7 and serious 3,
    // so s is 2, e is 1 and u is 4. The text gives these three counts, names five apps and ends
    // with "and 2 more".
    const auto s = static_cast<std::size_t>(std::count_if(
        serious.begin(), serious.end(), [](const ProgramReport* p) { return *p->status == "security_update"; }));
    const std::size_t e = serious.size() - s;
    const std::size_t u = act.size() - serious.size();
    std::vector<std::string> parts;
    if (s > 0) parts.push_back(plural(s, "1 app has a security update", "{} apps have a security update"));
    if (e > 0) parts.push_back(plural(e, "1 app is no longer supported", "{} apps are no longer supported"));
    if (u > 0) parts.push_back(plural(u, "1 more has a newer version", "{} more have a newer version"));
    std::string joined_parts;
    for (std::size_t i = 0; i < parts.size(); ++i) joined_parts += (i ? ", " : "") + parts[i];
    description = joined_parts + ": " + list + ".";
  }
  row.status = act.empty() ? "pass" : serious.empty() ? "warning" : "fail";
  row.severity = serious.empty() ? "medium" : "high";
  // Names can be up to 200 characters each, so this cut may shorten the list of names; the counts
  // stand before it.
  row.description = text::first_chars(description, kReasonChars);
  if (!act.empty())
    row.recommendation = "Open Corvantis, go to Software Updates, and update each app listed, there or from the app itself.";
  return row;
}

}  // namespace app_lib::fleet
