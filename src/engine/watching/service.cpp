/*
 * Turns a pipe caller's request into a removal, an undo or a listing of the journal. Both removals
 * go through run_removal, which checks the ids and the caller's rights before it takes the host's
 * lock, then builds the person's context, loads the journal and opens a system; the lambda passed
 * in decides what is read and how it is removed. Undo follows the same order. Listing takes no
 * lock and asks for no approval, but shows only the entries that visible_to lets through.
 */
#include "engine/watching/service.h"

#include <algorithm>

#include "engine/watching/offers.h"
#include "engine/watching/remove.h"
#include "engine/watching/report.h"
#include "platform/registry/person_registry.h"

namespace app_lib::engine::watching::service {
namespace {

bool trusted(const Caller& caller) {
  return caller.is_admin || caller.approved;
}

// An empty list is refused like a malformed one, and a single bad id refuses the whole request
// before anything is opened.
bool good_ids(const std::vector<std::string>& ids) {
  return !ids.empty() && ids.size() <= remove::kIdsTakenAtOnce &&
         std::all_of(ids.begin(), ids.end(), is_item_id);
}

// What the caller may see of the service's journal: entries made for nobody in
// particular, and their own.
bool visible_to(const remove::Removed& entry, const std::optional<std::string>& sid) {
  // An entry without a user passes for everyone; otherwise both sides must hold the same SID, so a
  // missing SID does not match an entry that names a user.
  return !entry.user || entry.user == sid;
}
// What the caller may undo: their own entries; entries for nobody in
// particular need the administrator (checked by the caller of this).
bool undoable_by(const remove::Removed& entry, const std::optional<std::string>& sid) {
  return visible_to(entry, sid);
}

// The context for the caller: the host's check of their SID (which gives
// their account), and the service's own folder for the computer's autostart
// entries it sets aside.
std::expected<PersonContext, std::string> caller_context(const WatchingHost& host, const Caller& caller) {
  auto context = host.person_of ? host.person_of(caller.sid) : person_context(caller.sid);
  // The folder is set here whichever way the context came, so a host's own person_of need not fill
  // it.
  if (context) context->kept_folder = host.kept_folder;
  return context;
}

// Runs one job with the lock held. A refusal returned by the job leaves the host usable; an
// exception marks it poisoned and is passed on. Later calls are then refused before their job
// starts, because the failed one may have stopped halfway.
template <class Run>
auto under_lock(WatchingHost& host, Run run) -> decltype(run()) {
  std::unique_lock lock(host.lock);
  if (host.poisoned) return std::unexpected(Refusal{std::string(kPoisoned), false});
  try {
    return run();
  } catch (...) {
    host.poisoned = true;
    throw;
  }
}

template <class Remove>
Answer<remove::Outcome<remove::Removed>> run_removal(WatchingHost& host, const Caller& caller,
                                                     const pipe::RemoveRequest& request, Remove removal) {
  if (!good_ids(request.ids)) return std::unexpected(Refusal{std::string(kNotItems), false});
  if (!trusted(caller)) return std::unexpected(Refusal{std::string(kNeedsAdmin), true});
  return under_lock(host, [&]() -> Answer<remove::Outcome<remove::Removed>> {
    auto context = caller_context(host, caller);
    if (!context) return std::unexpected(Refusal{context.error(), false});
    // Loaded with the lock held, so no other removal or undo in this host runs between this
    // reading and the job's use of the journal.
    auto journal = remove::Journal::load(host.journal_path, caller.sid);
    const std::string removed_at = now_text();
    auto system = (host.open_system ? host.open_system : open_platform_system)(*context);
    if (!system) return std::unexpected(Refusal{system.error(), false});
    return removal(*context, **system, request.ids, removed_at, journal);
  });
}

}  // namespace

std::expected<std::unique_ptr<WatchingSystem>, std::string> open_platform_system(
    const PersonContext& context) {
  auto machine = platform::registry::Registry::for_this_process();
  // Turns true only once the person's hive is open, and tells PlatformSystem whether the
  // current-user hive it holds is theirs. A hive that does not open is no error here: the system
  // is then built on this process's registry.
  bool with_person = false;
  platform::registry::Registry registry = machine;
  if (context.sid) {
    if (auto person = platform::registry::for_person(*context.sid)) {
      registry = std::move(*person);
      with_person = true;
    }
  }
  return std::make_unique<PlatformSystem>(std::move(registry), context, with_person);
}

Answer<remove::Outcome<remove::Removed>> watchers_remove(WatchingHost& host, const Caller& caller,
                                                         const pipe::RemoveRequest& request) {
  return run_removal(
      host, caller, request,
      [](const PersonContext& context, WatchingSystem& system, const std::vector<std::string>& ids,
         const std::string& at, remove::Journal& journal) {
        // The watchers are read anew under the lock, so remove_items works from the present state
        // and not from the list the caller last saw.
        return remove::remove_items(context, system, system.read_watchers(), ids, at, journal);
      });
}

Answer<remove::Outcome<remove::Removed>> leftovers_remove(WatchingHost& host, const Caller& caller,
                                                          const pipe::RemoveRequest& request) {
  return run_removal(
      host, caller, request,
      [](const PersonContext& context, WatchingSystem& system, const std::vector<std::string>& ids,
         const std::string& at, remove::Journal& journal) {
        return remove::remove_one(context, system, system.read_leftovers(), ids, at, journal);
      });
}

Answer<remove::RemovedView> leftovers_undo(WatchingHost& host, const Caller& caller,
                                           const pipe::UndoRequest& request) {
  if (!is_item_id(request.id)) return std::unexpected(Refusal{std::string(kNotItem), false});
  if (!trusted(caller)) return std::unexpected(Refusal{std::string(kNeedsAdmin), true});
  return under_lock(host, [&]() -> Answer<remove::RemovedView> {
    auto context = caller_context(host, caller);
    if (!context) return std::unexpected(Refusal{context.error(), false});
    auto journal = remove::Journal::load(host.journal_path, caller.sid);
    auto system = (host.open_system ? host.open_system : open_platform_system)(*context);
    if (!system) return std::unexpected(Refusal{system.error(), false});
    auto undone = remove::undo_entry(**system, journal, request.id, undoable_by);
    if (!undone) return std::unexpected(Refusal{undone.error(), false});
    return remove::view_of(*undone, remove::offer_admin());
  });
}

Answer<std::vector<remove::RemovedView>> leftovers_removed(WatchingHost& host, const Caller& caller) {
  auto journal = remove::Journal::load(host.journal_path, caller.sid);
  std::vector<remove::RemovedView> out;
  for (const auto& entry : journal.entries())
    if (visible_to(entry, caller.sid)) out.push_back(remove::view_of(entry, remove::offer_admin()));
  return out;
}

}  // namespace app_lib::engine::watching::service
