/*
 * Moves the app's own records to the protection service over the pipe and, after a waiting time,
 * clears the old vault. `tick` reads the moved flag in the database to choose between a move, a
 * late hand-over of the enrollment and a tidy, then `run` carries it out on a detached thread, one
 * attempt at a time. A move sends its tables in a fixed order and writes the flag only after the
 * service has accepted `ImportDone`. An attempt that ends early keeps no note of what was already
 * sent, so the next one starts again from the first item.
 */
#include "app/service_migration.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/log.h"
#include "base/records/record.h"
#include "engine/scheduler/scheduler.h"
#include "store/db/quarantine.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::protection_service::migration {
namespace {

namespace sq = db::sqlite;

std::shared_ptr<spdlog::logger> move_log() {
  return log::logger(kTarget);
}

// A setting that cannot be read counts as not moved; `move_across` then still asks the service
// itself through `ImportStatus`.
bool moved_already(db::Database& database) {
  auto stored = sq::get_setting(database, kMovedAcrossKey);
  return stored && *stored && **stored == "true";
}

// A failed write is only logged. The next attempt can learn from `ImportStatus` that the move is
// done and set the flag then.
void mark_moved(db::Database& database) {
  if (auto set = sq::set_setting(database, kMovedAcrossKey, "true"); !set)
    move_log()->warn("Could not note that the data moved across: {}", set.error().display());
}

// One more attempt that left something behind; the new count.
std::uint64_t count_unfinished_try(db::Database& database) {
  std::uint64_t tries = 0;
  if (auto stored = sq::get_setting(database, kMoveTriesKey); stored && *stored) {
    try {
      std::size_t used = 0;
      const unsigned long long value = std::stoull(**stored, &used);
      // The whole text must be a number: "3" gives 3 and the new count 4, while "3x" stops after
      // one character and counts as 0, so the new count is 1. Text that is no number at all throws
      // and also starts from 0.
      if (used == (*stored)->size()) tries = value;
    } catch (...) {
    }
  }
  ++tries;
  (void)sq::set_setting(database, kMoveTriesKey, std::to_string(tries));
  return tries;
}

// A table of the app that did not read: the move goes on with the others
// and the table counts as left behind.
void passed_over(Moved& moved, std::string_view what, std::string_view why) {
  move_log()->warn("The {} stay in the app for a later try: {}", what, why);
  // One for the whole table, however many rows it has.
  ++moved.left_behind;
}

// Sends the chunks in order and stops at the first failed send; the chunks before it have already
// gone out.
template <class Op, class Row>
std::expected<void, std::string> send_rows(const PipeTransport& link, const std::vector<Row>& rows) {
  for (auto& chunk : chunk_rows<Row>(rows)) {
    auto answer = link.send(Request(Op{std::move(chunk)}));
    if (!answer) return std::unexpected(answer.error());
  }
  return {};
}

std::atomic<bool> attempt_running{false};
// Guards the two times below. They live only in memory, so after a restart the first tick is not
// held back by a pause.
std::mutex tidy_mutex;
std::optional<std::chrono::steady_clock::time_point> last_tidy;
std::optional<std::chrono::steady_clock::time_point> last_hand_over;
// A hand-over the service did not keep is asked again after this pause.
constexpr std::int64_t kHandOverPause = 60;

}  // namespace

std::string debug_text(const Moved& moved) {
  return fmt::format("Moved {{ items: {}, left_behind: {}, finished: {} }}", moved.items, moved.left_behind,
                     moved.finished);
}

std::string debug_text(const Tidied& tidied) {
  return fmt::format("Tidied {{ removed: {}, kept: {}, vault_gone: {} }}", tidied.removed, tidied.kept,
                     tidied.vault_gone);
}

// Fills chunks in row order, counting each row's text plus one byte. With a limit of 100, rows of
// 60, 30 and 20 bytes give 61, then 92, and the third would make 113, so it opens a second chunk.
// A single row longer than the limit is skipped, as no chunk could hold it.
template <class Row>
std::vector<std::vector<Row>> chunk_rows(std::span<const Row> rows) {
  std::vector<std::vector<Row>> chunks;
  std::size_t total = 0;
  for (const Row& row : rows) {
    const std::size_t size = codec::to_text(row).size();
    if (size > kChunkBytes) continue;
    if (chunks.empty() || total + size + 1 > kChunkBytes) {
      chunks.emplace_back();
      total = 0;
    }
    chunks.back().push_back(row);
    total += size + 1;
  }
  return chunks;
}
// The template's body is only in this file, so each row type used from elsewhere needs its own
// instantiation here.
template std::vector<std::vector<db::ThreatLogEntry>> chunk_rows(std::span<const db::ThreatLogEntry>);
template std::vector<std::vector<engine::scanner::ScanHistoryEntry>> chunk_rows(
    std::span<const engine::scanner::ScanHistoryEntry>);

// Folds both kinds of failure into one error: the link did not deliver, or the service answered
// with a refusal.
std::expected<void, std::string> send(const PipeTransport& link, const Request& request) {
  auto answer = link.send(request);
  if (!answer) return std::unexpected(answer.error());
  if (const auto* refused = std::get_if<reply::Refused>(&answer->value))
    return std::unexpected(refused->reason);
  return {};
}

// True means nothing is left to hand over, also when there was no enrollment or no store to read.
// False means the service answered but did not keep it; an error means a failed read, a failed
// send or a refusal.
std::expected<bool, std::string> hand_over_enrollment(const PipeTransport& link,
                                                      const EnrollmentStore& store) {
  if (!store.read) return true;
  auto held = store.read();
  if (!held) return std::unexpected(held.error());
  if (!*held) return true;
  auto answer = link.send(Request(ops::ImportFleet{**held}));
  if (!answer) return std::unexpected(answer.error());
  if (const auto* refused = std::get_if<reply::Refused>(&answer->value))
    return std::unexpected(refused->reason);
  std::optional<fleet::TakenOver> taken;
  std::string shown = reply_debug(*answer);
  if (const auto* data = std::get_if<reply::Data>(&answer->value); data && data->data.is_string()) {
    shown = data->data.get<std::string>();
    taken = fleet::taken_over_from_word(shown);
  }
  // A reply that is not a known word is treated like `NotKept`. The app's copy is cleared only
  // after a word that says the service has the enrollment, since clearing earlier could lose it.
  if (!taken || *taken == fleet::TakenOver::NotKept) {
    move_log()->warn("The service did not keep the company enrollment ({}); this app keeps its copy", shown);
    return false;
  }
  move_log()->info("The company enrollment is the service's to hold ({})", shown);
  if (store.clear) store.clear();
  return true;
}

std::expected<Moved, std::string> move_across(db::Database& database, engine::vault::Vault& vault,
                                              const PipeTransport& link, const EnrollmentStore& enrollment) {
  Moved moved;
  if (moved_already(database)) return Moved{0, 0, true};

  // Covers an earlier attempt that completed on the service's side without the flag being written
  // here; the data is then not sent again.
  auto status = link.send(Request(ops::ImportStatus{}));
  if (!status) return std::unexpected(status.error());
  if (const auto* data = std::get_if<reply::Data>(&status->value); data && data->data == json::Value(true)) {
    mark_moved(database);
    return Moved{0, 0, true};
  }

  // The quarantined items are never left behind by a finished move: a table
  // or a vault that does not read ends this attempt, and no try is counted.
  auto items = sq::quarantined_items(database);
  if (!items) return std::unexpected(items.error().display());
  if (!items->empty()) {
    auto handed = vault.hand_over();
    if (!handed) return std::unexpected(handed.error());
    for (const auto& item : *items) {
      auto answer = link.send(Request(ops::ImportQuarantine{item, handed->vault_dir, handed->key}));
      if (!answer) return std::unexpected(answer.error());
      // A refusal concerns this one item, so the loop goes on with the others; a failed send above
      // ends the whole attempt.
      if (const auto* refused = std::get_if<reply::Refused>(&answer->value)) {
        move_log()->warn("Quarantine item {} stays in the old vault: {}", item.id, refused->reason);
        ++moved.left_behind;
      } else {
        ++moved.items;
      }
    }
  }

  // A table that does not read is passed over, but a failed send ends the attempt, because the
  // later steps need the same link.
  if (auto threats = sq::threat_log_query(database, sq::ThreatFilter::NotPrivacy, kMostRows); !threats) {
    passed_over(moved, "threat log rows", threats.error().display());
  } else if (auto sent = send_rows<ops::ImportThreats>(link, *threats); !sent) {
    return std::unexpected(sent.error());
  }

  if (auto scans = sq::scan_history(database, kMostRows); !scans) {
    passed_over(moved, "scan history rows", scans.error().display());
  } else if (auto sent = send_rows<ops::ImportScans>(link, *scans); !sent) {
    return std::unexpected(sent.error());
  }

  // A stored schedule that is switched on; the service keeps a schedule of its
  // own, and its answer changes nothing here.
  if (engine::scheduler::current_config(database)) {
    if (auto schedule = engine::scheduler::read_view_config(database); schedule && schedule->enabled) {
      auto answer = link.send(Request(ops::ImportSchedule{*schedule}));
      if (!answer) return std::unexpected(answer.error());
    }
  }

  auto handed_over = hand_over_enrollment(link, enrollment);
  if (!handed_over) return std::unexpected(handed_over.error());
  // An enrollment that was not kept holds the move open like a table left behind. If the move
  // finishes anyway, `tick` goes on offering it through `HandOver`.
  if (!*handed_over) ++moved.left_behind;

  // Read before the decision below, so that statistics that do not read keep
  // the move open like any other table.
  auto stats = sq::app_stats(database);
  if (!stats) passed_over(moved, "statistics", stats.error().display());

  // The count is raised only when something was left behind, as the second test is skipped
  // otherwise. If `kUnfinishedTries` were 3, attempts 1 to 3 would return here unfinished and the
  // fourth would go on to finish with the rest still left behind.
  if (moved.left_behind > 0 && count_unfinished_try(database) <= kUnfinishedTries) return moved;

  if (stats) {
    if (auto sent = send(link, Request(ops::ImportStats{*stats})); !sent)
      return std::unexpected(sent.error());
  }
  // The service must accept this before the flag is set. In the other order, a failed send would
  // leave the app believing in a move the service never closed.
  if (auto sent = send(link, Request(ops::ImportDone{})); !sent) return std::unexpected(sent.error());
  mark_moved(database);
  moved.finished = true;
  return moved;
}

// The first call after the move only notes the time; deletions start once `kOldCopiesWait` seconds
// have passed since then. A link failure during the loop does not end it: the items concerned are
// kept for a later call.
std::expected<Tidied, std::string> tidy_old_vault(db::Database& database, engine::vault::Vault& vault,
                                                  const PipeTransport& link, DateTime now) {
  Tidied tidied;
  if (!moved_already(database)) return tidied;
  auto since_text = sq::get_setting(database, kOldCopiesSinceKey);
  if (!since_text) return std::unexpected(since_text.error().display());
  std::optional<DateTime> since;
  if (*since_text) {
    if (auto parsed = DateTime::parse_rfc3339(**since_text)) since = *parsed;
  }
  // A stored time that does not parse lands here too, so the wait begins again instead of ending
  // early.
  if (!since) {
    if (auto set = sq::set_setting(database, kOldCopiesSinceKey, now.to_rfc3339()); !set)
      return std::unexpected(set.error().display());
    return tidied;
  }
  if (now.seconds - since->seconds < kOldCopiesWait) return tidied;

  auto items = sq::quarantined_items(database);
  if (!items) return std::unexpected(items.error().display());
  for (const auto& item : *items) {
    if (vault.parse_item_id(item.id)) {
      auto answer = link.send(Request(ops::QuarantineHolds{item.id}));
      const auto* data = answer ? std::get_if<reply::Data>(&answer->value) : nullptr;
      // Only a plain true from the service allows the deletion. No answer, a refusal or any other
      // data keeps the old copy.
      if (data == nullptr || data->data != json::Value(true)) {
        ++tidied.kept;
        continue;
      }
      // The vault's copy goes before the database row. If this fails, the row remains and the next
      // tidy finds the item again.
      if (auto deleted = vault.delete_item(item.id); !deleted) return std::unexpected(deleted.error());
      if (auto gone = sq::delete_quarantine_item(database, item.id); !gone)
        return std::unexpected(gone.error().display());
      ++tidied.removed;
    } else {
      (void)vault.delete_item(item.id);
      // The vault cannot parse this id, so the service is not asked and the row is dropped
      // whatever the vault's deletion gave. Such rows appear in neither count.
      if (auto gone = sq::delete_quarantine_item(database, item.id); !gone)
        return std::unexpected(gone.error().display());
    }
  }
  // One kept item is enough to leave the vault standing, since its copy is still in there.
  if (tidied.kept == 0) tidied.vault_gone = vault.tidy();
  return tidied;
}

bool enrollment_waiting(const EnrollmentStore& store) {
  if (!store.read) return false;
  auto held = store.read();
  // A store that fails to read counts as nothing waiting, so `tick` goes on to the tidy.
  return held && held->has_value();
}

void run(const Attempt& attempt) {
  if (attempt.kind == AttemptKind::HandOver) {
    auto handed = hand_over_enrollment(*attempt.link, attempt.enrollment);
    if (!handed)
      move_log()->warn("The company enrollment goes to the service later: {}", handed.error());
    return;
  }
  if (attempt.kind == AttemptKind::Move) {
    auto moved = move_across(*attempt.database, *attempt.vault, *attempt.link, attempt.enrollment);
    if (moved)
      move_log()->info("Moved across to the service: {}", debug_text(*moved));
    else
      move_log()->warn("Moving across to the service will be tried again: {}", moved.error());
  } else {
    auto tidied = tidy_old_vault(*attempt.database, *attempt.vault, *attempt.link, DateTime::now());
    if (!tidied)
      move_log()->debug("The old vault waits for the service: {}", tidied.error());
    else if (tidied->removed > 0 || tidied->kept > 0 || tidied->vault_gone)
      move_log()->info("The old vault: {}", debug_text(*tidied));
  }
}

bool tick(std::shared_ptr<db::Database> database, std::shared_ptr<engine::vault::Vault> vault,
          std::shared_ptr<const PipeTransport> link, EnrollmentStore enrollment) {
  if (!database || !vault || !link) return false;
  Attempt attempt{AttemptKind::Move, std::move(database), std::move(vault), std::move(link),
                  std::move(enrollment)};
  if (moved_already(*attempt.database)) {
    // Both times are noted when the work is chosen, not when it succeeds, so a failed attempt also
    // waits out its pause.
    std::lock_guard lock(tidy_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (enrollment_waiting(attempt.enrollment)) {
      // With a hand-over chosen at second 0, a tick at second 59 stops here and one at second 60
      // goes on. A waiting enrollment also holds back the tidy, even during this pause.
      if (last_hand_over && now - *last_hand_over < std::chrono::seconds(kHandOverPause)) return false;
      last_hand_over = now;
      attempt.kind = AttemptKind::HandOver;
    } else {
      if (last_tidy && now - *last_tidy < std::chrono::seconds(kTidyPause)) return false;
      last_tidy = now;
      attempt.kind = AttemptKind::Tidy;
    }
  }
  // Claims the single slot. From here on each way out must release it, or no later tick could
  // start an attempt.
  if (attempt_running.exchange(true)) return false;
  try {
    // The thread is detached, so it owns the attempt; its shared pointers keep the database, the
    // vault and the link alive until the work ends.
    std::thread([attempt = std::move(attempt)] {
      try {
        run(attempt);
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the process, so it is logged here
        // and the slot is still released below.
        move_log()->warn("Moving across to the service will be tried again: {}", e.what());
      }
      attempt_running.store(false);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread, no attempt: a later tick may start one.
    attempt_running.store(false);
    move_log()->warn("Could not start moving across to the service: {}", e.what());
    return false;
  }
  return true;
}

}  // namespace app_lib::protection_service::migration
