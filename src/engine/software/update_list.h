// The two lists the desktop app keeps of software updates, and every change
// to them: the updates the person asked for with their progress
// (`software_update_records`) and the versions the person ignores
// (`software_ignored`), queued from the last software check, cancelled,
// ignored, handed one at a time to the update worker and marked with how
// they ended.
//
// A stored list is read element by element: an element that does not read
// (one a newer release wrote, say) is left out, and before the list is
// written again its whole former text is kept under "<key>.unreadable", so
// nothing is lost without a trace. A failed save is reported to the caller.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/records/datetime.h"
#include "base/records/software_check.h"
#include "base/records/software_job.h"
#include "base/shared.h"
#include "store/db/database.h"

namespace app_lib::software_updates {

inline constexpr std::string_view kRecordsKey = "software_update_records";
inline constexpr std::string_view kIgnoredKey = "software_ignored";
inline constexpr std::string_view kCheckKey = "software_check";
inline constexpr std::string_view kCheckFailedKey = "software_check_failed";
// The advisory service's last failed ask (AdvisoriesFailure), removed once it
// answers.
inline constexpr std::string_view kAdvisoriesFailedKey = "software_advisories_failed";
inline constexpr std::string_view kCheckFirst = "Check for updates first.";
inline constexpr std::string_view kNotListed = "That isn't an app this computer lists.";
inline constexpr std::string_view kNoOffer =
    "Corvantis can't update this app yet. Update it from the app itself or from its publisher's website.";
inline constexpr std::string_view kNoUpdateInPlace =
    "The package manager has no update for this app that it can put in place.";
inline constexpr std::string_view kNewMajor =
    "This is a new major version, which can change how the app works. Update it yourself when you're ready.";
inline constexpr std::string_view kNothingToIgnore = "This app has no newer version to ignore.";

// The update worker's shared state: the lock every change of either list
// holds from load to save, the wake-up of the worker (a wake-up given during
// a pass starts one more) and whether a pass runs.
struct UpdateQueue {
  Guarded<int> records_lock{0};
  WakeSignal wake;
  std::atomic<bool> pass_running{false};
};

// Tells the page that the records changed ("software-updates-changed").
using Announce = std::function<void()>;

// The same app: package ids equal ignoring ASCII case, and the same scope.
bool same_app(std::string_view package_a, bool flag_a, std::string_view package_b, bool flag_b);

// The version that ignoring a row refers to: the offer's `to`, else
// `available`; none for a row with neither.
std::optional<std::string> version_to_ignore(const software::App& app);

// Whether the ignored list holds this package, scope and version exactly.
bool find_by_package(const std::vector<software::Ignored>& ignored, std::string_view package,
                     bool for_this_user, const std::optional<std::string>& version);

// Marks each row of the check that the ignored list holds.
void mark_ignored(software::SoftwareCheck& check, const std::vector<software::Ignored>& ignored);

// The readable entries of the stored lists (no message).
std::vector<software::Record> load_records(db::Database& database);
std::vector<software::Ignored> load_ignored(db::Database& database);
// Writes a whole list. The former text of a list that did not read whole
// (`unreadable_text`, as a load for a change found it) is kept first under
// "<key>.unreadable". The database's text when a write fails: the callers
// answer it (the commands) or log it (the worker).
std::expected<void, std::string> save_records(
    db::Database& database, const std::vector<software::Record>& records,
    const std::optional<std::string>& unreadable_text = std::nullopt);
std::expected<void, std::string> save_ignored(
    db::Database& database, const std::vector<software::Ignored>& ignored,
    const std::optional<std::string>& unreadable_text = std::nullopt);

// The check stored under the key; none when missing, empty or unreadable.
std::optional<software::SoftwareCheck> stored_check(db::Database& database, std::string_view key);

// Whether a record is due for a try now.
bool is_due(const software::Record& record, const DateTime& now);

// The reply of the software-update commands.
software::UpdateCheckStatus current_status(db::Database* database, bool checking);

// Queues the requested apps (package, for_this_user) from the last check:
// one asked by name (`all` false) or every row (`all` true, which skips what
// it may not queue). Answers how many records were queued or replaced.
std::expected<std::size_t, std::string> queue_updates(
    UpdateQueue* queue, db::Database* database, const std::vector<std::pair<std::string, bool>>& requests,
    bool all, const DateTime& now, const Announce& announce);

std::expected<void, std::string> set_ignored(UpdateQueue* queue, db::Database* database,
                                             const std::string& package, bool for_this_user, bool ignore);

// Removes the app's records that do not run; the save's failure is answered.
std::expected<void, std::string> cancel(UpdateQueue* queue, db::Database* database,
                                        const std::string& package, bool for_this_user,
                                        const Announce& announce);

// The first due record not of an app in `taken`, made running.
std::optional<software::Record> take_next(UpdateQueue* queue, db::Database* database, const DateTime& now,
                                          const std::vector<std::pair<std::string, bool>>& taken);

// Records how the app's update ended; false when the list could not be reached.
bool finish(UpdateQueue* queue, db::Database* database, const engine::software::Outcome& outcome,
            const std::string& package, bool for_this_user, const DateTime& now);

// At the app's start: prunes, and makes records left running retry later.
void recover_at_start(UpdateQueue* queue, db::Database* database, const DateTime& now);

// Prunes and wakes the worker when a record is due.
void prune_and_wake(UpdateQueue* queue, db::Database* database, const DateTime& now);

// Keeps the ignored entries that the new check still offers.
void prune_ignored(db::Database& database, const software::SoftwareCheck& check);

// What the service's job says of an asked update.
struct JobStillRuns {};
struct JobNotThere {};
using JobAnswer = std::variant<engine::software::Outcome, JobStillRuns, JobNotThere>;
JobAnswer job_outcome_for(const std::optional<engine::software::SoftwareUpdateJob>& job,
                          const engine::software::SoftwareUpdateRequest& request);

}  // namespace app_lib::software_updates
