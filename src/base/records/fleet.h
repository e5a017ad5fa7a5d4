// The records of this computer's company enrolment: the fleet status the front
// end shows, the enrolment the desktop app hands to the protection service and
// the service's answer, the company's invitation, the uninstall password lock,
// and the fleet report with its sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/console.h"
#include "base/records/datetime.h"
#include "base/records/debug_text.h"
#include "base/records/device_health.h"
#include "base/records/location.h"
#include "base/records/modules.h"
#include "base/records/quick_fix.h"
#include "base/records/record.h"
#include "base/records/usage.h"
#include "base/records/watching.h"

namespace app_lib::fleet {

// What the front end shows about the enrolment. Every absent value is written
// as null; all twelve keys are always present. Read back, the members from
// `programs_shared` on may be missing (or left off the end of the array form):
// `own` and `location_on` then read false, the others none.
struct FleetStatus {
  bool enrolled = false;
  std::optional<std::string> organization;    // settings key "fleet_org_name"
  std::optional<std::string> last_report_at;  // settings key "fleet_last_report_at"
  std::optional<std::string> last_error;      // settings key "fleet_last_error"
  std::vector<std::string> shared;            // what the company can see, in display order
  std::optional<bool> programs_shared;        // none: not asked yet
  bool own = false;                           // settings key "fleet_own"
  std::optional<bool> watching_told;
  std::optional<bool> usage_told;
  std::optional<engine::usage::WorkingHours> usage_hours;
  bool location_on = false;
  std::optional<engine::usage::UsagePlan> usage_plan;
  bool operator==(const FleetStatus&) const = default;
};

// The enrolment that the desktop app hands to the protection service (member
// "fleet" of the request "import_fleet"). The token is the enrolment's secret:
// it is sealed wherever it is stored, and the debug form of log lines shows it
// as "(hidden)".
struct FleetHandOver {
  std::string token;
  std::optional<std::string> organization;
  std::optional<std::string> device_id;
  std::optional<std::string> enrolled_at;
  std::optional<std::string> last_report;
  bool operator==(const FleetHandOver&) const = default;
};

// The service's answer to a hand-over.
enum class TakenOver { Held, SameCompany, OtherCompany, Left, NotKept };

// The word of a take-over outcome ("held", "same_company", ...) and back.
std::string_view taken_over_word(TakenOver taken);
std::optional<TakenOver> taken_over_from_word(std::string_view word);

// The answer of `fleet_invitation` when a company invites this computer (the
// command answers null otherwise).
struct Invitation {
  std::string organization;
  bool own = false;
  bool prompt = false;
  bool declined = false;  // settings key "fleet_invitation_declined"
  bool operator==(const Invitation&) const = default;
};

// ---- the fleet report's sections ---------------------------------------------

struct ReportOs {
  std::optional<std::string> name;     // at most 60 characters
  std::optional<std::string> version;  // the system's build ("kernel " and release), at most 120 characters
  std::string arch = "x86_64";
  std::optional<std::string> smart_app_control;  // "off", "on" or "evaluation"; left out when unknown
  bool operator==(const ReportOs&) const = default;
};

struct ReportApp {
  std::string version;
  std::string install_source;  // "store" or "direct"
  std::string definitions;     // at most 40 characters; empty when unknown
  bool operator==(const ReportApp&) const = default;
};

struct ReportModule {
  std::string id;
  std::string name;
  std::string status;  // the module's state word, such as "active" or "unavailable"
  bool operator==(const ReportModule&) const = default;
};

struct ReportProtection {
  std::string status = "unknown";
  std::uint32_t score = 0;  // see protection_score
  bool realtime = false;
  std::vector<ReportModule> modules;
  std::uint32_t alerts_to_review = 0;
  std::uint32_t to_check = 0;
  bool app_open = false;
  bool operator==(const ReportProtection&) const = default;
};

// One security check of the Windows settings (`checks`).
struct ReportCheck {
  std::string id;
  std::string name;
  std::string category;
  std::string status;
  std::optional<std::string> severity;
  std::optional<std::string> description;
  std::optional<std::string> recommendation;
  bool operator==(const ReportCheck&) const = default;
};

struct ReportUpdates {
  std::optional<std::uint32_t> pending;
  std::optional<std::string> last_check;
  bool operator==(const ReportUpdates&) const = default;
};

struct ReportStats {
  std::uint64_t threats_blocked = 0;
  std::uint64_t malware_detected = 0;
  std::uint64_t scans_completed = 0;
  std::uint64_t files_monitored = 0;
  bool operator==(const ReportStats&) const = default;
};

// One finding the console has not received yet (`threats`).
struct ReportThreat {
  std::string ref;
  std::string name;                     // at most 160 characters
  std::string path;                     // at most 500 characters
  std::optional<std::string> severity;  // "low", "medium", "high" or "critical"
  std::string action;                   // "quarantined" or "reported"
  std::string kind;                     // "behaviour" or "file"
  std::optional<std::string> detected_at;
  bool operator==(const ReportThreat&) const = default;
};

// A later state of a finding already sent (`file_states`).
struct FileState {
  std::string ref;
  std::string state;
  bool operator==(const FileState&) const = default;
};

struct ReportWebProtection {
  std::string mode;  // "off", "test" or "on"
  bool pointed = false;
  bool company = false;
  std::optional<std::string> problem;  // left out when absent
  bool operator==(const ReportWebProtection&) const = default;
};

// The last release of a network cut-off.
struct CutoffRelease {
  std::string action;
  std::string how;  // "code", "console" or "expired"
  DateTime at;
  bool operator==(const CutoffRelease&) const = default;
};

struct ReportNetworkCutoff {
  bool available = false;
  bool on = false;
  std::optional<std::string> since;  // the optional members are left out when absent
  std::optional<std::string> action;
  std::optional<std::string> problem;
  std::optional<CutoffRelease> released;
  bool operator==(const ReportNetworkCutoff&) const = default;
};

// Whether usage counts or the location are shared with the company.
enum class Sharing { Shared, NotTold, CompanyOff, NotSupported };

// The body of the fleet report, written as compact JSON text in this order.
// Members that are absent are written as null when they are optional values,
// and left out when they are optional sections, so that the console can tell
// a section that was not sent from one that was sent empty.
struct FleetReport {
  std::string hostname = "Unknown computer";
  ReportOs os;
  ReportApp app;
  ReportProtection protection;
  std::vector<ReportCheck> checks;
  std::optional<std::uint32_t> checks_score;
  ReportUpdates updates;
  ReportStats stats;
  std::optional<std::string> last_scan_at;
  std::uint64_t quarantine_count = 0;
  std::vector<ReportThreat> threats;
  std::optional<std::vector<FileState>> file_states;
  bool programs_shared = false;
  std::optional<std::vector<ProgramReport>> programs;
  std::optional<std::vector<ActionResult>> action_results;
  std::optional<device_health::DeviceHealth> health;
  std::optional<std::vector<QuickFixRun>> quick_fixes;
  std::optional<std::vector<WebBlock>> web_blocks;
  std::optional<ReportWebProtection> web_protection;
  std::optional<std::vector<std::string>> reviewed_alerts;
  bool watching_shared = false;
  std::optional<engine::watching::WatchingReport> watching;
  Sharing usage_state = Sharing::NotTold;
  Sharing location_state = Sharing::NotTold;
  std::optional<engine::usage::UsageSend> usage;
  std::optional<locate::Location> location;
  std::optional<ReportNetworkCutoff> network_cutoff;
  bool operator==(const FleetReport&) const = default;
};

// The share of protection modules that are active: of the modules that are
// not "unavailable", the percentage (rounded down) that are "active"; 0 when
// every module is unavailable.
inline std::uint32_t protection_score(const std::vector<ReportModule>& modules) {
  return commands::protection::active_percent_of(modules,
                                                 [](const ReportModule& m) -> std::string_view { return m.status; });
}

}  // namespace app_lib::fleet

namespace app_lib::protection_service::uninstall_lock {

// An uninstall password lock: the request `uninstall_lock_set` and the content
// of the service's file `uninstall-lock.json`. All four keys are always written.
struct Lock {
  std::string salt;      // 16 random bytes as 32 lower-case hex digits
  std::string hash;      // Argon2id of the password, 64 lower-case hex digits
  std::string account;   // the account that was signed in when the password was set
  bool managed = false;  // set by the company console; missing reads as set by the person
  bool operator==(const Lock&) const = default;

  // A stored lock counts only when its salt is 32 and its hash 64 hex digits
  // (either case), and it is the company's or names an account of at most 200
  // bytes.
  bool is_valid() const;
};

// What the service tells the app about the lock: `salt` is absent when no
// lock is set, `managed` false then. Written always with all three members.
struct LockStatus {
  bool on = false;
  std::optional<std::string> salt;
  bool managed = false;
  bool operator==(const LockStatus&) const = default;
};

// The most bytes a lock's account may have.
inline constexpr std::size_t kMaxLockAccount = 200;

// Whether `text` is exactly `length` characters of 0-9, a-f or A-F.
bool is_hex_of_length(std::string_view text, std::size_t length);

}  // namespace app_lib::protection_service::uninstall_lock

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::FleetStatus> {
  using T = app_lib::fleet::FleetStatus;
  static constexpr std::string_view name = "FleetStatus";
  static constexpr auto fields = std::tuple{field("enrolled", &T::enrolled),
                                            field("organization", &T::organization),
                                            field("last_report_at", &T::last_report_at),
                                            field("last_error", &T::last_error),
                                            field("shared", &T::shared),
                                            field("programs_shared", &T::programs_shared, kDefault),
                                            field("own", &T::own, kDefault),
                                            field("watching_told", &T::watching_told, kDefault),
                                            field("usage_told", &T::usage_told, kDefault),
                                            field("usage_hours", &T::usage_hours, kDefault),
                                            field("location_on", &T::location_on, kDefault),
                                            field("usage_plan", &T::usage_plan, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::FleetHandOver> {
  using T = app_lib::fleet::FleetHandOver;
  static constexpr std::string_view name = "FleetHandOver";
  static constexpr auto fields = std::tuple{
      field("token", &T::token), field("organization", &T::organization), field("device_id", &T::device_id),
      field("enrolled_at", &T::enrolled_at), field("last_report", &T::last_report)};
};

template <>
struct app_lib::codec::EnumInfo<app_lib::fleet::TakenOver> {
  using T = app_lib::fleet::TakenOver;
  static constexpr std::string_view name = "TakenOver";
  static constexpr std::array<std::pair<T, std::string_view>, 5> words{{{T::Held, "held"},
                                                                        {T::SameCompany, "same_company"},
                                                                        {T::OtherCompany, "other_company"},
                                                                        {T::Left, "left"},
                                                                        {T::NotKept, "not_kept"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::Invitation> {
  using T = app_lib::fleet::Invitation;
  static constexpr std::string_view name = "Invitation";
  static constexpr auto fields = std::tuple{field("organization", &T::organization), field("own", &T::own),
                                            field("prompt", &T::prompt), field("declined", &T::declined)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportOs> {
  using T = app_lib::fleet::ReportOs;
  static constexpr std::string_view name = "ReportOs";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("version", &T::version), field("arch", &T::arch),
                 field("smart_app_control", &T::smart_app_control, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportApp> {
  using T = app_lib::fleet::ReportApp;
  static constexpr std::string_view name = "ReportApp";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("install_source", &T::install_source),
                 field("definitions", &T::definitions)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportModule> {
  using T = app_lib::fleet::ReportModule;
  static constexpr std::string_view name = "ReportModule";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("status", &T::status)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportProtection> {
  using T = app_lib::fleet::ReportProtection;
  static constexpr std::string_view name = "ReportProtection";
  static constexpr auto fields = std::tuple{field("status", &T::status),
                                            field("score", &T::score),
                                            field("realtime", &T::realtime),
                                            field("modules", &T::modules),
                                            field("alerts_to_review", &T::alerts_to_review),
                                            field("to_check", &T::to_check),
                                            field("app_open", &T::app_open)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportCheck> {
  using T = app_lib::fleet::ReportCheck;
  static constexpr std::string_view name = "ReportCheck";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("name", &T::name),
                                            field("category", &T::category),
                                            field("status", &T::status),
                                            field("severity", &T::severity),
                                            field("description", &T::description),
                                            field("recommendation", &T::recommendation)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportUpdates> {
  using T = app_lib::fleet::ReportUpdates;
  static constexpr std::string_view name = "ReportUpdates";
  static constexpr auto fields =
      std::tuple{field("pending", &T::pending), field("last_check", &T::last_check)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportStats> {
  using T = app_lib::fleet::ReportStats;
  static constexpr std::string_view name = "ReportStats";
  static constexpr auto fields = std::tuple{
      field("threats_blocked", &T::threats_blocked), field("malware_detected", &T::malware_detected),
      field("scans_completed", &T::scans_completed), field("files_monitored", &T::files_monitored)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportThreat> {
  using T = app_lib::fleet::ReportThreat;
  static constexpr std::string_view name = "ReportThreat";
  static constexpr auto fields = std::tuple{field("ref", &T::ref),
                                            field("name", &T::name),
                                            field("path", &T::path),
                                            field("severity", &T::severity),
                                            field("action", &T::action),
                                            field("kind", &T::kind),
                                            field("detected_at", &T::detected_at)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::FileState> {
  using T = app_lib::fleet::FileState;
  static constexpr std::string_view name = "FileState";
  static constexpr auto fields = std::tuple{field("ref", &T::ref), field("state", &T::state)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportWebProtection> {
  using T = app_lib::fleet::ReportWebProtection;
  static constexpr std::string_view name = "ReportWebProtection";
  static constexpr auto fields =
      std::tuple{field("mode", &T::mode), field("pointed", &T::pointed), field("company", &T::company),
                 field("problem", &T::problem, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::CutoffRelease> {
  using T = app_lib::fleet::CutoffRelease;
  static constexpr std::string_view name = "CutoffRelease";
  static constexpr auto fields =
      std::tuple{field("action", &T::action), field("how", &T::how), field("at", &T::at)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportNetworkCutoff> {
  using T = app_lib::fleet::ReportNetworkCutoff;
  static constexpr std::string_view name = "ReportNetworkCutoff";
  static constexpr auto fields =
      std::tuple{field("available", &T::available),         field("on", &T::on),
                 field("since", &T::since, kOmitEmpty),     field("action", &T::action, kOmitEmpty),
                 field("problem", &T::problem, kOmitEmpty), field("released", &T::released, kOmitEmpty)};
};

template <>
struct app_lib::codec::EnumInfo<app_lib::fleet::Sharing> {
  using T = app_lib::fleet::Sharing;
  static constexpr std::string_view name = "Sharing";
  static constexpr std::array<std::pair<T, std::string_view>, 4> words{{{T::Shared, "shared"},
                                                                        {T::NotTold, "not_told"},
                                                                        {T::CompanyOff, "company_off"},
                                                                        {T::NotSupported, "not_supported"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::FleetReport> {
  using T = app_lib::fleet::FleetReport;
  static constexpr std::string_view name = "FleetReport";
  static constexpr auto fields = std::tuple{field("hostname", &T::hostname),
                                            field("os", &T::os),
                                            field("app", &T::app),
                                            field("protection", &T::protection),
                                            field("checks", &T::checks),
                                            field("checks_score", &T::checks_score),
                                            field("updates", &T::updates),
                                            field("stats", &T::stats),
                                            field("last_scan_at", &T::last_scan_at),
                                            field("quarantine_count", &T::quarantine_count),
                                            field("threats", &T::threats),
                                            field("file_states", &T::file_states, kOmitEmpty),
                                            field("programs_shared", &T::programs_shared),
                                            field("programs", &T::programs, kOmitEmpty),
                                            field("action_results", &T::action_results, kOmitEmpty),
                                            field("health", &T::health, kOmitEmpty),
                                            field("quick_fixes", &T::quick_fixes, kOmitEmpty),
                                            field("web_blocks", &T::web_blocks, kOmitEmpty),
                                            field("web_protection", &T::web_protection, kOmitEmpty),
                                            field("reviewed_alerts", &T::reviewed_alerts, kOmitEmpty),
                                            field("watching_shared", &T::watching_shared),
                                            field("watching", &T::watching, kOmitEmpty),
                                            field("usage_state", &T::usage_state),
                                            field("location_state", &T::location_state),
                                            field("usage", &T::usage, kOmitEmpty),
                                            field("location", &T::location, kOmitEmpty),
                                            field("network_cutoff", &T::network_cutoff, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::protection_service::uninstall_lock::Lock> {
  using T = app_lib::protection_service::uninstall_lock::Lock;
  static constexpr std::string_view name = "Lock";
  static constexpr auto fields =
      std::tuple{field("salt", &T::salt), field("hash", &T::hash), field("account", &T::account),
                 field("managed", &T::managed, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::protection_service::uninstall_lock::LockStatus> {
  using T = app_lib::protection_service::uninstall_lock::LockStatus;
  static constexpr std::string_view name = "LockStatus";
  static constexpr auto fields =
      std::tuple{field("on", &T::on), field("salt", &T::salt), field("managed", &T::managed, kDefault)};
};

// The debug form of a hand-over never shows the token.
template <>
inline void app_lib::codec::append_debug<app_lib::fleet::FleetHandOver>(
    std::string& out, const app_lib::fleet::FleetHandOver& v) {
  append_debug_hiding(out, v, &app_lib::fleet::FleetHandOver::token);
}
