/*
 * Moves flagged files into the vault, brings them back or deletes them for good, and builds the
 * quarantine and detection lists. The vault holds the bytes and the database the rows, so the
 * order of steps matters: a file enters the vault before its row is written, and a restore writes
 * the file back before its vault copy and row are settled. Both ways in meet in persist_item, both
 * ways back in after_write_back. The last functions merge the service's rows with the app's own
 * and work out which detections still need a review.
 */
#include "engine/quarantine/quarantine.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <fmt/format.h>
#include "base/args.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/shared.h"
#include "engine/hasher.h"
#include "engine/scanner/findings_marks.h"
#include "engine/scanner/paths.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "net/pipe/protection_link.h"
#include "platform/fs/fs.h"
#include "platform/fs/user_access.h"
#include "platform/process/session_processes.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::quarantine {

namespace {

using engine::scanner::ScanState;
using engine::vault::Vault;
using settings::ProtectionLink;

auto quarantine_log() {
  return log::logger("app_lib::commands::quarantine");
}

// A path with no last part, such as one that ends in a separator, gives "unknown", so the item's
// name is never empty.
std::string last_component(std::string_view path) {
  const std::string name = text::from_path(std::filesystem::path(std::string(path)).filename());
  return name.empty() ? "unknown" : name;
}

// The steps after the bytes of an item were written back: the item's files
// go, the file is trusted by its content, the row and the threat log say it
// was restored.
std::expected<void, std::string> after_write_back(std::string_view id, const std::filesystem::path& original,
                                                  const std::string& sha256, db::Database& database, Vault& vault,
                                                  const std::optional<std::string>& truster) {
  const std::string path = text::from_path(original);
  vault.finish_restore(id, original);
  // The file is already back at this point, so a failure to trust it or to write the threat log is
  // only logged. A failure to mark the row is the one that reaches the caller.
  if (auto trusted = db::exclusions::add_file(database, path, sha256, truster); !trusted) {
    quarantine_log()->warn("Could not trust the restored file {}: {}", path, error_text(trusted.error()));
  }
  auto marked = db::sqlite::mark_quarantine_restored(database, id);
  if (!marked) return std::unexpected(error_text(marked.error()));
  if (auto logged = db::sqlite::set_threat_action_if(database, id); !logged)
    quarantine_log()->warn("Could not record the restore in the threat log: {}", error_text(logged.error()));
  if (*marked) {
    quarantine_log()->info("Restored quarantine item: {}", id);
  } else {
    quarantine_log()->warn("Quarantine item not found: {}", id);
  }
  return {};
}

std::expected<engine::vault::Restored, std::string> open_item(std::string_view id, Vault& vault) {
  // Asked first so that a row whose copy is gone gets its own message instead of the vault's
  // error.
  if (!vault.holds_item(id)) return std::unexpected(std::string(kCopyMissing));
  return vault.restore(id);
}

bool is_monitor_alert(const db::ThreatLogEntry& row) {
  return row.action == "alerted" && db::sqlite::is_monitor_alert_type(row.threat_type);
}

}  // namespace

// Takes a finding into the vault without asking anyone, and writes its row only once the vault has
// succeeded. On failure the database is left as it was and the reason goes both to the log and to
// the caller.
std::expected<void, std::string> quarantine_finding(const ThreatInfo& finding,
                                                    const std::optional<std::string>& expected_sha256,
                                                    db::Database& database, engine::vault::Vault* vault,
                                                    std::string_view source,
                                                    const platform::user_access::Identity* person) {
  if (vault == nullptr) {
    quarantine_log()->error("No quarantine vault; {} left in place", finding.path);
    return std::unexpected(fmt::format("No quarantine vault; {} left in place", finding.path));
  }
  std::expected<std::uint64_t, std::string> taken;
  platform::user_access::FileOrigin origin;
  // A name that is not valid text is acted on by its own bytes.
  const std::filesystem::path path(finding.path_bytes.value_or(finding.path));
  // In the service the vault is given the hash of the flagged bytes, so a finding without one is
  // refused. Outside it the file is taken without a hash, and the expected one is not used.
  if (vault->in_service()) {
    if (!expected_sha256) {
      taken = std::unexpected(
          fmt::format("{} was never hashed, so it is not known which bytes were flagged", finding.path));
    } else {
      taken = vault->quarantine_file(path, finding.id, *expected_sha256, person, &origin);
    }
  } else {
    taken = vault->read_for_quarantine(path, finding.id, &origin);
  }
  if (!taken) {
    quarantine_log()->error("Failed to quarantine {}: {}", finding.path, taken.error());
    return std::unexpected(taken.error());
  }
  (void)persist_item(finding, *taken, database, source, origin);
  return {};
}

// Runs after the vault has taken the file, so neither database failure is returned: each is
// logged, the other write is still tried, and the caller gets the item either way.
QuarantineItem persist_item(const ThreatInfo& finding, std::uint64_t size, db::Database& database,
                            std::string_view source, const platform::user_access::FileOrigin& origin) {
  QuarantineItem item{finding.id,       last_component(finding.path), finding.path, finding.name,
                      finding.severity, db::stored_time_now(),        size};
  item.owner_sid = finding.owner_sid;
  // This is the account that owned the file on disk, kept apart from the finding's own owner
  // above. It is stored as a SID, and origin_of turns it back into an account for a restore.
  if (origin.owner) item.file_owner_sid = platform::processes::sid_for_account(*origin.owner);
  item.file_group = origin.group;
  item.file_mode = origin.mode;
  item.file_modified_ns = origin.modified_ns;
  if (auto added = db::sqlite::add_quarantine_item(database, item); !added)
    quarantine_log()->error("Failed to persist quarantine item: {}", error_text(added.error()));
  if (auto logged = db::sqlite::record_threat(database, finding, std::string(source), "quarantined"); !logged)
    quarantine_log()->error("Failed to persist threat log: {}", error_text(logged.error()));
  return item;
}

// Quarantines a finding that a scan reported, when its owner asks for it. The finding must still
// belong to the current result, and the path is checked again because the disk may have changed
// since the scan.
std::expected<QuarantineItem, std::string> quarantine_reported(
    std::string_view id, Guarded<ScanState>& scan, Guarded<engine::scanner::AppStats>& stats,
    db::Database& database, Vault& vault, const platform::user_access::Identity* person) {
  struct Picked {
    ThreatInfo finding;
    std::string recorded;
    std::string source;
  };
  // Copies out what is needed, so the file work below runs outside the scan state. The result is
  // nested: the outer error comes from the guard, the inner one from the look-up, and both are
  // checked.
  auto picked = scan.with([&](ScanState& s) -> std::expected<Picked, std::string> {
    auto current = commands::scan::require_current_result(s, id);
    if (!current) return std::unexpected(error_text(current.error()));
    return Picked{std::move(current->threat), std::move(current->expected_sha256), "scan:" + s.scan_type};
  });
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return std::unexpected(picked->error());
  const Picked& p = **picked;
  const std::filesystem::path path(p.finding.path_bytes.value_or(p.finding.path));

  const std::string system_file(commands::scan::kSystemFile);
  if (engine::scanner::is_windows_path(p.finding.path)) return std::unexpected(system_file);
  auto facts = platform::fs::facts_of(path);
  if (!facts) return std::unexpected(std::string(kNoLongerThere));
  // Must come before the path is resolved: canonical follows links, so afterwards a link would
  // look like the ordinary file it points to.
  if (facts->kind == platform::fs::FileKind::folder || facts->name_surrogate)
    return std::unexpected(std::string(kOnlyOrdinaryFile));
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(IoError::from(ec).display());
  std::string resolved = text::from_path(canonical);
  // Drops the four characters of the "\\?\" prefix, so that "\\?\C:\x" is checked as "C:\x".
  if (resolved.starts_with("\\\\?\\")) resolved.erase(0, 4);
  // The second check catches a path that looks harmless as written but passes through a linked
  // folder into the Windows tree.
  if (engine::scanner::is_windows_path(resolved)) return std::unexpected(system_file);

  platform::user_access::FileOrigin origin;
  // The vault gets the path as reported, not the resolved one, along with the hash the scan
  // recorded.
  auto size = vault.quarantine_checked(path, id, p.recorded, person, &origin);
  if (!size) return std::unexpected(size.error());
  QuarantineItem item = persist_item(p.finding, *size, database, p.source, origin);

  (void)scan.with([&](ScanState& s) {
    // Done only after the vault has the file, so after any earlier failure the finding stays
    // reviewable and can be tried again.
    s.reviewable_ids.erase(std::string(id));
    s.quarantined_ids.insert(std::string(id));
  });
  // The raised counters are copied out, so the database write happens outside the guard.
  auto counted = stats.with([](engine::scanner::AppStats& s) {
    ++s.threats_blocked;
    return s;
  });
  if (counted) (void)db::sqlite::save_app_stats(database, *counted);
  quarantine_log()->info("Quarantined at the owner's request: {} ({})", p.finding.path, p.finding.name);
  return item;
}

// The reverse of what persist_item stored. Values the row lacks stay unset, and a restore then
// leaves those properties alone.
platform::user_access::FileOrigin origin_of(const QuarantineItem& item) {
  platform::user_access::FileOrigin origin;
  if (item.file_owner_sid) origin.owner = platform::processes::account_of_sid(*item.file_owner_sid);
  origin.group = item.file_group;
  origin.mode = item.file_mode;
  origin.modified_ns = item.file_modified_ns;
  return origin;
}

// Restores through a writer that acts for the asker's session and account. If the writer fails,
// nothing has been settled yet: the vault copy and the row stay, and the restore can be tried
// again.
std::expected<void, std::string> restore(std::string_view id, db::Database& database, Vault& vault,
                                         const Writer& writer, const Asker& asker,
                                         const platform::user_access::FileOrigin& origin) {
  auto restored = open_item(id, vault);
  if (!restored) return std::unexpected(restored.error());
  if (auto written = writer(asker.session, asker.account, restored->original_path, restored->bytes, origin);
      !written)
    return std::unexpected(written.error());
  return after_write_back(id, restored->original_path, engine::hasher::sha256_hex(restored->bytes), database,
                          vault, asker.truster);
}

// Restores with this process's own rights, with no asker and so no truster to record. The bytes go
// through a temporary file, and every return before the commit leaves the vault copy and the row
// as they were.
std::expected<void, std::string> restore_here(std::string_view id, db::Database& database, Vault& vault) {
  if (!vault.holds_item(id)) return std::unexpected(std::string(kCopyMissing));
  // What the row kept of the file: its mode and modification time go back.
  platform::user_access::FileOrigin origin;
  // If the rows cannot be read, the restore still goes on, and the file gets a new mode and time.
  if (auto rows = db::sqlite::quarantined_items(database)) {
    for (const auto& row : *rows) {
      if (row.id == id) origin = origin_of(row);
    }
  }
  // Decrypted straight into a file written beside the place and renamed
  // over it once every byte verified: a link put there is replaced, never
  // followed, and a file that does not verify never takes the name.
  auto restored = vault.restore_to_file(
      id, [](const std::filesystem::path& path) -> std::expected<platform::fs::NewFile, std::string> {
        std::error_code ec;
        // The original folder may have been deleted since the file was quarantined.
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected("Failed to create restore dir: " + IoError::from(ec).display());
        auto file = platform::fs::NewFile::create(path, 0666, platform::fs::NewFile::Temp::Unique);
        if (!file) return std::unexpected("Failed to write restored file: " + file.error().display());
        return std::move(*file);
      });
  if (!restored) return std::unexpected(restored.error());
  // Mode and time are set on the temporary file before the commit, so the file already has them
  // when it appears under its real name. A failure here is only logged, as getting the content
  // back matters more.
  if (origin.mode) {
    if (auto kept = restored->file->set_permissions(*origin.mode); !kept)
      quarantine_log()->warn("The restored file keeps new permissions: {}", kept.error().display());
  }
  if (origin.modified_ns) {
    const platform::fs::FileTime when{std::chrono::nanoseconds(*origin.modified_ns)};
    if (auto kept = restored->file->set_modified(when); !kept)
      quarantine_log()->warn("The restored file keeps a new modification time: {}", kept.error().display());
  }
  // When the commit fails, the vault copy must stay, so this returns before after_write_back can
  // remove it.
  if (auto committed = restored->file->commit(); !committed)
    return std::unexpected("Failed to write restored file: " + committed.error().display());
  return after_write_back(id, restored->original_path, restored->sha256, database, vault, std::nullopt);
}

std::expected<void, std::string> delete_permanently(std::string_view id, db::Database& database,
                                                    Vault& vault) {
  // An id that no item could have (a path, say) is refused with the reason,
  // not answered as done.
  if (auto valid = vault.parse_item_id(id); !valid) return std::unexpected(valid.error());
  // The copy goes before the row. If deleting it fails, the row stays, so the item is still listed
  // and can be deleted again. A copy that is already gone does not stop the row from being
  // removed.
  if (vault.holds_item(id)) {
    if (auto deleted = vault.delete_item(id); !deleted) return std::unexpected(deleted.error());
  }
  auto removed = db::sqlite::delete_quarantine_item(database, id);
  if (!removed) return std::unexpected(error_text(removed.error()));
  if (*removed) {
    quarantine_log()->info("Permanently deleted quarantine item: {}", id);
  } else {
    // A valid id without a row still counts as success, so deleting the same item twice gives no
    // error.
    quarantine_log()->warn("Quarantine item not found: {}", id);
  }
  return {};
}

void discard_app_copy(std::string_view id, db::Database& database, Vault& vault) {
  if (!vault.holds_item(id)) return;
  if (auto deleted = delete_permanently(id, database, vault); !deleted)
    quarantine_log()->warn("This app's copy of a quarantined file stays: {}", deleted.error());
}

// With the link down, the list is this app's own rows alone. With it up, the service's rows come
// first and the app adds those it alone holds; a failed answer from the service fails the whole
// list rather than showing part of it.
std::expected<std::vector<QuarantineItem>, std::string> list_items(db::Database& database, Vault& vault,
                                                                   ProtectionLink& link) {
  if (!link.is_up()) return with_error_text(db::sqlite::quarantined_items(database));
  auto theirs = settings::ask_data_as<std::vector<QuarantineItem>>(link, protection_service::ops::QuarantineList{});
  if (!theirs) return std::unexpected(theirs.error());
  auto mine = db::sqlite::quarantined_items(database);
  if (!mine) return std::unexpected(error_text(mine.error()));
  std::vector<QuarantineItem> merged = std::move(*theirs);
  const std::size_t service_count = merged.size();
  for (auto& item : *mine) {
    // Only the service's part is searched, and its end is worked out from begin() each time,
    // because push_back can move the vector and leave old iterators dangling.
    const bool known =
        std::any_of(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(service_count),
                    [&](const QuarantineItem& other) { return other.id == item.id; });
    // An own row without a copy in this vault is left out, as there is nothing to restore from it.
    if (!known && vault.holds_item(item.id)) merged.push_back(std::move(item));
  }
  // Newest first; for equal times the stable sort keeps the service's rows ahead of the app's.
  std::stable_sort(merged.begin(), merged.end(), [](const QuarantineItem& a, const QuarantineItem& b) {
    return a.quarantined_at > b.quarantined_at;
  });
  return merged;
}

bool file_still_there(const std::filesystem::path& path, std::string_view detected_at, const DateTime& now) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is gone still
  // counts as there.
  const auto own = std::filesystem::symlink_status(path, ec);
  // Only a clear "not found" counts as gone. Another error, such as a denied folder, says nothing
  // about the file, so it is taken to be there.
  if (ec || own.type() == std::filesystem::file_type::not_found) {
    return own.type() != std::filesystem::file_type::not_found;
  }
  if (own.type() == std::filesystem::file_type::symlink ||
      own.type() == std::filesystem::file_type::directory)
    return true;
  auto facts = platform::fs::facts_of(path);
  if (!facts) return true;  // a file that cannot be read is still there
  // A file changed after the detection counts as gone, since its present content is not what was
  // flagged.
  return !db::sqlite::changed_after_detection(DateTime::from_sys(facts->modified), detected_at, now);
}

std::vector<db::DetectionHistoryEntry> collect_review_rows(std::span<const db::ThreatLogEntry> rows,
                                                           const db::sqlite::IdSet& reviewed,
                                                           const db::sqlite::IdSet& waiting,
                                                           const std::optional<DateTime>& last_full_scan,
                                                           const DateTime& now) {
  std::unordered_set<std::string> seen_paths;
  std::vector<db::DetectionHistoryEntry> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    db::DetectionHistoryEntry entry;
    static_cast<db::ThreatLogEntry&>(entry) = row;
    entry.reviewed = reviewed.contains(row.id);
    // The waiting set is searched by short id, so the row's id is shortened first; the reviewed
    // set above uses the full one.
    entry.in_console = is_monitor_alert(row) && waiting.contains(db::sqlite::short_id(row.id));
    // Alerted rows are tested first and so never claim a path. For one path with the rows alerted,
    // reported, reported, the second is its first. After a quarantined row, a later reported row
    // of that path is not, so the order of the input matters.
    const bool first_of_path = row.action != "alerted" && seen_paths.insert(row.path).second;
    bool ask_check = false;
    // The disk is looked at for reported rows only; for the others still_there stays unset. A
    // re-check is asked for once per path, and only when the file is gone or changed.
    if (row.action == "reported") {
      entry.still_there = file_still_there(std::filesystem::path(row.path), row.detected_at, now);
      ask_check = first_of_path && !*entry.still_there;
    }
    if (auto kind = db::sqlite::review_kind(row, ask_check, reviewed, waiting, last_full_scan, now))
      entry.review = std::string(db::sqlite::review_word(*kind));
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<db::ThreatLogEntry> merged_detections(std::vector<db::ThreatLogEntry> service,
                                                  std::span<const db::ThreatLogEntry> app,
                                                  std::uint32_t limit) {
  lists::TextSet ids;
  // The ids are gathered before the two lists are joined, so they stand for the service's rows
  // alone.
  for (const auto& row : service) ids.insert(row.id);
  auto own = lists::collect_matching_rows(app, ids);
  service.insert(service.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  // The limit is applied after joining, so it covers both sources together and not each on its
  // own.
  return lists::newest_rows(std::move(service), limit);
}

// Picks the reviews the app knows of and the service does not, limited to rows the service has, in
// their order and without repeats. With a, b and c reviewed in the app, service rows a, b, b and
// only a reviewed there, the result is b; c has no row to mark.
std::vector<std::string> reviews_to_resend(const db::sqlite::IdSet& app_reviewed,
                                           std::span<const db::ThreatLogEntry> service_rows,
                                           const db::ReviewsSeen& service) {
  const db::sqlite::IdSet seen(service.reviewed.begin(), service.reviewed.end());
  std::vector<std::string> out;
  for (const auto& row : service_rows) {
    if (app_reviewed.contains(row.id) && !seen.contains(row.id) &&
        std::find(out.begin(), out.end(), row.id) == out.end())
      out.push_back(row.id);
  }
  return out;
}

}  // namespace app_lib::commands::quarantine
