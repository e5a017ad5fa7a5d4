// The handlers of the status, findings, threat-log, scan, quarantine and
// exclusion requests. Every list is cut to the caller's scope before it is
// limited, and every request that names a file, folder, finding, quarantine
// item or exclusion in another user's profile is refused unless the caller
// is an administrator.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/args.h"
#include "base/lists.h"
#include "base/records/vault.h"
#include "engine/quarantine/quarantine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/findings_marks.h"
#include "engine/scanner/paths.h"
#include "engine/vault/vault.h"
#include "platform/fs/fs.h"
#include "net/pipe/request_digest.h"
#include "service/protection/requests_util.h"
#include "service/protection/status_findings.h"
#include "store/db/classify.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/findings.h"
#include "store/db/quarantine.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::protection_service::host {
namespace scan_requests {

using engine::scanner::ThreatInfo;

std::uint32_t capped(std::uint32_t limit) {
  return std::min(limit, kMostListed);
}

std::unexpected<std::string> refused(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// The service's-rights modules that a status reports.
constexpr std::string_view kServiceModules[] = {"realtime", "usb-guard", "process"};

// The status without the host's module state: each service module's stored
// switch (on unless stored "false") and the caller's own finding counts.
Status plain_status(DispatchParts& parts, const Caller& caller, const PathScope& scope) {
  Status status;
  for (auto id : kServiceModules) {
    auto stored = db::sqlite::get_setting(*parts.database, fmt::format("module.{}.enabled", id));
    const bool enabled = !(stored && *stored && **stored == "false");
    status.modules.push_back({std::string(id), enabled, false, false});
  }
  if (parts.session_scan_folders) status.folders = parts.session_scan_folders(caller.session, caller.is_admin);
  // A status never fails: counts that cannot be read are zeros.
  if (auto summary = read_finding_summary(*parts.database, scope, row_owner(caller)))
    status.findings = *summary;
  return status;
}

// The quarantined item of this id, byte for byte.
std::expected<std::optional<app_lib::quarantine::QuarantineItem>, std::string> quarantined_item(
    DispatchParts& parts, std::string_view id) {
  auto items = db::sqlite::quarantined_items(*parts.database);
  if (!items) return std::unexpected(error_text(items.error()));
  return lists::find_quarantine_item(*items, id);
}

// Whose vault copy an id with no quarantined row names: the original path in
// the copy's metadata. Nothing when the vault holds no metadata for it.
std::expected<std::optional<std::string>, std::string> vault_copy_path(engine::vault::Vault& vault,
                                                                       std::string_view id) {
  auto paths = vault.parse_item_id(id);
  if (!paths) return std::optional<std::string>{};  // no copy can exist under such an id
  std::error_code ec;
  const bool meta_there = std::filesystem::exists(paths->meta_file, ec);
  if (ec) return std::unexpected(fmt::format("could not look at the quarantined copy: {}", ec.message()));
  if (!meta_there) {
    if (std::filesystem::exists(paths->vault_file, ec) || ec)
      return std::unexpected(std::string("the quarantined copy has no record of where it came from"));
    return std::optional<std::string>{};
  }
  std::ifstream in(paths->meta_file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto meta = codec::from_text<engine::vault::VaultMeta>(text);
  if (!meta) return std::unexpected(std::string("the quarantined copy's record does not read"));
  return std::optional<std::string>(meta->original_path);
}

Handled list_quarantine(DispatchParts& parts, const Caller& caller, const PathScope& scope) {
  auto items = db::sqlite::quarantined_items(*parts.database, row_owner(caller));
  if (!items) return std::unexpected(error_text(items.error()));
  return data_reply(keep_in_scope(std::move(*items), scope, [](const app_lib::quarantine::QuarantineItem& i) {
    return i.original_path;
  }));
}

Handled list_findings(DispatchParts& parts, std::uint32_t limit, const Caller& caller,
                      const PathScope& scope) {
  auto all = db::sqlite::findings(*parts.database, row_owner(caller));
  if (!all) return std::unexpected(error_text(all.error()));
  return data_reply(keep_in_scope(
      std::move(*all), scope, [](const db::Finding& f) { return f.path; }, limit));
}

Handled list_detections(DispatchParts& parts, std::uint32_t limit, const Caller& caller,
                        const PathScope& scope) {
  const auto seen_by = row_owner(caller);
  auto rows =
      db::sqlite::threat_log_query(*parts.database, db::sqlite::ThreatFilter::All, kMostListed, seen_by);
  if (!rows) return std::unexpected(error_text(rows.error()));
  const auto path_of = [](const db::ThreatLogEntry& r) { return r.path; };
  auto kept = keep_in_scope(std::move(*rows), scope, path_of, limit);
  const auto waiting = db::sqlite::console_waiting_ids(*parts.database);
  auto more = db::sqlite::threats_by_short_id(*parts.database, kept, waiting, seen_by);
  if (!more) return std::unexpected(error_text(more.error()));
  auto extra = keep_in_scope(std::move(*more), scope, path_of);
  kept.insert(kept.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  return data_reply(kept);
}

Handled list_reviews(DispatchParts& parts) {
  auto [reviewed, waiting] = db::sqlite::review_state(*parts.database);
  db::ReviewsSeen seen;
  seen.reviewed.assign(reviewed.begin(), reviewed.end());
  seen.waiting_in_console.assign(waiting.begin(), waiting.end());
  return data_reply(seen);
}

Handled list_threat_log(DispatchParts& parts, std::uint32_t limit, const Caller& caller,
                        const PathScope& scope) {
  auto rows = db::sqlite::recent_threats(*parts.database, kMostListed, row_owner(caller));
  if (!rows) return std::unexpected(error_text(rows.error()));
  return data_reply(keep_in_scope(
      std::move(*rows), scope, [](const ThreatInfo& t) { return t.path; }, limit));
}

Handled app_stats(DispatchParts& parts, const Caller& caller) {
  engine::scanner::AppStats copy;
  {
    // Released before the database is read.
    auto stats = parts.state->stats->lock();
    if (!stats) return std::unexpected(stats.error());
    copy = **stats;
  }
  return data_reply(db::sqlite::count_scans(*parts.database, copy, row_owner(caller)));
}

Handled module_alerts(DispatchParts& parts, const Caller& caller) {
  auto counts = db::sqlite::detection_counts(*parts.database, row_owner(caller));
  if (!counts) return std::unexpected(error_text(counts.error()));
  json::Value out = json::Value::object();
  for (const auto& [module, count] : *counts) {
    if (count.count <= 0) continue;
    out[module] = json::Value::array(
        {json::Value(count.count), count.latest ? json::Value(*count.latest) : json::Value(nullptr)});
  }
  return Reply::data(std::move(out));
}

// A trust of content without an owner counts for everyone's files.
bool counts_for_everyone(const db::exclusions::OwnedExclusion& row) {
  return !row.owner_sid && row.kind == "file" && row.sha256;
}

// The caller's own rows, every trust that counts for everyone (a path in
// another person's profile shown as "Another user's file"), and the other
// rows without an owner that the scope allows.
Handled list_exclusions(DispatchParts& parts, const Caller& caller, const PathScope& scope) {
  auto all = db::exclusions::list_with_owners(*parts.database);
  if (!all) return std::unexpected(error_text(all.error()));
  std::vector<app_lib::quarantine::Exclusion> shown;
  for (auto& row : *all) {
    if (!sees_row(caller, row.owner_sid)) continue;
    if (row.owner_sid || caller.is_admin) {
      shown.push_back(std::move(row));
    } else if (counts_for_everyone(row)) {
      row.path = scope.shown_path(row.path);
      shown.push_back(std::move(row));
    } else if (scope.allows(row.path)) {
      shown.push_back(std::move(row));
    }
  }
  return data_reply(shown);
}

// The rights a caller's scan reads with.
std::expected<std::shared_ptr<const platform::user_access::Identity>, std::string> scan_person(
    const DispatchParts& parts, const Caller& caller) {
  auto person = parts.person_of ? parts.person_of(caller) : std::nullopt;
  if (!person) return std::unexpected(std::string("The service could not tell whose request this is."));
  return std::make_shared<const platform::user_access::Identity>(std::move(*person));
}

// Whether the person could read the file as it was taken: it was theirs, or
// its kept mode lets its group (of which they are a member) or everyone read.
bool could_read_as_taken(const platform::user_access::Identity& person,
                         const app_lib::quarantine::QuarantineItem& item) {
  const auto origin = commands::quarantine::origin_of(item);
  if (origin.owner && *origin.owner == person.uid) return true;
  if (!origin.mode) return false;
  if ((*origin.mode & 0004) != 0) return true;
  if ((*origin.mode & 0040) == 0 || !origin.group) return false;
  return person.gid == *origin.group ||
         std::find(person.groups.begin(), person.groups.end(), *origin.group) != person.groups.end();
}

// Whether the caller may restore or delete the quarantined item: its file's
// place must be in the caller's scope and no other person's request may have
// taken it. Then an administrator always may; a person may when the file was
// taken at their request (their own scan read it with their rights), was
// theirs, or could be read by them as it was (its kept owner, group and
// mode); a row of an older release that kept nothing of the file counts as
// theirs inside their own profile folder where they could remove it. Anyone else needs an
// administrator's approval of that one request: true then.
std::expected<bool, std::string> needs_approval(DispatchParts& parts,
                                                const app_lib::quarantine::QuarantineItem& item,
                                                const Caller& caller, const PathScope& scope) {
  if (!scope.allows(item.original_path)) return refused(kOtherUsersFile);
  if (caller.is_admin) return false;
  const auto callers = [&](const std::optional<std::string>& sid) { return sid && sees_row(caller, sid); };
  if (callers(item.owner_sid) || callers(item.file_owner_sid)) return false;
  if (item.owner_sid) return refused(kOtherUsersFile);
  auto person = scan_person(parts, caller);
  if (!person) return std::unexpected(person.error());
  if (could_read_as_taken(**person, item)) return false;
  const bool kept_nothing = !item.file_owner_sid && !item.file_mode;
  if (kept_nothing && scope.inside_own(item.original_path) &&
      platform::user_access::could_remove(**person, platform::fs::path_of_bytes(item.original_path), std::nullopt))
    return false;
  return true;
}

// The rights check of a restore or delete with the approvals: nothing when
// it may go on, else the refusal or the needs-administrator reply.
std::optional<Handled> check_item_rights(DispatchParts& parts, const app_lib::quarantine::QuarantineItem& item,
                                         const Request& request, const Caller& caller, const PathScope& scope) {
  auto needed = needs_approval(parts, item, caller, scope);
  if (!needed) return Handled(std::unexpected(needed.error()));
  if (!*needed) return std::nullopt;
  if (parts.approvals.take(approval_digest(request), caller.session, std::chrono::steady_clock::now()))
    return std::nullopt;
  return Handled(Reply(reply::NeedsAdmin{std::string(kNeedsItemApproval)}));
}

Handled restore_item(DispatchParts& parts, std::string_view id, const Request& request, const Caller& caller,
                     const PathScope& scope) {
  auto item = quarantined_item(parts, id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return refused(kNoLongerQuarantined);
  if (auto stopped = check_item_rights(parts, **item, request, caller, scope)) return std::move(*stopped);
  if (!parts.vault) return std::unexpected(missing_part("quarantine vault"));
  if (!parts.restore_writer) return std::unexpected(missing_part("way of writing files for a person"));
  auto restored = commands::quarantine::restore(id, *parts.database, *parts.vault, parts.restore_writer,
                                                {caller.session, caller.user_sid, row_owner(caller)},
                                                commands::quarantine::origin_of(**item));
  if (!restored) return std::unexpected(restored.error());
  return Reply::done();
}

Handled delete_item(DispatchParts& parts, std::string_view id, const Request& request, const Caller& caller,
                    const PathScope& scope) {
  if (!parts.vault) return std::unexpected(missing_part("quarantine vault"));
  auto item = quarantined_item(parts, id);
  if (!item) return std::unexpected(item.error());
  if (*item) {
    if (auto stopped = check_item_rights(parts, **item, request, caller, scope)) return std::move(*stopped);
  } else if (!caller.is_admin) {
    // No listed row: the vault copy's own record says where the file was,
    // and nothing says whose it was.
    auto owner_path = vault_copy_path(*parts.vault, id);
    if (!owner_path) return std::unexpected(owner_path.error());
    if (*owner_path) {
      app_lib::quarantine::QuarantineItem unlisted;
      unlisted.original_path = std::move(**owner_path);
      if (auto stopped = check_item_rights(parts, unlisted, request, caller, scope)) return std::move(*stopped);
    }
  }
  auto deleted = commands::quarantine::delete_permanently(id, *parts.database, *parts.vault);
  if (!deleted) return std::unexpected(deleted.error());
  return Reply::done();
}

Handled item_held(DispatchParts& parts, std::string_view id, const PathScope& scope) {
  if (!parts.vault) return Reply::data(false);
  auto item = quarantined_item(parts, id);
  if (!item || !*item || !scope.allows((*item)->original_path)) return Reply::data(false);
  return Reply::data(parts.vault->restore(id).has_value());
}

Handled start_named_scan(DispatchParts& parts, const std::string& scan_type, const Caller& caller,
                         const PathScope& scope) {
  if (scan_type == "full") {
    auto started = start_scan(parts, "full", std::nullopt, caller, scope);
    if (!started) return std::unexpected(started.error());
    return Reply::done();
  }
  if (scan_type == "quick") {
    std::vector<std::string> folders;
    if (parts.session_scan_folders) folders = parts.session_scan_folders(caller.session, caller.is_admin);
    if (folders.empty()) return refused(kNoScanFolders);
    auto started = start_scan(parts, "quick", std::move(folders), caller, scope);
    if (!started) return std::unexpected(started.error());
    return Reply::done();
  }
  return std::unexpected(fmt::format("{} is not a scan that can be started this way", scan_type));
}

// The folder of a custom scan as it will really be walked: opened with no
// link on its way, and the scope tested on the real path of that handle. A
// folder that leads through a link is refused; the link's target only picks
// the sentence. The walk opens the folder once more and tests that open
// again, so a swap between the two only leaves the folder out.
Handled start_custom_scan(DispatchParts& parts, const std::string& folder, const Caller& caller,
                          const PathScope& scope) {
  const std::string cannot = fmt::format("{} is not a folder that can be scanned.", folder);
  if (!scope.allows(folder)) return refused(kOtherUsersFolder);
  const std::filesystem::path given(folder);
  if (!given.is_absolute()) return std::unexpected(cannot);
  // Opened as the person asking: a folder they could not open is not theirs
  // to scan.
  std::shared_ptr<const platform::user_access::Identity> person;
  if (!caller.is_admin) {
    auto asking = scan_person(parts, caller);
    if (!asking) return std::unexpected(asking.error());
    person = std::move(*asking);
  }
  auto opened = platform::fs::Directory::open_no_links(given, person);
  if (!opened) {
    if (!platform::fs::leads_through_link(opened.error())) return std::unexpected(cannot);
    std::error_code ec;
    const auto target = std::filesystem::canonical(given, ec);
    if (!ec && !scope.allows_real(engine::scanner::path_to_string(target))) return refused(kOtherUsersFolder);
    return std::unexpected(cannot);
  }
  auto real = opened->real_path();
  if (!real) return std::unexpected(cannot);
  const std::string walked = engine::scanner::path_to_string(*real);
  if (!scope.allows_real(walked)) return refused(kOtherUsersFolder);
  auto started =
      start_scan(parts, "custom", std::vector<std::string>{platform::fs::own_bytes(*real)}, caller, scope);
  if (!started) return std::unexpected(started.error());
  return Reply::done();
}

Handled start_recheck(DispatchParts& parts, const Caller& caller, const PathScope& scope) {
  auto rows = db::sqlite::findings_for_service(*parts.database, row_owner(caller));
  if (!rows) return std::unexpected(error_text(rows.error()));
  std::vector<std::string> paths;
  for (const auto& row : *rows) {
    if (scope.allows(row.path)) paths.push_back(row.path_bytes.value_or(row.path));
  }
  if (paths.empty()) return Reply::data(0);
  const auto count = static_cast<std::uint32_t>(paths.size());
  auto started = start_scan(parts, "recheck", std::move(paths), caller, scope);
  if (!started) return std::unexpected(started.error());
  return Reply::data(count);
}

Handled scan_progress(DispatchParts& parts, const Caller& caller, const PathScope& scope) {
  auto snapshot = engine::scanner::progress_snapshot(*parts.state->scan);
  if (!snapshot) return std::unexpected(snapshot.error());
  engine::scanner::ScanProgress& progress = *snapshot;
  // Another person's findings are never shown, nor the file another
  // person's scan reads.
  std::erase_if(progress.threats, [&](const ThreatInfo& t) { return !sees_row(caller, t.owner_sid); });
  progress.threats =
      keep_in_scope(std::move(progress.threats), scope, [](const ThreatInfo& t) { return t.path; });
  std::set<std::string, std::less<>> seen;
  for (const auto& threat : progress.threats) seen.insert(threat.id);
  std::erase_if(progress.quarantined_ids, [&](const std::string& id) { return !seen.contains(id); });
  std::erase_if(progress.reviewable_ids, [&](const std::string& id) { return !seen.contains(id); });
  std::erase_if(progress.system_ids, [&](const std::string& id) { return !seen.contains(id); });
  progress.threats_found = static_cast<std::uint32_t>(progress.threats.size());
  progress.current_file = check_scan_owner(parts, caller) ? scope.shown_path(progress.current_file)
                                                          : std::string(kOtherUsersFileShown);
  return data_reply(progress);
}

using StateStep = std::expected<void, std::string> (*)(Guarded<engine::scanner::ScanState>&);

Handled owned_scan_step(DispatchParts& parts, const Caller& caller, StateStep step) {
  if (auto owner = check_scan_owner(parts, caller); !owner) return std::unexpected(owner.error());
  if (auto done = step(*parts.state->scan); !done) return std::unexpected(done.error());
  return Reply::done();
}

Handled quarantine_reported(DispatchParts& parts, std::string_view id, const Caller& caller,
                            const PathScope& scope) {
  if (auto owner = check_finding_owner(parts, id, caller, scope); !owner)
    return std::unexpected(owner.error());
  if (!parts.vault) return std::unexpected(missing_part("quarantine vault"));
  // A person takes into the quarantine only what they could remove.
  std::shared_ptr<const platform::user_access::Identity> person;
  if (!caller.is_admin) {
    auto asking = scan_person(parts, caller);
    if (!asking) return std::unexpected(asking.error());
    person = std::move(*asking);
  }
  auto item = commands::quarantine::quarantine_reported(id, *parts.state->scan, *parts.state->stats,
                                                        *parts.database, *parts.vault, person.get());
  if (!item) return std::unexpected(item.error());
  return data_reply(*item);
}

// A person's trust is that person's; an administrator's counts for everyone.
Handled trust_reported(DispatchParts& parts, std::string_view id, const Caller& caller,
                       const PathScope& scope) {
  if (auto owner = check_finding_owner(parts, id, caller, scope); !owner)
    return std::unexpected(owner.error());
  auto exclusion = commands::scan::mark_safe(id, *parts.state->scan, *parts.database, row_owner(caller));
  if (!exclusion) return std::unexpected(error_text(exclusion.error()));
  return data_reply(*exclusion);
}

Handled exclude_reported(DispatchParts& parts, std::string_view id, const Caller& caller,
                         const PathScope& scope) {
  if (auto owner = check_finding_owner(parts, id, caller, scope); !owner)
    return std::unexpected(owner.error());
  auto excluded = commands::scan::exclude_folder(id, *parts.state->scan, *parts.database);
  if (!excluded) return std::unexpected(error_text(excluded.error()));
  return data_reply(*excluded);
}

Handled exclude_folder(DispatchParts& parts, const std::string& folder, const PathScope& scope) {
  if (!scope.allows(folder)) return refused(kOtherUsersFolder);
  std::error_code ec;
  // A relative text would be read against the service's own folder, not the caller's.
  const std::filesystem::path given(folder);
  if (!given.is_absolute() || !std::filesystem::is_directory(given, ec) || ec)
    return std::unexpected(fmt::format("{} is not a folder.", folder));
  if (engine::scanner::is_windows_path(db::exclusions::resolved_folder(folder)))
    return refused(commands::scan::kSystemFolder);
  auto added = db::exclusions::add_folder(*parts.database, folder);
  if (!added) return std::unexpected(error_text(added.error()));
  return data_reply(*added);
}

Handled remove_exclusion(DispatchParts& parts, std::string_view id, const Caller& caller,
                         const PathScope& scope) {
  auto all = db::exclusions::list_with_owners(*parts.database);
  if (!all) return std::unexpected(error_text(all.error()));
  for (const auto& exclusion : *all) {
    if (exclusion.id != id || caller.is_admin) continue;
    if (!sees_row(caller, exclusion.owner_sid)) return refused(kOtherUsersExclusion);
    if (exclusion.owner_sid) break;
    if (counts_for_everyone(exclusion)) return refused(kEveryonesExclusion);
    if (!scope.allows(exclusion.path)) return refused(kOtherUsersExclusion);
  }
  if (auto removed = db::exclusions::remove(*parts.database, id); !removed)
    return std::unexpected(error_text(removed.error()));
  return Reply::done();
}

}  // namespace scan_requests

std::expected<void, std::string> check_scan_owner(DispatchParts& parts, const Caller& caller) {
  auto owner = parts.scan_owner->lock();
  if (!owner) return std::unexpected(owner.error());
  if (!caller.is_admin && **owner && ***owner != caller.user_sid)
    return std::unexpected(std::string(kOtherUsersScan));
  return {};
}

std::expected<void, std::string> check_finding_owner(DispatchParts& parts, std::string_view threat_id,
                                                     const Caller& caller, const PathScope& scope) {
  auto scan = parts.state->scan->lock();
  if (!scan) return std::unexpected(scan.error());
  for (const auto& threat : (*scan)->threats) {
    if (threat.id != threat_id) continue;
    // Another person's finding is theirs alone; one of the machine's own
    // checks is every person's whose scope holds its file.
    if (!sees_row(caller, threat.owner_sid)) return std::unexpected(std::string(kOtherUsersFile));
    if (!scope.allows(threat.path_bytes.value_or(threat.path)) || !scope.allows(threat.path))
      return std::unexpected(std::string(kOtherUsersFile));
    break;
  }
  return {};
}

std::expected<void, std::string> start_scan(DispatchParts& parts, std::string kind,
                                            std::optional<std::vector<std::string>> folders,
                                            const Caller& caller, const PathScope& scope) {
  auto tools = scan_tools_of(parts);
  tools.api = parts.api;
  // A person's scan reads only what that person could read; an
  // administrator's reads machine-wide.
  if (!caller.is_admin) {
    auto person = scan_requests::scan_person(parts, caller);
    if (!person) return std::unexpected(person.error());
    tools.root_rule.person = std::move(*person);
  }
  tools.root_rule.allowed = [scope](const std::filesystem::path& real) {
    return scope.allows_real(engine::scanner::path_to_string(real));
  };
  tools.owner_sid = row_owner(caller);
  auto begun =
      engine::scanner::begin_scan(std::move(kind), std::move(folders), *parts.state, std::move(tools));
  if (!begun) return std::unexpected(begun.error());
  if (auto owner = parts.scan_owner->lock()) **owner = caller.user_sid;
  return {};
}

std::optional<Handled> handle_scan_request(DispatchParts& parts, const Request& request, const Caller& caller,
                                           const PathScope& scope) {
  using namespace scan_requests;
  const auto& v = request.value;
  if (request.is<ops::Status>()) {
    return Reply(parts.status ? parts.status(caller, scope) : plain_status(parts, caller, scope));
  }
  if (request.is<ops::QuarantineList>()) return list_quarantine(parts, caller, scope);
  if (auto* op = std::get_if<ops::Findings>(&v)) return list_findings(parts, op->limit, caller, scope);
  if (auto* op = std::get_if<ops::Detections>(&v)) return list_detections(parts, op->limit, caller, scope);
  if (request.is<ops::Reviews>()) return list_reviews(parts);
  if (auto* op = std::get_if<ops::ThreatLog>(&v)) return list_threat_log(parts, op->limit, caller, scope);
  if (auto* op = std::get_if<ops::ScanHistory>(&v)) {
    auto rows = db::sqlite::scan_history(*parts.database, capped(op->limit), row_owner(caller));
    if (!rows) return std::unexpected(error_text(rows.error()));
    return data_reply(*rows);
  }
  if (request.is<ops::AppStats>()) return app_stats(parts, caller);
  if (request.is<ops::ModuleAlerts>()) return module_alerts(parts, caller);
  if (request.is<ops::Exclusions>()) return list_exclusions(parts, caller, scope);
  if (auto* op = std::get_if<ops::QuarantineRestore>(&v)) return restore_item(parts, op->id, request, caller, scope);
  if (auto* op = std::get_if<ops::QuarantineDelete>(&v)) return delete_item(parts, op->id, request, caller, scope);
  if (auto* op = std::get_if<ops::QuarantineHolds>(&v)) return item_held(parts, op->id, scope);
  if (auto* op = std::get_if<ops::ScanStart>(&v))
    return start_named_scan(parts, op->scan_type, caller, scope);
  if (auto* op = std::get_if<ops::ScanCustom>(&v)) return start_custom_scan(parts, op->folder, caller, scope);
  if (request.is<ops::ScanRecheck>()) return start_recheck(parts, caller, scope);
  if (request.is<ops::ScanProgress>()) return scan_progress(parts, caller, scope);
  if (request.is<ops::ScanPause>()) return owned_scan_step(parts, caller, engine::scanner::pause_scan_state);
  if (request.is<ops::ScanResume>())
    return owned_scan_step(parts, caller, engine::scanner::resume_scan_state);
  if (request.is<ops::ScanCancel>())
    return owned_scan_step(parts, caller, engine::scanner::cancel_scan_state);
  if (auto* op = std::get_if<ops::ReportedQuarantine>(&v))
    return quarantine_reported(parts, op->threat_id, caller, scope);
  if (auto* op = std::get_if<ops::ReportedTrust>(&v))
    return trust_reported(parts, op->threat_id, caller, scope);
  if (auto* op = std::get_if<ops::ReportedExclude>(&v))
    return exclude_reported(parts, op->threat_id, caller, scope);
  if (auto* op = std::get_if<ops::ExcludeFolder>(&v)) return exclude_folder(parts, op->folder, scope);
  if (auto* op = std::get_if<ops::RemoveExclusion>(&v)) return remove_exclusion(parts, op->id, caller, scope);
  return std::nullopt;
}

}  // namespace app_lib::protection_service::host
