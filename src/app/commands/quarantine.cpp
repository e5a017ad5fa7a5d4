/*
 * Answers the quarantine commands and the detection history, choosing between the protection
 * service and the app's own vault and database by asking the link whether it is up. The handlers
 * read their argument first, then fetch the managed state, and hand a failure back as error text.
 * Items can lie on either side, so restore looks for the holder and delete works on both. The
 * history with the service up is a merge of both sides' rows, while without it the app's database
 * alone supplies them.
 */
#include "app/commands/quarantine.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/settings.h"
#include "base/args.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/shared.h"
#include "engine/hasher.h"
#include "engine/scanner/paths.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "platform/fs/fs.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::quarantine {

namespace {

using engine::vault::Vault;
using settings::ProtectionLink;

auto quarantine_log() {
  return log::logger("app_lib::commands::quarantine");
}

// The history with the service up: the service's detections merged with the
// app's, with its reviews and scan history mixed in. Without its reviews or
// its scan history the history is still answered; without its detections not.
ipc::Answer history_from_service(settings::ProtectionLink& link, db::Database& database, std::uint32_t limit,
                                 const DateTime& now) {
  namespace ops = protection_service::ops;
  // Not checked here: a failed answer just leaves the time of the last full scan unknown further
  // down.
  const auto history = settings::ask_data_as<std::vector<engine::scanner::ScanHistoryEntry>>(
      link, ops::ScanHistory{kServiceScanHistoryRows});
  const auto service_reviews = settings::ask_data_as<db::ReviewsSeen>(link, ops::Reviews{});

  // The limit goes to the service, to the app's own query and to the merge, so two full lists of
  // 100 rows are still merged under a limit of 100.
  auto service_rows = settings::ask_data_as<std::vector<db::ThreatLogEntry>>(link, ops::Detections{limit});
  if (!service_rows) return std::unexpected(service_rows.error());
  auto own = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, limit);
  if (!own) return std::unexpected(error_text(own.error()));
  // Copied before the merge takes the vector by move. Choosing the reviews to send again needs the
  // rows the service itself sent, without the app's rows among them.
  const std::vector<db::ThreatLogEntry> service_sent = *service_rows;
  const auto rows = merged_detections(std::move(*service_rows), *own, limit);

  auto [reviewed, waiting] = db::sqlite::review_state(database);
  if (service_reviews) {
    // Runs before the service's reviews are inserted below, while `reviewed` still holds just the
    // app's own. A failed send is logged and the history goes on; the review stays in the app's
    // database, so a later call can pick it again.
    for (const auto& id : reviews_to_resend(reviewed, service_sent, *service_reviews)) {
      if (auto sent = settings::ask_done(link, ops::MarkReviewed{id}); !sent) {
        quarantine_log()->warn("A review made here did not reach the background service again: {}", sent.error());
      }
    }
    reviewed.insert(service_reviews->reviewed.begin(), service_reviews->reviewed.end());
    // Replaces the app's waiting set, where the reviewed ids are joined: with the service up, its
    // word decides which alerts wait for the console.
    waiting = db::sqlite::IdSet(service_reviews->waiting_in_console.begin(),
                                service_reviews->waiting_in_console.end());
  } else {
    // The app's own waiting set is not used in place of the missing answer, so no row is marked
    // from it.
    waiting.clear();
  }
  const auto last_full = history ? db::sqlite::last_full_scan_of(*history) : std::nullopt;
  return codec::to_value(collect_review_rows(rows, reviewed, waiting, last_full, now));
}

ipc::Answer history_from_app(db::Database& database, std::uint32_t limit, const DateTime& now) {
  const auto [reviewed, waiting] = db::sqlite::review_state(database);
  auto rows = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, limit);
  if (!rows) return std::unexpected(error_text(rows.error()));
  // Alerts that wait for the console are shown however old they are.
  auto waiting_rows = db::sqlite::threats_by_short_id(database, *rows, waiting);
  if (!waiting_rows) return std::unexpected(error_text(waiting_rows.error()));
  // Appended after the limit was applied, so the answer can be longer than asked for: 100 rows and
  // 3 older waiting alerts give 103.
  rows->insert(rows->end(), waiting_rows->begin(), waiting_rows->end());
  return codec::to_value(
      collect_review_rows(*rows, reviewed, waiting, db::sqlite::last_full_scan_at(database), now));
}

}  // namespace

ipc::Answer get_detection_history(ipc::Invoke& call) {
  auto limit = call.optional_arg<std::uint32_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  // A missing limit gives the default of 100, 2000 is cut to 500, and 0 stays 0.
  const std::uint32_t rows = limit->has_value() ? std::min(**limit, kMostHistoryRows) : kDefaultHistoryRows;
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<settings::ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  const DateTime now = DateTime::now();
  // The link is asked once. If the service fails after this, the call answers with an error and
  // does not fall back to the app's own history.
  if ((*link)->is_up()) return history_from_service(**link, **database, rows, now);
  return history_from_app(**database, rows, now);
}

namespace {

// What every quarantine command works with.
struct Store {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<Vault> vault;
  std::shared_ptr<ProtectionLink> link;
};

// Fetches all three parts before a command does anything, so a missing one stops it with nothing
// changed. This holds even when the service would do the whole job.
std::expected<Store, std::string> store_of(ipc::Invoke& call) {
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto vault = call.state<Vault>("vault");
  if (!vault) return std::unexpected(vault.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  return Store{*database, *vault, *link};
}

// Turns a step without a result into an answer: JSON null when it went well, its error text
// otherwise.
ipc::Answer null_or_error(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

}  // namespace

ipc::Answer quarantine_reported_threat(ipc::Invoke& call) {
  auto id = call.arg<std::string>("threatId");
  if (!id) return std::unexpected(id.error());
  auto store = store_of(call);
  if (!store) return std::unexpected(store.error());
  if (store->link->is_up()) {
    auto item = settings::ask_data_as<QuarantineItem>(*store->link,
                                                      protection_service::ops::ReportedQuarantine{*id});
    if (!item) return std::unexpected(item.error());
    return codec::to_value(*item);
  }
  // Fetched on this path alone, since the scan state and the statistics are needed only when the
  // app does the quarantine itself.
  auto app_state = call.state<state::AppState>("state");
  if (!app_state) return std::unexpected(app_state.error());
  auto item =
      quarantine_reported(*id, *(*app_state)->scan, *(*app_state)->stats, *store->database, *store->vault);
  if (!item) return std::unexpected(item.error());
  return codec::to_value(*item);
}

ipc::Answer restore_quarantine_item(ipc::Invoke& call) {
  auto id = call.arg<std::string>("itemId");
  if (!id) return std::unexpected(id.error());
  auto store = store_of(call);
  if (!store) return std::unexpected(store.error());
  auto& link = *store->link;
  if (!link.is_up()) return null_or_error(restore_here(*id, *store->database, *store->vault));
  auto theirs = settings::ask_data_as<std::vector<QuarantineItem>>(link, protection_service::ops::QuarantineList{});
  if (!theirs) return std::unexpected(theirs.error());
  // Three cases follow. An item the service lists is restored by the service, even if the app's
  // vault holds the id too. An item found only in the app's vault is restored here. An id that
  // neither side knows still goes to the service, whose refusal becomes the answer.
  const bool service_holds = lists::find_quarantine_item(*theirs, *id).has_value();
  if (!service_holds && store->vault->holds_item(*id))
    return null_or_error(restore_here(*id, *store->database, *store->vault));
  if (auto asked = settings::ask_done(link, protection_service::ops::QuarantineRestore{*id}); !asked)
    return std::unexpected(asked.error());
  // Comes after the service has restored the file, so a failed restore leaves the app's copy in
  // place. Without this step an id held on both sides would remain in the app's vault after its
  // restore.
  if (service_holds) discard_app_copy(*id, *store->database, *store->vault);
  return nullptr;
}

ipc::Answer delete_quarantine_item(ipc::Invoke& call) {
  auto id = call.arg<std::string>("itemId");
  if (!id) return std::unexpected(id.error());
  auto store = store_of(call);
  if (!store) return std::unexpected(store.error());
  // With the service up, both sides are asked to delete. A refusal by the service returns before
  // the app's own copy is touched; otherwise the result of the local deletion is the answer.
  if (store->link->is_up()) {
    if (auto asked = settings::ask_done(*store->link, protection_service::ops::QuarantineDelete{*id}); !asked)
      return std::unexpected(asked.error());
  }
  return null_or_error(delete_permanently(*id, *store->database, *store->vault));
}

ipc::Answer get_quarantine_items(ipc::Invoke& call) {
  auto store = store_of(call);
  if (!store) return std::unexpected(store.error());
  // No branch on the link here: `list_items` gets it together with the vault and the database.
  auto items = list_items(*store->database, *store->vault, *store->link);
  if (!items) return std::unexpected(items.error());
  return codec::to_value(*items);
}

void register_commands(CommandTable& table) {
  // Each reads and writes files of the vault, reads the database, looks at
  // files or asks the service: blocking work.
  table.add("get_detection_history", CommandKind::Blocking, get_detection_history);
  table.add("quarantine_reported_threat", CommandKind::Blocking, quarantine_reported_threat);
  table.add("restore_quarantine_item", CommandKind::Blocking, restore_quarantine_item);
  table.add("delete_quarantine_item", CommandKind::Blocking, delete_quarantine_item);
  table.add("get_quarantine_items", CommandKind::Blocking, get_quarantine_items);
}

}  // namespace app_lib::commands::quarantine
