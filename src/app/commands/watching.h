// The watching page's commands: read the page, mark entries as known, close a
// running remote-access program, remove chosen watchers and leftovers, list
// the removals and undo one. The person's own settings are changed here; the
// computer's go to the protection service, and with the service absent they
// are answered as not removed with the sentence that says so.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/settings.h"
#include "app/ipc.h"
#include "app/router.h"
#include "base/records/removal_undo.h"
#include "base/records/watching_pipe.h"
#include "engine/watching/report.h"
#include "engine/watching/system.h"
#include "store/db/database.h"

namespace app_lib::commands::watching {

using engine::watching::remove::Outcome;
using engine::watching::remove::Removed;
using engine::watching::remove::RemovedView;
using settings::ProtectionLink;

inline constexpr std::string_view kServiceDown =
    "The protection service is not running, so the computer's settings cannot be changed from here. Restart "
    "the "
    "computer, then try again.";
inline constexpr std::string_view kChangedSinceShown =
    "It changed since this page read it, so nothing was removed. Check again.";

struct RemovalPaths {
  std::filesystem::path journal;
  std::filesystem::path kept_folder;
};
std::expected<RemovalPaths, std::string> removed_file_path();

// The page's memory: the fingerprints of the watchers it was last shown.
void remember_fingerprints(const std::vector<engine::watching::WatcherView>& watchers);
bool changed_since_shown(const engine::watching::WatcherView& watcher);
void forget_page();

struct IdSort {
  std::vector<engine::watching::WatcherView> watchers;
  std::vector<std::string> changed, admin, others;
};
IdSort sort_removal_ids(std::vector<engine::watching::WatcherView> watchers,
                        const std::vector<std::string>& ids);

// The service's part of a removal: its outcome, or one refusal per id.
Outcome<Removed> ask_service(ProtectionLink* link, std::string_view op, const std::vector<std::string>& ids);
// Joins the app's and the service's outcomes for the front end, writing one
// activity line per item removed.
Outcome<RemovedView> finish_removal(const Outcome<Removed>& app, const Outcome<Removed>& service,
                                    db::Database* database, std::string_view kind);
bool touches_environment(const Removed& entry);

// The company side of the page's reading: the fleet status as the service
// tells it (none when it does not answer), or as the app builds it itself
// when the service is not running.
struct CompanySide {
  engine::watching::WatchingContext context;
  bool hand_over = false;  // enrolled, and the person was told the reading is shared
};
CompanySide company_side(ProtectionLink* link, db::Database* database, bool signed_in);

// Hands a reading over for the company report: to the service while it runs
// (a failure is logged), else kept by the app itself.
void tell_service_log(ProtectionLink* link, db::Database* database,
                      const engine::watching::WatchingView& view);
// Takes a fresh reading with the empty context and hands it over.
void tell_service(ProtectionLink* link, db::Database* database);
// The watching alerts' check: this computer's watchers with the person's known
// marks; with `hand_over` the whole reading is made first and handed over as
// the page's is (a failed hand-over is logged, never the check's failure).
std::vector<engine::watching::WatcherReport> alert_check(ProtectionLink* link, db::Database* database,
                                                         const engine::watching::KnownSet& known,
                                                         bool hand_over);

// The paths of the reading's entries, for the "watching" page's Open folder.
void remember_page_paths(const engine::watching::WatchingView& view);

ipc::Answer look_at_watchers(ipc::Invoke& call);
ipc::Answer set_watcher_known(ipc::Invoke& call);
ipc::Answer close_watcher(ipc::Invoke& call);
ipc::Answer remove_watchers(ipc::Invoke& call);
ipc::Answer remove_leftovers(ipc::Invoke& call);
ipc::Answer removed_leftovers(ipc::Invoke& call);
ipc::Answer undo_leftover_removal(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::watching
