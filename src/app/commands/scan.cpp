/*
 * Answers the scan page's commands with one pattern: gather the managed state a command needs,
 * look once at the service link, then send a request over it or call the app's own engine. The
 * first missing argument or state ends a command with its error text, before any scan is begun.
 * Starts go through `begin_scan` on the local route, while pause, resume and cancel share
 * `state_step` and the two finding actions share `finding_action`. Once a request has gone to the
 * service, its failure is the command's answer; the local route is not tried afterwards.
 */
#include "app/commands/scan.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/commands/settings.h"
#include "base/args.h"
#include "base/shared.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/paths.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/findings.h"
#include "store/db/scan_history.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::scan {

namespace {

using engine::scanner::ScanState;
using engine::scanner::ThreatInfo;
using settings::ProtectionLink;

// The parts of the app that every scan command needs.
struct Parts {
  // `state->scan` is the guarded scan state that the local routes of pause, progress and the
  // finding actions work on.
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<ProtectionLink> link;
};

// Both are required, even by commands that end up using just one route. When both are missing, the
// error for `state` is the one reported.
std::expected<Parts, std::string> parts(ipc::Invoke& call) {
  auto app_state = call.state<state::AppState>("state");
  if (!app_state) return std::unexpected(app_state.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  return Parts{*app_state, *link};
}

// An engine the app may run without; null when it is not there.
template <class T>
std::shared_ptr<T> optional_state(const ipc::Invoke& call) {
  // A call can arrive without an app, so the pointer is tested first; that case gives null too,
  // not an error.
  return call.app ? call.app->state<T>() : nullptr;
}

// What a scan started by the app works with.
std::expected<engine::scanner::ScanTools, std::string> scan_tools(ipc::Invoke& call) {
  // Database, hash cache and rule engine are required, and the lack of one refuses the scan. The
  // callers ask for these tools before they look at the link, so that holds on the service route
  // as well.
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto cache = call.state<engine::cache::FileHashCache>("cache");
  if (!cache) return std::unexpected(cache.error());
  auto yara = call.state<engine::yara::YaraEngine>("yara");
  if (!yara) return std::unexpected(yara.error());
  engine::scanner::ScanTools tools;
  tools.database = *database;
  // The vault, the model and the API client may stay null here without an error, so whoever reads
  // these three fields has to allow for null.
  tools.vault = optional_state<engine::vault::Vault>(call);
  tools.cache = *cache;
  tools.rules = *yara;
  tools.model = optional_state<engine::ai::AiEngine>(call);
  tools.api = optional_state<api::ApiClient>(call);
  return tools;
}

// Success carries no data in these operations, so the page gets null and can tell failure by the
// error text alone.
ipc::Answer done_or_error(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// The state operations of pause, resume and cancel, or their request.
ipc::Answer state_step(ipc::Invoke& call, protection_service::Request request,
                       std::expected<void, std::string> (*local)(Guarded<ScanState>&)) {
  // The caller hands over both forms of one action, the request and the local function, and
  // exactly one is used. They must stand for the same action, or the button would act differently
  // depending on the link.
  auto p = parts(call);
  if (!p) return std::unexpected(p.error());
  if (p->link->is_up()) return done_or_error(settings::ask_done(*p->link, std::move(request)));
  return done_or_error(local(*p->state->scan));
}

bool is_local_path(const std::filesystem::path& path) {
  return path.is_absolute() && path.native().find("://") == std::string::npos;
}

}  // namespace

ipc::Answer start_scan(ipc::Invoke& call) {
  auto scan_type = call.arg<std::string>("scanType");
  if (!scan_type) return std::unexpected(scan_type.error());
  // Custom and re-check scans need a list of paths, which this command has no argument for. Other
  // type names are not checked here; they go on as given to the service or to `begin_scan`.
  if (*scan_type == "custom")
    return std::unexpected(std::string("Custom Scan starts from start_custom_scan"));
  if (*scan_type == "recheck") return std::unexpected(std::string("A re-check starts from recheck_findings"));
  auto p = parts(call);
  if (!p) return std::unexpected(p.error());
  auto tools = scan_tools(call);
  if (!tools) return std::unexpected(tools.error());
  // The type "quick" gives "quick_scan_started", the same text on both routes, so the page cannot
  // tell from it who runs the scan.
  const std::string reply = fmt::format("{}_scan_started", *scan_type);
  if (p->link->is_up()) {
    if (auto asked = settings::ask_done(*p->link, protection_service::ops::ScanStart{*scan_type}); !asked)
      return std::unexpected(asked.error());
    return reply;
  }
  // No paths are passed, which leaves the choice of places to the scan type. The tools are moved
  // away, so nothing after this call may read them.
  if (auto begun = engine::scanner::begin_scan(*scan_type, std::nullopt, *p->state, std::move(*tools));
      !begun) {
    return std::unexpected(begun.error());
  }
  return reply;
}

ipc::Answer start_custom_scan(ipc::Invoke& call) {
  // `call.app` is dereferenced for the picker further down, so a call without an app has to end
  // here.
  if (!call.app) return std::unexpected(call.missing_state("app"));
  auto p = parts(call);
  if (!p) return std::unexpected(p.error());
  auto tools = scan_tools(call);
  if (!tools) return std::unexpected(tools.error());
  // The picker comes after the state checks, so a person is not asked for a folder when the
  // database or another needed part is missing.
  const auto chosen = pick_scan_folder(*call.app);
  // Closing the picker is no error: the answer is null, where a started scan answers the folder's
  // path.
  if (!chosen) return nullptr;
  if (!is_local_path(*chosen)) return std::unexpected(std::string(kNotLocalFolder));
  // From here on the text returned by this check is used, not the picked path: it is what gets
  // scanned and what the page is told.
  auto folder = engine::scanner::custom_scan_folder(engine::scanner::path_to_string(*chosen));
  if (!folder) return std::unexpected(folder.error());
  // The picker may have blocked for a long time, so the link is looked at after it, and the route
  // fits the link's condition now.
  if (p->link->is_up()) {
    if (auto asked = settings::ask_done(*p->link, protection_service::ops::ScanCustom{*folder}); !asked)
      return std::unexpected(asked.error());
    return *folder;
  }
  if (auto begun = engine::scanner::begin_scan("custom", std::vector<std::string>{*folder}, *p->state,
                                               std::move(*tools));
      !begun) {
    return std::unexpected(begun.error());
  }
  return *folder;
}

ipc::Answer recheck_findings(ipc::Invoke& call) {
  auto p = parts(call);
  if (!p) return std::unexpected(p.error());
  auto tools = scan_tools(call);
  if (!tools) return std::unexpected(tools.error());
  if (p->link->is_up()) {
    // The service picks the findings from its own records and answers how many it re-checks; the
    // app's database is not read on this route.
    auto count = settings::ask_data_as<std::uint32_t>(*p->link, protection_service::ops::ScanRecheck{});
    if (!count) return std::unexpected(count.error());
    return *count;
  }
  // The findings are read through `tools->database`, which works only because the tools are not
  // moved away until `begin_scan` below.
  auto findings = db::sqlite::findings(*tools->database);
  if (!findings) return std::unexpected(error_text(findings.error()));
  std::vector<std::string> paths;
  for (const auto& finding : *findings) {
    // Findings in another state are left out: with five findings, three of them needing action,
    // three paths are scanned. `path_bytes` wins over `path` when it is set. Two findings with the
    // same path give two entries.
    if (finding.state == db::sqlite::finding_state_word(db::FindingState::NeedsAction))
      paths.push_back(finding.path_bytes.value_or(finding.path));
  }
  // With nothing to re-check the answer is a plain 0 and no scan is begun, so the scan state stays
  // as it was.
  if (paths.empty()) return std::uint32_t{0};
  // Counted before the move below, since a moved-from vector no longer has a size to rely on.
  const auto count = static_cast<std::uint32_t>(paths.size());
  if (auto begun = engine::scanner::begin_scan("recheck", std::move(paths), *p->state, std::move(*tools));
      !begun) {
    return std::unexpected(begun.error());
  }
  return count;
}

ipc::Answer pause_scan(ipc::Invoke& call) {
  return state_step(call, protection_service::ops::ScanPause{}, engine::scanner::pause_scan_state);
}

ipc::Answer resume_scan(ipc::Invoke& call) {
  return state_step(call, protection_service::ops::ScanResume{}, engine::scanner::resume_scan_state);
}

ipc::Answer cancel_scan(ipc::Invoke& call) {
  return state_step(call, protection_service::ops::ScanCancel{}, engine::scanner::cancel_scan_state);
}

ipc::Answer get_scan_progress(ipc::Invoke& call) {
  auto p = parts(call);
  if (!p) return std::unexpected(p.error());
  // Both branches end in one result, so the single check below covers a failed request as well as
  // a failed local snapshot.
  auto progress = p->link->is_up() ? settings::ask_data_as<engine::scanner::ScanProgress>(
                                         *p->link, protection_service::ops::ScanProgress{})
                                   : engine::scanner::progress_snapshot(*p->state->scan);
  if (!progress) return std::unexpected(progress.error());
  return codec::to_value(*progress);
}

ipc::Answer get_scan_history(ipc::Invoke& call) {
  auto limit = call.optional_arg<std::uint32_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  // Only a missing limit becomes the default; a limit of 0 is passed on as 0.
  const std::uint32_t rows = limit->value_or(kDefaultHistoryLimit);
  // Database and link are fetched directly instead of through `parts`, so the history can be read
  // even when the `state` object is not there.
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    auto history = settings::ask_data_as<std::vector<engine::scanner::ScanHistoryEntry>>(
        **link, protection_service::ops::ScanHistory{rows});
    if (!history) return std::unexpected(history.error());
    return codec::to_value(*history);
  }
  auto history = db::sqlite::scan_history(**database, rows);
  // Database errors are not plain text, unlike those of the link, so they are converted before
  // they become the answer.
  if (!history) return std::unexpected(error_text(history.error()));
  return codec::to_value(*history);
}

namespace {
// The two finding actions: the service's answer while it is up, else the
// app's own action on its scan state.
template <class Record, class Op, class Local>
ipc::Answer finding_action(ipc::Invoke& call, Local local) {
  // `Record` is the type the service's answer is read as, `Op` the request built from the id
  // alone, and `local` a callable taking the id, the guarded scan state and the database. Both
  // routes encode their result with `codec::to_value`.
  auto id = call.arg<std::string>("threatId");
  if (!id) return std::unexpected(id.error());
  auto p = parts(call);
  if (!p) return std::unexpected(p.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  if (p->link->is_up()) {
    auto answer = settings::ask_data_as<Record>(*p->link, Op{*id});
    if (!answer) return std::unexpected(answer.error());
    return codec::to_value(*answer);
  }
  auto answer = local(*id, *p->state->scan, **database);
  if (!answer) return std::unexpected(error_text(answer.error()));
  return codec::to_value(*answer);
}
}  // namespace

ipc::Answer trust_reported_threat(ipc::Invoke& call) {
  // The app's own store serves one person: its trusts need no owner.
  return finding_action<app_lib::quarantine::Exclusion, protection_service::ops::ReportedTrust>(
      call, [](std::string_view id, Guarded<engine::scanner::ScanState>& state, db::Database& database) {
        // The lambda is there to add this fourth argument, as `finding_action` passes three.
        return mark_safe(id, state, database, std::nullopt);
      });
}

ipc::Answer exclude_reported_threat_folder(ipc::Invoke& call) {
  // `exclude_folder` already takes the three arguments that `finding_action` passes, so it needs
  // no wrapper.
  return finding_action<app_lib::quarantine::FolderExcluded, protection_service::ops::ReportedExclude>(
      call, exclude_folder);
}

void register_commands(CommandTable& table) {
  // Every one may wait for the service's answer over the link, read the
  // database or open the folder picker: blocking work.
  table.add("start_scan", CommandKind::Blocking, start_scan);
  table.add("start_custom_scan", CommandKind::Blocking, start_custom_scan);
  table.add("recheck_findings", CommandKind::Blocking, recheck_findings);
  table.add("pause_scan", CommandKind::Blocking, pause_scan);
  table.add("resume_scan", CommandKind::Blocking, resume_scan);
  table.add("cancel_scan", CommandKind::Blocking, cancel_scan);
  table.add("get_scan_progress", CommandKind::Blocking, get_scan_progress);
  table.add("get_scan_history", CommandKind::Blocking, get_scan_history);
  table.add("trust_reported_threat", CommandKind::Blocking, trust_reported_threat);
  table.add("exclude_reported_threat_folder", CommandKind::Blocking, exclude_reported_threat_folder);
}

}  // namespace app_lib::commands::scan

namespace app_lib::commands {

// Defined outside the `scan` namespace, hence the qualified title; `start_custom_scan` still finds
// it unqualified through the enclosing namespace.
std::optional<std::filesystem::path> pick_scan_folder(App& app) {
  return app.shell().pick_folder(scan::kPickerTitle);
}

}  // namespace app_lib::commands
