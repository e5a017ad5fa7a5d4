/*
 * Serves the detection records from two sources: the app's own database and, while the link is up,
 * the background service. A handler reads its arguments, fetches both handles through parts_of,
 * then branches on the state of the link. For the history, rows of both sources are merged by id,
 * sorted newest first and tagged with their review state. The two commands that change something
 * mark a detection as reviewed, in both places where possible, or move a detected file to the
 * Recycle Bin after checking it again.
 */
#include "commands/history.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/reveal_paths.h"
#include "commands/settings.h"
#include "db/activity.h"
#include "db/database.h"
#include "db/findings.h"
#include "db/reviewed.h"
#include "db/scan_history.h"
#include "db/threat_log.h"
#include "lib/args.h"
#include "lib/log.h"
#include "lib/protected_paths.h"
#include "lib/shared.h"
#include "platform/fs.h"
#include "platform/trash.h"
#include "records/scan.h"

namespace app_lib::commands::history {

namespace {

using db::sqlite::IdSet;
using settings::ProtectionLink;

// The lines go out under the quarantine logger's name, so a log filter has to use that name.
auto history_log() {
  return log::logger("app_lib::commands::quarantine");
}

json::Value limit_request(std::string_view op, std::uint32_t limit) {
  return json::Value{{"op", op}, {"limit", limit}};
}

constexpr std::int64_t kReviewWindowSeconds = 7 * 24 * 3600;

// A detection exactly 604,800 seconds old still counts. A time ahead of now counts too, as the
// difference is negative; an unreadable one does not.
bool is_recent(std::string_view detected_at, const DateTime& now) {
  auto at = DateTime::parse_rfc3339(detected_at);
  return at && now.seconds - at->seconds <= kReviewWindowSeconds;
}

// Reads the limit of a command: the given one capped, or the default.
std::expected<std::uint32_t, std::string> limit_of(const ipc::Invoke& call, std::uint32_t fallback,
                                                   std::optional<std::uint32_t> cap) {
  auto given = call.optional_arg<std::uint32_t>("limit");
  if (!given) return std::unexpected(given.error());
  const std::uint32_t limit = given->value_or(fallback);
  return cap ? std::min(limit, *cap) : limit;
}

}  // namespace

// Leans towards "still there" when the disk gives no clear answer: only "no such file" and "not a
// directory" mean gone, while a refused access counts as present. A folder or name surrogate
// counts as present without a look at its time. A file changed after the detection is taken as a
// different one and gives false.
bool file_still_there(const std::filesystem::path& path, std::string_view detected_at, const DateTime& now) {
  auto facts = platform::fs::facts_of(path);
  if (!facts) return facts.error().os_code != ENOENT && facts.error().os_code != ENOTDIR;
  if (facts->kind == platform::fs::FileKind::folder || facts->name_surrogate) return true;
  return !db::sqlite::changed_after_detection(DateTime::from_sys(facts->modified), detected_at, now);
}

// Gives one entry for each row, in the same order. The order matters: only the first row of a path
// can ask for a check, so callers put the newest rows first.
std::vector<db::DetectionHistoryEntry> build_history(std::span<const ThreatLogEntry> rows,
                                                     const IdSet& reviewed, const IdSet& waiting,
                                                     const std::optional<DateTime>& last_full_scan,
                                                     const DateTime& now) {
  std::vector<db::DetectionHistoryEntry> out;
  out.reserve(rows.size());
  std::vector<std::string_view> seen_paths;
  for (const auto& row : rows) {
    db::DetectionHistoryEntry entry;
    // Copies the logged part of the entry; the fields added for the history keep their defaults
    // until set below.
    static_cast<ThreatLogEntry&>(entry) = row;
    entry.reviewed = reviewed.contains(row.id);
    // The two sets have different keys: `reviewed` holds full ids, `waiting` holds short ones.
    entry.in_console = row.action == "alerted" && db::sqlite::is_monitor_alert_type(row.threat_type) &&
                       waiting.contains(db::sqlite::short_id(row.id));
    const bool first_of_path = std::find(seen_paths.begin(), seen_paths.end(), row.path) == seen_paths.end();
    // Each row's path is noted whatever its action, so an alerted row also takes first place for
    // its path. The views point into `rows`, which must stay unchanged during the loop.
    seen_paths.push_back(row.path);
    bool check = false;
    if (row.action == "reported") {
      entry.still_there = file_still_there(std::filesystem::path(row.path), row.detected_at, now);
      // Needs all three: first row of its path, file gone or changed, and found within the window.
      // With two reported rows for one vanished file, only the first asks for the check.
      check = first_of_path && !*entry.still_there && is_recent(row.detected_at, now);
    }
    if (auto kind = db::sqlite::review_kind(row, check, reviewed, waiting, last_full_scan, now))
      entry.review = std::string(db::sqlite::review_word(*kind));
    out.push_back(std::move(entry));
  }
  return out;
}

// When both sides hold the same id, the service's row is kept and the app's is dropped.
std::vector<ThreatLogEntry> merge_detections(std::vector<ThreatLogEntry> service,
                                             std::vector<ThreatLogEntry> app, std::uint32_t limit) {
  std::vector<ThreatLogEntry> merged = std::move(service);
  // Fixing the count here means the app's rows are compared with the service's rows, not with each
  // other.
  const std::size_t theirs = merged.size();
  for (auto& row : app) {
    // Worked out anew on each pass, because push_back may move the storage and leave an older
    // iterator dangling.
    const auto end = merged.begin() + static_cast<std::ptrdiff_t>(theirs);
    if (std::none_of(merged.begin(), end, [&](const ThreatLogEntry& r) { return r.id == row.id; }))
      merged.push_back(std::move(row));
  }
  // The times are compared as text, which follows real time only while they share one format and
  // offset. Being stable, the sort leaves a service row ahead of an app row with the same time.
  std::stable_sort(merged.begin(), merged.end(), [](const ThreatLogEntry& a, const ThreatLogEntry& b) {
    return a.detected_at > b.detected_at;
  });
  // Cutting after the sort drops the oldest rows, whichever side they came from.
  if (merged.size() > limit) merged.resize(limit);
  return merged;
}

// Finds reviews the app holds but the service lacks, among the rows the service itself sent. With
// a and b reviewed in the app, rows a, b and c from the service and only a reviewed there, the
// result is b. A repeated row gives its id once.
std::vector<std::string> reviews_to_resend(const IdSet& app_reviewed,
                                           std::span<const ThreatLogEntry> service_rows,
                                           std::span<const std::string> service_reviewed) {
  std::vector<std::string> out;
  for (const auto& row : service_rows) {
    if (!app_reviewed.contains(row.id)) continue;
    if (std::find(service_reviewed.begin(), service_reviewed.end(), row.id) != service_reviewed.end())
      continue;
    if (std::find(out.begin(), out.end(), row.id) == out.end()) out.push_back(row.id);
  }
  return out;
}

// The checks on the record's text come before the first look at the disk, and the file is handed
// to `trash` only when every check has passed. That function is passed in, so the caller decides
// how the file is removed.
std::expected<void, std::string> delete_detected_file(const ThreatLogEntry& row, const Trash& trash) {
  if (row.action != "reported") return std::unexpected(std::string(kNotWaiting));
  if (!reveal::is_local_absolute_path(row.path)) return std::unexpected(std::string(kNotOwnDrive));
  if (is_protected_location(system_folders(), row.path)) return std::unexpected(std::string(kProtectedFile));
  const auto path = std::filesystem::absolute(std::filesystem::path(row.path));
  auto facts = platform::fs::facts_of(path);
  if (!facts) return std::unexpected(std::string(kGone));
  if (facts->kind == platform::fs::FileKind::folder || facts->name_surrogate)
    return std::unexpected(std::string(kNotAFile));
  auto found = DateTime::parse_rfc3339(row.detected_at);
  // Without a readable detection time there is no telling whether the file is still the one found,
  // so it is left alone.
  if (!found) return std::unexpected(std::string(kUnknownTime));
  const auto modified = DateTime::from_sys(facts->modified);
  // A change up to 120 seconds after the detection is tolerated. The nanoseconds decide only at
  // exactly 120: for a detection at 10:00:00.5, a change at 10:02:00.5 passes and one at
  // 10:02:00.6 is refused.
  if (modified.seconds - found->seconds > 120 ||
      (modified.seconds - found->seconds == 120 && modified.nanos > found->nanos))
    return std::unexpected(std::string(kChangedSince));
  return trash(path);
}

namespace {

struct Parts {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<ProtectionLink> link;
};

// Holding shared pointers keeps the database and the link alive for the whole command. Both must
// be present, even if the link turns out to be down.
std::expected<Parts, std::string> parts_of(ipc::Invoke& call) {
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  return Parts{*database, *link};
}

// The service's rows, or the app's newest 500 rows with the link down.
std::expected<std::vector<ThreatLogEntry>, std::string> history_rows(Parts& p) {
  auto mine =
      with_error_text(db::sqlite::threat_log_query(*p.database, db::sqlite::ThreatFilter::All, kMostRows));
  // A failed local read ends here, before the service is asked. With the link up the two lists are
  // merged, and a failed service request is an error, not a reason to answer with local rows
  // alone.
  if (!p.link->is_up() || !mine) return mine;
  auto theirs =
      settings::ask_data_as<std::vector<ThreatLogEntry>>(*p.link, limit_request("detections", kMostRows));
  if (!theirs) return std::unexpected(theirs.error());
  return merge_detections(std::move(*theirs), std::move(*mine), kMostRows);
}

// Searches the merged list, so a detection older than its newest kMostRows rows is not found.
std::expected<ThreatLogEntry, std::string> find_detection(Parts& p, std::string_view id) {
  auto rows = history_rows(p);
  if (!rows) return std::unexpected(rows.error());
  auto row = std::find_if(rows->begin(), rows->end(), [&](const ThreatLogEntry& r) { return r.id == id; });
  if (row == rows->end()) return std::unexpected(std::string(kNotInHistory));
  return *row;
}

// The time of the newest full scan in a scan history (its completion).
std::optional<DateTime> last_full_scan_of(std::span<const engine::scanner::ScanHistoryEntry> history) {
  std::optional<DateTime> last;
  for (const auto& entry : history) {
    if (entry.scan_type != "full") continue;
    auto at = DateTime::parse_rfc3339(entry.completed_at);
    // Keeps the latest time seen, so the history may come in any order. Entries whose time cannot
    // be read are passed over.
    if (at &&
        (!last || at->seconds > last->seconds || (at->seconds == last->seconds && at->nanos > last->nanos)))
      last = *at;
  }
  return last;
}

}  // namespace

ipc::Answer get_threat_log(ipc::Invoke& call) {
  // No cap is set here, so a given limit is used as it stands.
  auto limit = limit_of(call, kDefaultThreatLogLimit, std::nullopt);
  if (!limit) return std::unexpected(limit.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  // While the link is up only the service answers; if it fails, its error is returned without
  // falling back to the database.
  if (p->link->is_up()) {
    auto rows = settings::ask_data_as<std::vector<engine::scanner::ThreatInfo>>(
        *p->link, limit_request("threat_log", *limit));
    if (!rows) return std::unexpected(rows.error());
    return codec::to_value(*rows);
  }
  auto rows = db::sqlite::recent_threats(*p->database, *limit);
  if (!rows) return std::unexpected(error_text(rows.error()));
  return codec::to_value(*rows);
}

ipc::Answer get_findings(ipc::Invoke& call) {
  auto given = call.optional_arg<std::uint32_t>("limit");
  if (!given) return std::unexpected(given.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  if (p->link->is_up()) {
    auto rows = settings::ask_data_as<std::vector<db::Finding>>(
        *p->link, limit_request("findings", given->value_or(kDefaultFindingsLimit)));
    if (!rows) return std::unexpected(rows.error());
    return codec::to_value(*rows);
  }
  auto rows = db::sqlite::findings(*p->database);
  if (!rows) return std::unexpected(error_text(rows.error()));
  // The local read takes no limit, so the list is cut here, to kMostRows at most.
  const std::size_t most = std::min(given->value_or(kDefaultFindingsLimit), kMostRows);
  if (rows->size() > most) rows->resize(most);
  return codec::to_value(*rows);
}

ipc::Answer get_detection_history(ipc::Invoke& call) {
  auto limit = limit_of(call, kDefaultHistoryLimit, kMostRows);
  if (!limit) return std::unexpected(limit.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  auto& database = *p->database;
  // Taken once, so that all rows are judged against the same moment.
  const DateTime now = DateTime::now();
  if (!p->link->is_up()) {
    auto [reviewed, waiting] = db::sqlite::review_state(database);
    auto rows = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, *limit);
    if (!rows) return std::unexpected(error_text(rows.error()));
    auto alerts = db::sqlite::threats_by_short_id(database, *rows, waiting);
    if (!alerts) return std::unexpected(error_text(alerts.error()));
    // These rows are appended without sorting, after the limited ones, so the answer can be longer
    // than the limit.
    rows->insert(rows->end(), alerts->begin(), alerts->end());
    return codec::to_value(
        build_history(*rows, reviewed, waiting, db::sqlite::last_full_scan_at(database), now));
  }

  auto& link = *p->link;
  // Of the three requests only the detections are essential. Without the scans the last full scan
  // is unknown, and without the reviews only those marked in the app count.
  auto scans = settings::ask_data_as<std::vector<engine::scanner::ScanHistoryEntry>>(
      link, limit_request("scan_history", 200));
  auto reviews = settings::ask_data_as<db::ReviewsSeen>(link, json::Value{{"op", "reviews"}});
  auto theirs = settings::ask_data_as<std::vector<ThreatLogEntry>>(link, limit_request("detections", *limit));
  if (!theirs) return std::unexpected(theirs.error());
  auto mine = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, *limit);
  if (!mine) return std::unexpected(error_text(mine.error()));
  // Copied before the merge, which moves the rows away and may cut some off; the resend below
  // needs the service's full list.
  const std::vector<ThreatLogEntry> service_rows = *theirs;
  auto rows = merge_detections(std::move(*theirs), std::move(*mine), *limit);

  auto [reviewed, waiting] = db::sqlite::review_state(database);
  if (reviews) {
    for (const auto& id : reviews_to_resend(reviewed, service_rows, reviews->reviewed)) {
      // A failed resend is only logged. The list is worked out afresh on each call, so the review
      // is tried again the next time.
      if (auto sent = link.ask_done(json::Value{{"op", "mark_reviewed"}, {"id", id}}); !sent)
        history_log()->warn("A review made here did not reach the background service again: {}",
                            sent.error());
    }
    // Reviews from both sides add up, but the waiting list is the service's alone and replaces the
    // app's.
    reviewed.insert(reviews->reviewed.begin(), reviews->reviewed.end());
    waiting = IdSet(reviews->waiting_in_console.begin(), reviews->waiting_in_console.end());
  } else {
    // With no word from the service, no row is shown as waiting in the console.
    waiting.clear();
  }
  const auto last_full = scans ? last_full_scan_of(*scans) : std::nullopt;
  return codec::to_value(build_history(rows, reviewed, waiting, last_full, now));
}

ipc::Answer mark_detection_reviewed(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  // The app's database is tried first. An unknown id is not yet a failure, since the service may
  // hold the detection.
  auto marked = db::sqlite::mark_reviewed(*p->database, *id);
  if (!marked) return std::unexpected(error_text(marked.error()));
  bool accepted = false;
  if (p->link->is_up()) {
    accepted = p->link->ask_done(json::Value{{"op", "mark_reviewed"}, {"id", *id}}).has_value();
    // The service knew the detection and the app did not: the id is stored here as well, so the
    // app's own record includes the review.
    if (accepted && !*marked) {
      if (auto added = db::sqlite::add_reviewed_detection(*p->database, *id); !added)
        return std::unexpected(error_text(added.error()));
    }
  } else if (*marked) {
    // Only a review made with the link down is queued. If queueing fails, the mark stays and the
    // command succeeds.
    if (auto queued = db::sqlite::add_review_to_send(*p->database, *id); !queued)
      history_log()->warn("The review did not join the company report: {}", error_text(queued.error()));
  }
  // Fails only when neither side took the review. If just the app did, the next history call sends
  // it again, provided the service lists that row without a review.
  if (!*marked && !accepted) return std::unexpected(std::string(kNotMarkable));
  return nullptr;
}

ipc::Answer delete_detection_file(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  // The caller gives an id, not a path: the path to delete comes from the recorded detection.
  auto row = find_detection(*p, *id);
  if (!row) return std::unexpected(row.error());
  if (auto deleted = delete_detected_file(*row, platform::trash::move_to_trash); !deleted)
    return std::unexpected(deleted.error());
  const std::string name = text::from_path(std::filesystem::path(row->path).filename());
  const std::string message =
      fmt::format("{}, found as {}, went to the Recycle Bin", name.empty() ? row->path : name, row->name);
  // The file has already been moved by now, so a failed log entry gives a warning, not an error.
  if (auto logged = db::activity::add(*p->database, "file.deleted", "recycle_bin", true, message); !logged)
    history_log()->warn("The Activity Feed did not get its line: {}", error_text(logged.error()));
  return nullptr;
}

void register_commands(CommandTable& table) {
  // Each reads the database, asks the service or moves a file: blocking work.
  table.add("get_threat_log", CommandKind::Blocking, get_threat_log);
  table.add("get_findings", CommandKind::Blocking, get_findings);
  table.add("get_detection_history", CommandKind::Blocking, get_detection_history);
  table.add("mark_detection_reviewed", CommandKind::Blocking, mark_detection_reviewed);
  table.add("delete_detection_file", CommandKind::Blocking, delete_detection_file);
}

}  // namespace app_lib::commands::history
