// Removing chosen watchers and leftovers and putting them back. For every id:
// decide, plan (reads only), record the plan in the journal, change Windows,
// and when a change fails put back what was done. Undo checks that nothing new
// has taken a removed setting's place before it puts anything back.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/records/removal_undo.h"
#include "engine/watching/journal.h"
#include "engine/watching/system.h"

namespace app_lib::engine::watching::remove {

inline constexpr std::string_view kGoneOrBack =
    "It is no longer there, or its program is back: nothing was removed.";
inline constexpr std::string_view kPurgeIsFinal =
    "A purge cannot be undone: installing the package again brings back its default settings files, not "
    "the ones that were purged.";
inline constexpr std::string_view kWatcherGone = "It is no longer there: nothing was removed.";
inline constexpr std::string_view kSomethingNew =
    "Something new is in its place now, so it was not put back.";

using RemovedOutcome = Outcome<Removed>;

Done<std::vector<Change>> plan_changes(const PersonContext& context, WatchingSystem& system,
                                       const RemovalTarget& target);
Done<void> apply_change(WatchingSystem& system, const Change& change);
Done<void> put_back(WatchingSystem& system, const Change& change);

struct UndoResult {
  std::optional<std::string> failure;  // none: every change was put back
  std::vector<Change> remaining;       // the changes not put back, in their recorded order
};
UndoResult undo_changes(WatchingSystem& system, const std::vector<Change>& changes);

RemovedOutcome remove_one(const PersonContext& context, WatchingSystem& system,
                          const std::vector<LeftoverView>& leftovers, const std::vector<std::string>& ids,
                          const std::string& removed_at, JournalSink& journal);
RemovedOutcome remove_items(const PersonContext& context, WatchingSystem& system,
                            const std::vector<WatcherView>& watchers, const std::vector<std::string>& ids,
                            const std::string& removed_at, JournalSink& journal);

// Undoes the journal's entry with that id (among those `visible` lets through):
// the entry as it stood when every change was put back; the sentence
// otherwise. A partial undo keeps only the changes still to put back.
Done<Removed> undo_entry(WatchingSystem& system, Journal& journal, const std::string& id,
                         bool (*visible)(const Removed&, const std::optional<std::string>&) = nullptr);

inline constexpr std::string_view kNoLongerKept =
    "That removal is no longer kept, so it cannot be put back from here.";

}  // namespace app_lib::engine::watching::remove
