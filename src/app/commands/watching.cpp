/*
 * Answers the watching page's requests by joining two sides: the app, which changes what it can
 * itself, and the protection service, asked over ProtectionLink for the rest. look_at_watchers
 * stores a fingerprint of each watcher shown; close_watcher and remove_watchers take a fresh
 * reading and refuse an entry whose fingerprint differs, so the page has to be read before they
 * can succeed. The app's removals go through a journal on disk, which removed_leftovers lists and
 * undo_leftover_removal searches before it turns to the service.
 */
#include "app/commands/watching.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/commands/reveal.h"
#include "base/log.h"
#include "base/records/fleet.h"
#include "engine/fleet/status.h"
#include "engine/watching/close.h"
#include "engine/watching/company.h"
#include "engine/watching/known.h"
#include "engine/watching/offers.h"
#include "engine/watching/remove.h"
#include "engine/watching/report.h"
#include "net/api/client.h"
#include "platform/process/session_processes.h"
#include "platform/registry/registry.h"
#include "platform/system/paths.h"
#include "store/db/activity.h"
#include "store/db/settings.h"

namespace app_lib::commands::watching {
namespace {

namespace ew = engine::watching;
namespace er = engine::watching::remove;

constexpr std::size_t kMostKnown = 500;
constexpr std::string_view kNotItems = "Those are not items on this page.";
constexpr std::string_view kNotItem = "That is not an item on this page.";

auto commands_log() {
  return log::logger("app_lib::commands::watching");
}

// Lives as long as the process and is shared by the commands, so both maps are touched only with
// the mutex held.
struct PageMemory {
  std::mutex mutex;
  std::map<std::string, std::string> fingerprints;
  std::map<std::string, std::string> paths;
};
PageMemory& page() {
  static PageMemory memory;
  return memory;
}

ew::PersonContext app_context(const RemovalPaths& paths) {
  return ew::PersonContext{paths.kept_folder, std::nullopt, false};
}

ew::PlatformSystem app_system(const RemovalPaths& paths) {
  return ew::PlatformSystem(platform::registry::Registry::for_this_process(), app_context(paths));
}

// One bad id refuses the whole request, as do an empty list and more than kIdsTakenAtOnce ids, so
// the callers never work on part of a list.
std::expected<std::vector<std::string>, std::string> checked_ids(ipc::Invoke& call) {
  auto ids = call.arg<std::vector<std::string>>("ids");
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty() || ids->size() > er::kIdsTakenAtOnce ||
      !std::all_of(ids->begin(), ids->end(), ew::is_item_id))
    return std::unexpected(std::string(kNotItems));
  return ids;
}

// The pointer owns nothing and stays valid only while the app's state holds the link. It is null
// without an app or a link, so callers test it first.
ProtectionLink* link_of(ipc::Invoke& call) {
  return call.app ? call.app->state<ProtectionLink>().get() : nullptr;
}
db::Database* database_of(ipc::Invoke& call) {
  return call.app ? call.app->state<db::Database>().get() : nullptr;
}

// Runs after the change itself is done, so a failed write is only logged and the command's answer
// stays the same. Without a database no line is written.
void add_activity_line(db::Database* database, std::string_view kind, const RemovedView& view) {
  if (!database) return;
  auto added =
      db::activity::add(*database, kind, codec::to_value(view.kind).get<std::string>(), true, view.title);
  if (!added) commands_log()->warn("The Activity Feed did not get its line: {}", added.error().display());
}

void announce_environment_change() {
  // Running programs read the environment again when told; this system has no
  // broadcast of that kind, so the change is only logged.
  commands_log()->info("Environment variables changed by a removal or an undo");
}

}  // namespace

// Only composes the two paths and creates nothing. An empty data folder is refused because joining
// onto it would give bare relative names, which resolve against the current directory.
std::expected<RemovalPaths, std::string> removed_file_path() {
  const auto folder = platform::folders().app_data;
  if (folder.empty())
    return std::unexpected(std::string("The app's data folder is unknown: no home folder is known"));
  return RemovalPaths{folder / "watching_removed.json", folder / "Removed from Startup"};
}

// Replaces both maps under one lock, so changed_since_shown sees the old reading or the new one,
// never a half-filled map.
void remember_fingerprints(const std::vector<ew::WatcherView>& watchers) {
  std::lock_guard lock(page().mutex);
  page().fingerprints.clear();
  page().paths.clear();
  for (const auto& w : watchers) {
    page().fingerprints[w.id] = ew::fingerprint(w);
    if (w.path) page().paths[w.id] = *w.path;
  }
}

// An id the page was never shown counts as changed too. Before look_at_watchers has first run the
// map is empty, so every watcher asked about is reported as changed.
bool changed_since_shown(const ew::WatcherView& watcher) {
  std::lock_guard lock(page().mutex);
  auto it = page().fingerprints.find(watcher.id);
  return it == page().fingerprints.end() || it->second != ew::fingerprint(watcher);
}

void forget_page() {
  std::lock_guard lock(page().mutex);
  page().fingerprints.clear();
  page().paths.clear();
}

// Splits the ids against a fresh reading. Say A is present with another fingerprint than the one
// shown, B is unchanged, NotSafe and has a removal that offers_admin accepts, and C is gone from
// the reading: A lands in changed, B in admin, and C in others, where remove_items gets to answer
// for it.
IdSort sort_removal_ids(std::vector<ew::WatcherView> watchers, const std::vector<std::string>& ids) {
  IdSort sort;
  std::vector<std::string> rest;
  for (const auto& id : ids) {
    auto found =
        std::find_if(watchers.begin(), watchers.end(), [&](const ew::WatcherView& w) { return w.id == id; });
    if (found != watchers.end() && changed_since_shown(*found)) {
      sort.changed.push_back(id);
    } else {
      rest.push_back(id);
    }
  }
  // Changed ids are taken out before this cut, so they use up no places. A list that passed
  // checked_ids is already within the limit and loses nothing here.
  if (rest.size() > er::kIdsTakenAtOnce) rest.resize(er::kIdsTakenAtOnce);
  for (const auto& id : rest) {
    auto found =
        std::find_if(watchers.begin(), watchers.end(), [&](const ew::WatcherView& w) { return w.id == id; });
    const bool admin = found != watchers.end() && found->verdict == ew::WatcherVerdict::NotSafe &&
                       found->removal && er::offers_admin(*found->removal);
    (admin ? sort.admin : sort.others).push_back(id);
  }
  sort.watchers = std::move(watchers);
  return sort;
}

// Has no failure of its own: when the link is down, the request fails or the answer cannot be
// decoded, each id gets a refusal with the reason. The request has to name the same ids, since the
// list here only decides whether to ask and whom to refuse.
Outcome<Removed> ask_service(ProtectionLink* link, const std::vector<std::string>& ids,
                             protection_service::Request request) {
  Outcome<Removed> outcome;
  // With nothing to ask, a removal that concerns only the app's side gets no refusals from here,
  // even while the service is down.
  if (ids.empty()) return outcome;
  const auto refuse_all = [&](std::string_view why) {
    for (const auto& id : ids) outcome.not_removed.push_back(er::NotRemoved{id, std::string(why)});
  };
  if (!link || !link->is_up()) {
    refuse_all(kServiceDown);
    return outcome;
  }
  auto data = link->request(std::move(request));
  if (!data) {
    refuse_all(data.error());
    return outcome;
  }
  auto read = codec::from_value<Outcome<Removed>>(*data);
  if (!read) {
    refuse_all("The protection service's answer could not be read: " + read.error().display());
    return outcome;
  }
  return std::move(*read);
}

// One matching value change is enough. The whole key is compared, so a deeper key below
// Environment does not match; case is ignored because the registry ignores it in key names.
bool touches_environment(const Removed& entry) {
  return std::any_of(entry.changes.begin(), entry.changes.end(), [](const ew::Change& c) {
    const auto* v = std::get_if<ew::ValueChange>(&c.value);
    return v && (text::equal_ignoring_ascii_case(v->key, "Environment") ||
                 text::equal_ignoring_ascii_case(
                     v->key, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"));
  });
}

Outcome<RemovedView> finish_removal(const Outcome<Removed>& app, const Outcome<Removed>& service,
                                    db::Database* database, std::string_view kind) {
  // Both outcomes are examined before announcing, so the change is announced once however many
  // entries touched the environment.
  const bool environment = std::any_of(app.removed.begin(), app.removed.end(), touches_environment) ||
                           std::any_of(service.removed.begin(), service.removed.end(), touches_environment);
  if (environment) announce_environment_change();
  Outcome<RemovedView> out;
  for (const auto& r : app.removed) out.removed.push_back(er::view_of(r, er::offer_here()));
  for (const auto& r : service.removed) out.removed.push_back(er::view_of(r, er::offer_admin()));
  out.not_removed = app.not_removed;
  out.not_removed.insert(out.not_removed.end(), service.not_removed.begin(), service.not_removed.end());
  for (const auto& view : out.removed) add_activity_line(database, kind, view);
  return out;
}

CompanySide company_side(ProtectionLink* link, db::Database* database, bool signed_in) {
  std::optional<fleet::FleetStatus> status;
  // The app's database is consulted only when the link is missing or down. A running service that
  // fails to answer leaves the status empty, and the page is then read as on a computer that is
  // not enrolled: the context carries just signed_in, and hand_over stays false.
  if (link && link->is_up()) {
    auto asked = settings::ask_data_as<fleet::FleetStatus>(*link, protection_service::ops::FleetStatus{});
    if (asked) status = std::move(*asked);
  } else if (database) {
    // The app's own status: enrolled when its token opens, and whether the
    // person was told here (the empty identifier stands for the app).
    status = fleet::company_status(*database);
  }
  CompanySide side;
  side.context.signed_in = signed_in;
  if (status && status->enrolled) {
    side.context.company = status->organization;
    side.context.shared = status->shared;
    side.hand_over = status->watching_told.value_or(false);
  }
  return side;
}

// The view is turned into its company form before the paths part, so the service and the app's own
// store get the same report. With neither of them at hand the reading is dropped.
void tell_service_log(ProtectionLink* link, db::Database* database, const ew::WatchingView& view) {
  const ew::WatchingReport reading = fleet::watching_for_service(ew::company_form(view));
  if (!link || !link->is_up()) {
    if (database) (void)ew::company::keep_watching_reading(*database, "", reading);
    return;
  }
  if (auto sent = settings::ask_done(*link, protection_service::ops::FleetWatching{reading}); !sent)
    commands_log()->warn("Watching not handed to the service: {}", sent.error());
}

void tell_service(ProtectionLink* link, db::Database* database) {
  const ew::KnownSet known = database ? ew::known_set(*database) : ew::KnownSet{};
  ew::WatchingView view;
  try {
    view = ew::full_report(platform::registry::Registry::for_this_process(), ew::WatchingContext{}, known);
  } catch (const std::exception& e) {
    commands_log()->warn("Watching not handed to the service: {}", e.what());
    return;
  }
  tell_service_log(link, database, view);
}

std::vector<ew::WatcherReport> alert_check(ProtectionLink* link, db::Database* database,
                                           const ew::KnownSet& known, bool hand_over) {
  const auto registry = platform::registry::Registry::for_this_process();
  std::vector<ew::WatcherView> watchers;
  if (hand_over) {
    // This one reading serves both the hand-over and the check. Its watchers are moved out last
    // because tell_service_log needs the view whole. An exception goes on to the caller, unlike in
    // tell_service.
    ew::WatchingView view = ew::full_report(registry, ew::WatchingContext{}, known);
    tell_service_log(link, database, view);
    watchers = std::move(view.watchers);
  } else {
    watchers = ew::watchers_with_known(registry, known);
  }
  return {watchers.begin(), watchers.end()};
}

void remember_page_paths(const ew::WatchingView& view) {
  std::vector<reveal::ShownItem> items;
  for (const auto& w : view.watchers)
    if (w.path) items.emplace_back(w.id, *w.path);
  for (const auto& l : view.leftovers)
    if (l.path) items.emplace_back(l.id, *l.path);
  reveal::remember_shown("watching", std::move(items));
}

ipc::Answer look_at_watchers(ipc::Invoke& call) {
  auto* database = database_of(call);
  std::shared_ptr<const api::ApiClient> api = call.app ? call.app->state<api::ApiClient>() : nullptr;
  const CompanySide side = company_side(link_of(call), database, api && api->has_token());
  const ew::KnownSet known = database ? ew::known_set(*database) : ew::KnownSet{};
  ew::WatchingView view =
      ew::full_report(platform::registry::Registry::for_this_process(), side.context, known);
  // Both memories are filled before the answer leaves, so a close or removal sent as soon as the
  // page appears is compared with this very reading.
  remember_page_paths(view);
  remember_fingerprints(view.watchers);
  if (side.hand_over && call.app) {
    // The hand-over runs aside; the page is answered at once.
    auto app = call.app;
    // The task may outlive this call, so it holds the app and its own copy of the view, and looks
    // up the link and the database again instead of using this call's plain pointers.
    call.app->runtime().spawn_blocking([app, view] {
      tell_service_log(app->state<ProtectionLink>().get(), app->state<db::Database>().get(), view);
    });
  }
  return codec::to_value(view);
}

ipc::Answer set_watcher_known(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto known_now = call.arg<bool>("knownNow");
  if (!known_now) return std::unexpected(known_now.error());
  if (!ew::is_item_id(*id)) return std::unexpected(std::string("Not an item on this page"));
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto list = ew::read_known_ids(**database);
  // Taking the id out first and adding it at the end keeps it from being listed twice and makes a
  // repeated mark the newest one.
  std::erase(list, *id);
  if (*known_now) list.push_back(*id);
  // Cuts from the front, where the oldest marks are. With 500 ids stored, marking a new one gives
  // 501 and the first is erased; marking one already stored leaves 500.
  if (list.size() > kMostKnown) list.erase(list.begin(), list.end() - kMostKnown);
  if (auto written = db::sqlite::set_setting(**database, ew::kKnownKey, db::sqlite::string_list_text(list));
      !written)
    return std::unexpected(written.error().display());
  return nullptr;
}

// The page sends only an id; the verdict, the removal and the path come from a reading taken now.
// The first check that fails chooses the sentence, and no process is ended until all of them have
// passed.
ipc::Answer close_watcher(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (!ew::is_item_id(*id)) return std::unexpected(std::string(kNotItem));
  auto watchers = ew::watchers_now(platform::registry::Registry::for_this_process());
  auto found =
      std::find_if(watchers.begin(), watchers.end(), [&](const ew::WatcherView& w) { return w.id == *id; });
  if (found == watchers.end()) return std::unexpected(std::string(er::kWatcherGone));
  if (found->verdict != ew::WatcherVerdict::NotSafe || !found->removal ||
      !std::holds_alternative<ew::CloseInstead>(found->removal->value))
    return std::unexpected(
        std::string("It is no longer called not so safe, so nothing was removed. Check again."));
  if (changed_since_shown(*found)) return std::unexpected(std::string(kChangedSinceShown));
  if (!found->path) return std::unexpected(std::string(er::kWatcherGone));
  auto sentence = ew::end_program_processes(*found->path, found->title, platform::processes::list());
  if (!sentence) return std::unexpected(sentence.error());
  if (auto* database = database_of(call)) {
    auto added = db::activity::add(*database, "watcher.closed", "remote", true, found->title);
    if (!added) commands_log()->warn("The Activity Feed did not get its line: {}", added.error().display());
  }
  return json::Value(*sentence);
}

ipc::Answer remove_watchers(ipc::Invoke& call) {
  auto ids = checked_ids(call);
  if (!ids) return std::unexpected(ids.error());
  auto paths = removed_file_path();
  if (!paths) return std::unexpected(paths.error());
  IdSort sort = sort_removal_ids(ew::watchers_now(platform::registry::Registry::for_this_process()), *ids);
  const Outcome<Removed> service =
      ask_service(link_of(call), sort.admin, protection_service::ops::WatchersRemove{sort.admin});
  // What the service removed is answered and written to the feed even when
  // the app's own part fails.
  Outcome<Removed> app;
  try {
    auto journal = er::Journal::load(paths->journal, std::nullopt);
    auto system = app_system(*paths);
    app = er::remove_items(app_context(*paths), system, sort.watchers, sort.others, ew::now_text(), journal);
  } catch (const std::exception& e) {
    app = Outcome<Removed>{};
    for (const auto& id : sort.others) app.not_removed.push_back(er::NotRemoved{id, e.what()});
  }
  // Added after the try block because the catch replaces the app's outcome as a whole and would
  // wipe refusals entered earlier.
  for (const auto& id : sort.changed)
    app.not_removed.push_back(er::NotRemoved{id, std::string(kChangedSinceShown)});
  return codec::to_value(finish_removal(app, service, database_of(call), "watcher.removed"));
}

// The ids are split against leftovers read now, and the same list goes to remove_one, so both
// steps judge one state. No fingerprints are compared, since remember_fingerprints covers watchers
// only.
ipc::Answer remove_leftovers(ipc::Invoke& call) {
  auto ids = checked_ids(call);
  if (!ids) return std::unexpected(ids.error());
  auto paths = removed_file_path();
  if (!paths) return std::unexpected(paths.error());
  auto system = app_system(*paths);
  const auto leftovers = system.read_leftovers();
  const er::IdSplit split = er::split_leftover_ids(*ids, leftovers);
  Outcome<Removed> app;
  {
    auto journal = er::Journal::load(paths->journal, std::nullopt);
    app = er::remove_one(app_context(*paths), system, leftovers, split.others, ew::now_text(), journal);
  }
  const Outcome<Removed> service =
      ask_service(link_of(call), split.for_admin, protection_service::ops::LeftoversRemove{split.for_admin});
  return codec::to_value(finish_removal(app, service, database_of(call), "leftover.removed"));
}

// A stopped or failing service does not fail the listing: the app's own removals are then answered
// alone, and a failed request or unreadable answer leaves a warning.
ipc::Answer removed_leftovers(ipc::Invoke& call) {
  auto paths = removed_file_path();
  if (!paths) return std::unexpected(paths.error());
  std::vector<RemovedView> views;
  {
    auto journal = er::Journal::load(paths->journal, std::nullopt);
    for (const auto& e : journal.entries()) views.push_back(er::view_of(e, er::offer_here()));
  }
  if (auto* link = link_of(call); link && link->is_up()) {
    auto data = link->request(protection_service::ops::LeftoversRemoved{});
    std::string failure;
    if (data) {
      if (auto read = codec::from_value<std::vector<RemovedView>>(*data)) {
        views.insert(views.end(), read->begin(), read->end());
      } else {
        failure = "The protection service's answer could not be read: " + read.error().display();
      }
    } else {
      failure = data.error();
    }
    if (!failure.empty())
      commands_log()->warn("Watching: the service's removals could not be read: {}", failure);
  }
  // Puts the latest removal first; entries with equal times keep their order, the app's before the
  // service's.
  std::stable_sort(views.begin(), views.end(),
                   [](const RemovedView& a, const RemovedView& b) { return a.removed_at > b.removed_at; });
  return codec::to_value(views);
}

ipc::Answer undo_leftover_removal(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (!ew::is_item_id(*id)) return std::unexpected(std::string(kNotItem));
  auto paths = removed_file_path();
  if (!paths) return std::unexpected(paths.error());
  {
    auto journal = er::Journal::load(paths->journal, std::nullopt);
    // An id found in the app's journal is settled here, even when its undo fails. The service is
    // asked only about ids the journal does not hold, so a stopped service does not hinder undoing
    // the app's own removals.
    const bool here = std::any_of(journal.entries().begin(), journal.entries().end(),
                                  [&](const Removed& e) { return e.id == *id; });
    if (here) {
      auto system = app_system(*paths);
      auto undone = er::undo_entry(system, journal, *id);
      if (!undone) return std::unexpected(undone.error());
      if (touches_environment(*undone)) announce_environment_change();
      RemovedView view = er::view_of(*undone, er::offer_here());
      add_activity_line(database_of(call), undone->watching ? "watcher.restored" : "leftover.restored", view);
      return codec::to_value(view);
    }
  }
  auto* link = link_of(call);
  if (!link || !link->is_up()) return std::unexpected(std::string(kServiceDown));
  auto data = link->request(protection_service::ops::LeftoversUndo{*id});
  if (!data) return std::unexpected(data.error());
  auto view = codec::from_value<RemovedView>(*data);
  if (!view)
    return std::unexpected("The protection service's answer could not be read: " + view.error().display());
  // The service answers with a view, judged here by its kind, whereas a journal entry is judged by
  // its changes in touches_environment.
  if (view->kind == ew::LeftoverKind::Proxy || view->kind == ew::LeftoverKind::Environment)
    announce_environment_change();
  add_activity_line(database_of(call), view->watching ? "watcher.restored" : "leftover.restored", *view);
  return codec::to_value(*view);
}

void register_commands(CommandTable& table) {
  // Every watching command reads or changes the registry, stores and files.
  table.add("look_at_watchers", CommandKind::Blocking, look_at_watchers);
  table.add("set_watcher_known", CommandKind::Blocking, set_watcher_known);
  table.add("close_watcher", CommandKind::Blocking, close_watcher);
  table.add("remove_watchers", CommandKind::Blocking, remove_watchers);
  table.add("remove_leftovers", CommandKind::Blocking, remove_leftovers);
  table.add("removed_leftovers", CommandKind::Blocking, removed_leftovers);
  table.add("undo_leftover_removal", CommandKind::Blocking, undo_leftover_removal);
}

}  // namespace app_lib::commands::watching
