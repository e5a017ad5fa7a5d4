// The server's software advisories: asking for the list (GET with the stored
// list's entity tag), keeping it in the settings, and the background task that
// asks about once a day (hourly while no list is kept) and decides whether a
// software check should run now.
//
// The software check itself, the installed-programs fingerprint and the update
// worker belong to the software updates; the task reaches them through
// `AdvisoryHooks`, which the app's set-up fills.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/records/cloud.h"
#include "base/records/datetime.h"

namespace app_lib {
class ManagedState;
}
namespace app_lib::db {
class Database;
}
namespace app_lib::api {
class ApiClient;
struct Response;
}  // namespace app_lib::api

namespace app_lib::api::software {

inline constexpr std::size_t kAdvisoriesMaxBytes = 4194304;
inline constexpr std::string_view kAdvisoriesPath = "/api/v1/desktop/software/advisories";

// The stored list is still current (304).
struct NotModified {};
using AdvisoriesAnswer = std::variant<app_lib::software::AdvisoryList, NotModified>;

// Reads one reply of the advisories request (the texts of the failures are
// the log's and the task's).
std::expected<AdvisoriesAnswer, std::string> read_advisories_reply(const Response& response);

// Sends the request with `etag` as If-None-Match (when given) and reads its reply.
std::expected<AdvisoriesAnswer, std::string> advisories(const ApiClient& client,
                                                        const std::optional<std::string>& etag);

}  // namespace app_lib::api::software

namespace app_lib::software_checks {

inline constexpr std::string_view kAdvisoriesKey = "software_advisories";
inline constexpr std::string_view kAdvisoriesAskedKey = "software_advisories_asked";
inline constexpr std::string_view kCheckKey = "software_check";
inline constexpr std::string_view kCheckFailedKey = "software_check_failed";
inline constexpr std::string_view kCheckSeenKey = "software_check_seen";
inline constexpr std::int64_t kAskEvery = 86400;     // with a list kept
inline constexpr std::int64_t kAskHourly = 3600;     // without one
inline constexpr std::int64_t kFailedCheckRest = 3600;
inline constexpr std::int64_t kGoodCheckAge = 86400;

// The settings the task reads and writes: a failed read counts as missing; a
// failed write is not reported.
struct SettingsAccess {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<void(std::string_view key, std::string_view value)> set;
};

// The settings of the app's database (reads and writes nothing without one).
SettingsAccess settings_of(std::shared_ptr<db::Database> database);

// The stored list; none when missing, empty or unreadable.
std::optional<app_lib::software::AdvisoryList> load_advisories(const SettingsAccess& settings);

// When a stored software check was made: its `checked_at`, when the text
// reads as a check with a readable time.
std::optional<DateTime> checked_at_of(const std::optional<std::string>& stored_check);

// Whether a software check should run (never within an hour of a failed one;
// with no good check, yes; with a stored fingerprint of the same length and a
// good check under a day old, only when the programs changed; else yes).
bool should_check(const std::optional<DateTime>& good_checked_at, const std::optional<DateTime>& failed_checked_at,
                  const std::optional<std::string>& seen, std::string_view fingerprint, DateTime now);

// Whether the list is due to be asked for.
bool ask_due(const std::optional<std::string>& asked_text, bool list_stored, DateTime now);

// The same list: same version and the same advisories in order; the entity
// tag is not compared.
bool same_list(const app_lib::software::AdvisoryList& a, const app_lib::software::AdvisoryList& b);

// What a cycle works with.
struct CycleParts {
  SettingsAccess settings;
  // None: the app has no client; the list counts as unchanged.
  std::function<std::expected<api::software::AdvisoriesAnswer, std::string>(const std::optional<std::string>& etag)>
      fetch;
  // The installed-programs fingerprint; empty when it could not be made.
  std::function<std::string()> fingerprint;
  // Runs one software check and waits for its end.
  std::function<void()> run_software_check;
  // Wakes the update worker when a queued update is due.
  std::function<void()> wake_if_due;
  std::function<DateTime()> now = DateTime::now;
};

struct CycleOutcome {
  bool asked = false;
  bool list_changed = false;
  bool checked = false;
  std::optional<std::string> failure;
};

// One cycle of the task.
CycleOutcome run_cycle(const CycleParts& parts);

// What the software updates hand the task; filled by the app's set-up.
struct AdvisoryHooks {
  std::function<std::string()> fingerprint;
  std::function<void()> run_software_check;
  std::function<void()> wake_if_due;
};

// The background task: waits 120 seconds, then runs a cycle every 600
// seconds after the last one ended, while the app lives.
void ask_advisories(std::weak_ptr<ManagedState> app, AdvisoryHooks hooks);

}  // namespace app_lib::software_checks
