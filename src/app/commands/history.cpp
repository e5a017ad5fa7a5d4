/*
 * Serves the threat log and the findings, and carries out the two actions on a single detection:
 * marking it reviewed and moving its file to the trash. Each command reads its arguments first,
 * then gets the database and the protection link together, and branches on whether the link is up.
 * With the link up the two list commands return the service's rows or its error and do not fall
 * back to the database. The two actions use the app's database on either branch: reviewing writes
 * its mark there before asking the service, and deleting looks its row up in the joined history
 * and logs the move afterwards.
 */
#include "app/commands/history.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/commands/quarantine.h"
#include "app/commands/settings.h"
#include "base/args.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/records/scan.h"
#include "base/shared.h"
#include "engine/fleet/sections.h"
#include "engine/protected_paths.h"
#include "engine/reveal_paths.h"
#include "engine/scanner/findings_marks.h"
#include "engine/scanner/paths.h"
#include "platform/fs/fs.h"
#include "platform/system/places.h"
#include "platform/fs/trash.h"
#include "store/db/activity.h"
#include "store/db/database.h"
#include "store/db/findings.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::history {

namespace {

using settings::ProtectionLink;

auto history_log() {
  return log::logger("app_lib::commands::quarantine");
}

// Reads the limit of a command: the given one capped, or the default.
std::expected<std::uint32_t, std::string> limit_of(const ipc::Invoke& call, std::uint32_t fallback,
                                                   std::optional<std::uint32_t> cap) {
  auto given = call.optional_arg<std::uint32_t>("limit");
  if (!given) return std::unexpected(given.error());
  const std::uint32_t limit = given->value_or(fallback);
  // With a cap of 500 a request for 800 becomes 500; with no cap, as get_threat_log calls it, 800
  // stays 800.
  return cap ? std::min(limit, *cap) : limit;
}

}  // namespace

std::expected<void, std::string> delete_detected_file(const ThreatLogEntry& row, const Trash& trash) {
  // Only a detection whose file was left in place has something to delete here; any other action
  // stops before the path is looked at.
  if (row.action != "reported") return std::unexpected(std::string(kNotWaiting));
  // The path is judged as text before facts_of touches the disk, so a path that is not local is
  // never opened from here.
  if (!reveal::is_local_absolute_path(row.path)) return std::unexpected(std::string(kNotOwnDrive));
  // Must come before the wider check below: a system file gets its own answer instead of that
  // check's advice to quarantine it.
  if (engine::scanner::is_windows_path(row.path)) return std::unexpected(std::string(scan::kSystemFile));
  if (is_protected_location(system_folders(), row.path)) return std::unexpected(std::string(kProtectedFile));
  const auto path = std::filesystem::absolute(std::filesystem::path(row.path));
  auto facts = platform::fs::facts_of(path);
  if (!facts) return std::unexpected(std::string(kGone));
  // Refuses folders and entries that stand for another name, so what goes to the trash is the file
  // itself and not a link to something else.
  if (facts->kind == platform::fs::FileKind::folder || facts->name_surrogate)
    return std::unexpected(std::string(kNotAFile));
  // An unreadable detection time is a refusal, because the comparison below would have nothing to
  // measure against.
  auto found = DateTime::parse_rfc3339(row.detected_at);
  if (!found) return std::unexpected(std::string(kUnknownTime));
  const auto modified = DateTime::from_sys(facts->modified);
  // Allows a change up to exactly 120 seconds after the detection. Found at 12:00:00.5, a file
  // modified at 12:02:00.4 passes: the seconds differ by 120 and the fraction is smaller. At
  // 12:02:00.6 the fraction is larger, and at 12:02:01 the difference is 121, so both are refused.
  if (modified.seconds - found->seconds > 120 ||
      (modified.seconds - found->seconds == 120 && modified.nanos > found->nanos))
    return std::unexpected(std::string(kChangedSince));
  return trash(path);
}

namespace {

using Parts = settings::DatabaseAndLink;

std::expected<Parts, std::string> parts_of(ipc::Invoke& call) {
  return settings::database_and_link(call);
}

// The service's rows, or the app's newest 500 rows with the link down.
std::expected<std::vector<ThreatLogEntry>, std::string> history_rows(Parts& p) {
  // The app's own rows are read first whatever the link says, since they are either the whole
  // answer or one half of the merge.
  auto mine =
      with_error_text(db::sqlite::threat_log_query(*p.database, db::sqlite::ThreatFilter::All, kMostRows));
  // A failed read of the app's rows ends the lookup here too, before the service is asked.
  if (!p.link->is_up() || !mine) return mine;
  auto theirs =
      settings::ask_data_as<std::vector<ThreatLogEntry>>(*p.link, protection_service::ops::Detections{kMostRows});
  // The service's failure is returned rather than the app's rows alone, which could lack the
  // detection being looked for.
  if (!theirs) return std::unexpected(theirs.error());
  return quarantine::merged_detections(std::move(*theirs), *mine, kMostRows);
}

std::expected<ThreatLogEntry, std::string> find_detection(Parts& p, std::string_view id) {
  // The search covers only what history_rows gives, and both sources are asked for at most 500
  // rows, so an older detection can be answered with kNotInHistory although it is still stored.
  auto rows = history_rows(p);
  if (!rows) return std::unexpected(rows.error());
  auto row = std::find_if(rows->begin(), rows->end(), [&](const ThreatLogEntry& r) { return r.id == id; });
  if (row == rows->end()) return std::unexpected(std::string(kNotInHistory));
  // Hands out a copy, because the list it was found in ends with this function.
  return *row;
}

}  // namespace

ipc::Answer get_threat_log(ipc::Invoke& call) {
  auto limit = limit_of(call, kDefaultThreatLogLimit, std::nullopt);
  if (!limit) return std::unexpected(limit.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  if (p->link->is_up()) {
    auto rows = settings::ask_data_as<std::vector<engine::scanner::ThreatInfo>>(
        *p->link, protection_service::ops::ThreatLog{*limit});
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
        *p->link, protection_service::ops::Findings{given->value_or(kDefaultFindingsLimit)});
    if (!rows) return std::unexpected(rows.error());
    return codec::to_value(*rows);
  }
  auto rows = db::sqlite::findings(*p->database);
  if (!rows) return std::unexpected(error_text(rows.error()));
  // The database read takes no limit, so the cut is made here: no limit gives 20, 100 gives 100
  // and 800 gives 500.
  const std::size_t most = std::min(given->value_or(kDefaultFindingsLimit), kMostRows);
  return codec::to_value(lists::findings_with_state_words(std::move(*rows), most));
}

ipc::Answer mark_detection_reviewed(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  // Tells two things apart: an error ends the command, while a plain false means the app's
  // database had nothing to mark and the service may still accept the id.
  auto marked = db::sqlite::mark_reviewed(*p->database, *id);
  if (!marked) return std::unexpected(error_text(marked.error()));
  bool accepted = false;
  if (p->link->is_up()) {
    accepted = settings::ask_done(*p->link, protection_service::ops::MarkReviewed{*id}).has_value();
    // The service knew the detection and the app did not; the id is then added to the app's list
    // too, so that both hold the review.
    if (accepted && !*marked) {
      if (auto added = db::sqlite::add_reviewed_detection(*p->database, *id); !added)
        return std::unexpected(error_text(added.error()));
    }
  } else if (*marked) {
    // For the company's report, when the console knows this computer.
    fleet::queue_reviewed_finding(*p->database, *id);
  }
  // One acceptance is enough. If the app's database marked it and the service refused, the command
  // still succeeds; the error needs both to have declined.
  if (!*marked && !accepted) return std::unexpected(std::string(kNotMarkable));
  return nullptr;
}

ipc::Answer delete_detection_file(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  auto row = find_detection(*p, *id);
  if (!row) return std::unexpected(row.error());
  // The checks work on the stored row and not on anything the page sent: the page gives only an
  // id, so it cannot name a path of its own.
  if (auto deleted = delete_detected_file(*row, platform::trash::move_to_trash); !deleted)
    return std::unexpected(deleted.error());
  const std::string name = text::from_path(std::filesystem::path(row->path).filename());
  const std::string message =
      fmt::format("{}, found as {}, went to the {}", name.empty() ? row->path : name, row->name,
                  platform::places().trash);
  // The file has already moved by now, so a failed log line is only a warning; returning an error
  // would tell the page that the deletion failed.
  if (auto logged = db::activity::add(*p->database, "file.deleted", "recycle_bin", true, message); !logged)
    history_log()->warn("The Activity Feed did not get its line: {}", error_text(logged.error()));
  return nullptr;
}

void register_commands(CommandTable& table) {
  // Each reads the database, asks the service or moves a file: blocking work.
  table.add("get_threat_log", CommandKind::Blocking, get_threat_log);
  table.add("get_findings", CommandKind::Blocking, get_findings);
  table.add("mark_detection_reviewed", CommandKind::Blocking, mark_detection_reviewed);
  table.add("delete_detection_file", CommandKind::Blocking, delete_detection_file);
}

}  // namespace app_lib::commands::history
