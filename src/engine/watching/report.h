// The watching report: who or what can see, steer or redirect this computer.
// It runs the checks in a fixed order, gathers watchers and leftovers, adds the
// program's own entry, names what it could not read, settles every entry's
// removal offer, applies the person's known marks, sorts and de-duplicates.
// Every reading is blocking; callers run it on the pool for blocking work.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/watching.h"
#include "engine/watching/known.h"
#include "engine/watching/offers.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::watching {

struct WatchingContext {
  std::optional<std::string> company;
  std::vector<std::string> shared;
  bool signed_in = false;
};

inline constexpr std::string_view kPrivacyAddress = "corvantis.example/privacy";
inline constexpr std::string_view kStillAnswers =
    "Part of this setting still goes to something that answers, so it is not removed from here.";

bool is_item_id(std::string_view id);
// "NotSafe", "Check" or "Safe": the first line of the text whose digest is a
// watcher's fingerprint (not the JSON words).
std::string_view watcher_verdict_word(WatcherVerdict verdict);
std::string fingerprint(const WatcherView& watcher);
// The current time as the reports write it: RFC 3339 in UTC, "+00:00".
std::string now_text();

WatcherView this_app_entry(const WatchingContext& context);
// Settles every entry's removal offer for the account that would act.
void settle_removals(WatchingView& report, const remove::Account& account);
void sort_report(WatchingView& report);

// The readings, over the given registry (the current user's hive stands for the
// person's); their offers are settled for `account`, the desktop app's person
// unless another is named.
WatchingView build_report(const platform::registry::Registry& registry, const WatchingContext& context,
                          bool with_leftovers);
WatchingView full_report(const platform::registry::Registry& registry, const WatchingContext& context,
                         const KnownSet& known,
                         const remove::Account& account = remove::this_process_account());
std::vector<WatcherView> watchers_now(const platform::registry::Registry& registry,
                                      const remove::Account& account = remove::this_process_account());
std::vector<LeftoverView> read_leftovers(const platform::registry::Registry& registry,
                                         const remove::Account& account = remove::this_process_account());
// The watchers alone with the person's known marks, unsorted and with the
// offers the checks set: the watching alerts' reading.
std::vector<WatcherView> watchers_with_known(const platform::registry::Registry& registry,
                                             const KnownSet& known);

// The service's readings for one person, whose hive is the current-user hive of
// `registry`; without `with_person` (the hive did not open) the computer's
// settings only. Their offers are settled for that person's `account`, as the
// person's own app settles them.
std::vector<WatcherView> read_watchers_for(const platform::registry::Registry& registry, bool with_person,
                                           const remove::Account& account);
std::vector<LeftoverView> read_all_for(const platform::registry::Registry& registry, bool with_person,
                                       const remove::Account& account);

// The company's form of a reading.
WatchingReport company_form(const WatchingView& view);

}  // namespace app_lib::engine::watching
