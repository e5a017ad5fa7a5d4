// Company usage sharing: whether each person's usage and this computer's
// location may be shared with the company, the company's last answer and the
// working-hours plan that follows from it, what the person is told in the
// fleet status, and the move of the working hours' figures from the desktop
// app (gathered once an hour by the thread "usage-company") to the company
// report, with marks of what the company has already received.
//
// Everything is kept in the settings table as JSON text; an absent, empty or
// unreadable value reads as its default, and clearing a key writes the empty
// text. A person is an identity text: the caller's account in the service,
// the empty text in the desktop app working without it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/fleet.h"
#include "base/records/shell_answers.h"
#include "base/records/usage.h"
#include "engine/usage/company.h"
#include "engine/usage/internet.h"
#include "store/db/database.h"

namespace app_lib {
class ManagedState;
}

namespace app_lib::usage_company {

using engine::usage::UsagePlan;
using engine::usage::UsageSend;
using engine::usage::WorkingHours;

inline constexpr std::string_view kToldKey = "fleet_usage_told";
inline constexpr std::string_view kAnswerKey = "fleet_usage_answer";
inline constexpr std::string_view kPlanKey = "fleet_usage_plan";
inline constexpr std::string_view kUsageKey = "fleet_usage";
inline constexpr std::string_view kSentKey = "fleet_usage_sent";
inline constexpr std::string_view kJoinedByKey = "fleet_joined_by";

// The largest JSON text of one hand-over, in bytes.
inline constexpr std::size_t kHandOverBudget = 204800;
// How long sent marks are kept: nine days.
inline constexpr std::int64_t kMarksKept = 777600;

// What the person is told the company may see, before and after the company
// turned each kind of sharing on.
inline constexpr std::string_view kUsageLineOff =
    "Usage, when your company turns it on: during its working hours, how long this computer is in use, how "
    "long each app is in front, and each app's internet, battery and memory use \u2014 never window titles, "
    "websites, what you type or what is on screen";
inline constexpr std::string_view kLocationLineOff =
    "Where this computer is, when your company turns it on: the city its internet address is in, each time "
    "it "
    "reports, and the exact place each time an admin asks for it (from the system's location service, which "
    "may ask you first, and you are told each time)";
inline constexpr std::string_view kUsageLineOn =
    "Usage: during your company's working hours, how long this computer is in use, how long each app is in "
    "front, and each app's internet, battery and memory use \u2014 never window titles, websites, what you "
    "type "
    "or what is on screen";
inline constexpr std::string_view kLocationLineOn =
    "Where this computer is: the city its internet address is in, each time it reports, and the exact place "
    "each time an admin asks for it (from the system's location service, which may ask you first, and you "
    "are "
    "told each time)";

// The company's last answer: its working hours while usage sharing is on
// (null when off), and whether location sharing is on.
struct CompanyAnswer {
  std::optional<WorkingHours> usage;
  bool location = false;
  bool operator==(const CompanyAnswer&) const = default;
};

enum class SharingState { Shared, NotTold, CompanyOff };

struct States {
  SharingState usage = SharingState::CompanyOff;
  SharingState location = SharingState::CompanyOff;
  bool operator==(const States&) const = default;
};

// Whether the hours can be used: both whole hours, `from` before `to`, and
// at least one day, every one 1 to 7.
bool valid_hours(const WorkingHours& hours);

// The answer read from its stored text: an object or a two-element array
// (usage, location); none for anything else.
std::optional<CompanyAnswer> read_answer(std::string_view text);

std::vector<std::string> told_list(db::Database& database);
// Adds `who` unless listed; the list is written back in every case.
void mark_told(db::Database& database, const std::string& who);
// The first told identity that is the empty text or one of the joiners.
std::optional<std::string> told_person(db::Database& database);
std::optional<CompanyAnswer> stored_answer(db::Database& database);
States states(db::Database& database);
// Brings the stored plan up to date while usage is shared and gives it;
// otherwise clears the plan and the kept usage and gives none.
std::optional<UsagePlan> current_plan(db::Database& database, SharingState usage_state, std::int64_t now,
                                      std::int32_t utc_offset);
// Keeps the company's answer from an acknowledged report (hours that are not
// valid count as usage off) and brings the plan up to date.
void store_answer(db::Database& database, const std::optional<WorkingHours>& hours, bool location,
                  std::int64_t now, std::int32_t utc_offset);
// Keeps a hand-over of `who`, cleaned to the plan's hours and window; true
// when it was written.
bool keep(db::Database& database, const std::string& who, const UsageSend& usage, std::int64_t now,
          std::int32_t utc_offset);

using Marks = std::vector<std::pair<std::string, std::string>>;
struct ToSend {
  States states;
  std::optional<UsageSend> usage;
  Marks marks;
};
// What goes into the company report: the states, the kept hours and days the
// company has not received yet, and the marks to record once it has.
ToSend send(db::Database& database, std::int64_t now, std::int32_t utc_offset);
// Records the marks of an acknowledged report and drops those older than nine
// days (and any of another kind); the offset is the system's at that moment
// unless one is given.
void mark_days_sent(db::Database& database, const Marks& marks, std::int64_t now,
                    std::optional<std::int32_t> utc_offset = std::nullopt);

// The two lines added to what the company may see.
std::vector<std::string> shared_lines();
// Fills the usage and location parts of a fleet status built for `who`.
void sharing_notice(fleet::FleetStatus& status, db::Database& database, const std::string& who,
                    std::int64_t now, std::int32_t utc_offset);
// The same at the system's clock.
void sharing_notice(fleet::FleetStatus& status, db::Database& database, const std::string& who);
// Clears all five keys.
void forget(db::Database& database);
// Replaces the plan the usage counter reads.
void set_current_plan(std::optional<UsagePlan> plan);

// Whether the usage page's person has their usage included in the company's
// report: usage is shared with the company.
bool usage_included(db::Database& database);

// ---- Gathering in the desktop app ----

// Kept from one pass to the next for complete days.
struct GatherCache {
  struct Battery {
    std::pair<std::int64_t, std::int64_t> range;
    app_lib::usage::BatteryAnswer answer;
  };
  struct Internet {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> figures;
  };
  std::map<std::string, Battery> battery;
  std::map<std::string, Internet> internet;
};

// What a gather reads besides the database.
struct GatherSources {
  // The networks' ledger of per-app traffic; none reads no internet figures.
  usage_counter::NetLedger* ledger = nullptr;
  // Until when other people used this computer (the largest number: now and
  // on; none: nobody else).
  std::function<std::optional<std::int64_t>()> others_until;
  // Battery use over [from, to) from the service; none when the link is not
  // up. A failed request gives an answer without figures.
  std::function<app_lib::usage::BatteryAnswer(std::int64_t, std::int64_t)> battery;
  // Writes one log line of the company target.
  std::function<void(bool warn, const std::string&)> log;
};

// One build of the company's figures, or the database's error text.
std::expected<UsageSend, std::string> gather(db::Database& database, const UsagePlan& plan, std::int64_t now,
                                             std::int32_t utc_offset, GatherCache& cache,
                                             const GatherSources& sources);

// The company thread's state between passes.
struct ThreadState {
  bool cleared_once = false;
  std::int64_t last_cleared = 0;
  std::optional<UsagePlan> built_plan;
  std::optional<UsageSend> last_build;
  std::optional<std::int64_t> hour_key;
  std::int64_t retry_at = INT64_MIN;
  GatherCache cache;
};

// What one pass asks of the app.
struct PassDeps {
  // The fleet status: the service's when linked, else built here; none when
  // it cannot be had.
  std::function<std::optional<fleet::FleetStatus>()> fleet_status;
  // Whether the link to the service is up.
  std::function<bool()> link_up;
  // The request `fleet_usage`: whether the service kept the usage, or the
  // request's error.
  std::function<std::expected<bool, std::string>(const UsageSend&)> hand_over;
  // Wakes the company report.
  std::function<void()> wake_report;
  // One gather (by default the database's, with the sources).
  std::function<std::expected<UsageSend, std::string>(const UsagePlan&, std::int64_t, std::int32_t,
                                                      GatherCache&)>
      gather;
  std::function<void(bool warn, const std::string&)> log;
};

// One pass of the company thread at `now`.
void pass(ThreadState& state, db::Database& database, const PassDeps& deps, std::int64_t now,
          std::int32_t utc_offset);

// The body of the thread "usage-company": waits for the database, then a
// pass every 60 seconds after a first wait of 60; ends when the app has ended.
void on_windows(std::weak_ptr<ManagedState> app);

}  // namespace app_lib::usage_company

namespace app_lib::usage {

// The battery use of a span per program id: none when the system's record was
// not read, empty when it holds no app rows; rows whose app names give the
// same program id are summed.
std::optional<std::map<std::string, double>> battery_use_by_program(const BatteryAnswer& answer);

// Starts the thread "usage-company" that runs the company's usage sharing
// for the app; it is never joined. A failed start is the thread's error text.
std::expected<void, std::string> start_company_thread(std::weak_ptr<ManagedState> app);

}  // namespace app_lib::usage

template <>
struct app_lib::codec::RecordInfo<app_lib::usage_company::CompanyAnswer> {
  using T = app_lib::usage_company::CompanyAnswer;
  static constexpr std::string_view name = "CompanyAnswer";
  static constexpr auto fields =
      std::tuple{field("usage", &T::usage, kDefault), field("location", &T::location)};
};
