// The messages of the protection pipe: the `Request` tagged by "op" with every
// op the service answers, the `Reply` tagged by "result", and the line framing
// both directions share (one compact JSON value and a line feed).
//
// Each op is a record with its own field table, so a request line is written
// with "op" first and then the op's fields in declaration order, and read
// leniently: keys in any order, unknown keys skipped, a key given twice or a
// missing required field refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/records/console.h"
#include "base/records/datetime.h"
#include "base/records/exclusion.h"
#include "base/records/findings.h"
#include "base/records/fleet.h"
#include "base/records/location.h"
#include "base/records/pipe_pieces.h"
#include "base/records/quarantine.h"
#include "base/records/quick_fix.h"
#include "base/records/record.h"
#include "base/records/scan.h"
#include "base/records/schedule.h"
#include "base/records/usage.h"
#include "base/records/watching.h"
#include "base/records/web_protection.h"

namespace app_lib::protection_service {

// The longest request line the service reads, and the longest answer line a
// client reads, both with their line feed.
inline constexpr std::size_t kRequestLimit = 262144;
inline constexpr std::size_t kReplyLimit = 33554432;

// Whether T is one of the variant's alternatives: the messages convert from
// their own kinds only.
template <class T, class Variant>
inline constexpr bool kIsAlternative = false;
template <class T, class... Alternatives>
inline constexpr bool kIsAlternative<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);

namespace ops {

// The name of an op's record as reader errors show it ("Request::Status").
template <std::size_t N>
struct OpName {
  char text[N]{};
  constexpr OpName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// An op without fields.
template <OpName Name>
struct Unit {
  bool operator==(const Unit&) const = default;
};

using Status = Unit<"Status">;
struct Module {
  std::string id;
  bool enabled = false;
  bool operator==(const Module&) const = default;
};
struct Approve {
  std::string digest;  // the request digest of the request to let through
  bool operator==(const Approve&) const = default;
};
using QuarantineList = Unit<"QuarantineList">;
// The list ops that carry a limit.
template <OpName Name>
struct Limited {
  std::uint32_t limit = 0;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "limit";
  static constexpr auto kMember = &Limited::limit;
  bool operator==(const Limited&) const = default;
};
using Findings = Limited<"Findings">;
using Detections = Limited<"Detections">;
using Reviews = Unit<"Reviews">;
using ThreatLog = Limited<"ThreatLog">;
using ScanHistory = Limited<"ScanHistory">;
using AppStats = Unit<"AppStats">;
using ModuleAlerts = Unit<"ModuleAlerts">;
using Exclusions = Unit<"Exclusions">;
// The ops that name one stored item by its id.
template <OpName Name>
struct ById {
  std::string id;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "id";
  static constexpr auto kMember = &ById::id;
  bool operator==(const ById&) const = default;
};
using QuarantineRestore = ById<"QuarantineRestore">;
using QuarantineDelete = ById<"QuarantineDelete">;
using QuarantineHolds = ById<"QuarantineHolds">;
struct ScanStart {
  std::string scan_type;
  bool operator==(const ScanStart&) const = default;
};
// The ops that name a folder.
template <OpName Name>
struct ByFolder {
  std::string folder;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "folder";
  static constexpr auto kMember = &ByFolder::folder;
  bool operator==(const ByFolder&) const = default;
};
using ScanCustom = ByFolder<"ScanCustom">;
using ScanRecheck = Unit<"ScanRecheck">;
using ScanProgress = Unit<"ScanProgress">;
using ScanPause = Unit<"ScanPause">;
using ScanResume = Unit<"ScanResume">;
using ScanCancel = Unit<"ScanCancel">;
// The ops that act on a finding of the service's last scan.
template <OpName Name>
struct ByThreat {
  std::string threat_id;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "threat_id";
  static constexpr auto kMember = &ByThreat::threat_id;
  bool operator==(const ByThreat&) const = default;
};
using ReportedQuarantine = ByThreat<"ReportedQuarantine">;
using ReportedTrust = ByThreat<"ReportedTrust">;
using ReportedExclude = ByThreat<"ReportedExclude">;
using ExcludeFolder = ByFolder<"ExcludeFolder">;
using RemoveExclusion = ById<"RemoveExclusion">;
using RuleCount = Unit<"RuleCount">;
using ReloadRules = Unit<"ReloadRules">;
using CacheSize = Unit<"CacheSize">;
using ClearCache = Unit<"ClearCache">;
using UsbTrustedDrives = Unit<"UsbTrustedDrives">;
// The ops that name a USB drive by its label.
template <OpName Name>
struct ByLabel {
  std::string label;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "label";
  static constexpr auto kMember = &ByLabel::label;
  bool operator==(const ByLabel&) const = default;
};
using UsbTrust = ByLabel<"UsbTrust">;
using UsbDistrust = ByLabel<"UsbDistrust">;
struct GamingMode {
  bool enabled = false;
  bool operator==(const GamingMode&) const = default;
};
using FlushDns = Unit<"FlushDns">;
using ScheduleGet = Unit<"ScheduleGet">;
// The ops that carry a scan schedule.
template <OpName Name>
struct WithSchedule {
  engine::scheduler::ScheduleConfig config;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "config";
  static constexpr auto kMember = &WithSchedule::config;
  bool operator==(const WithSchedule&) const = default;
};
using ScheduleSet = WithSchedule<"ScheduleSet">;
using FleetStatus = Unit<"FleetStatus">;
struct FleetEnroll {
  std::string key;
  bool operator==(const FleetEnroll&) const = default;
};
using FleetLeave = Unit<"FleetLeave">;
using FleetReportNow = Unit<"FleetReportNow">;
using ConsoleChanges = Unit<"ConsoleChanges">;
struct FleetSharePrograms {
  bool share = false;
  bool operator==(const FleetSharePrograms&) const = default;
};
struct FleetPrograms {
  std::vector<fleet::ProgramReport> programs;
  bool operator==(const FleetPrograms&) const = default;
};
struct FleetWatching {
  engine::watching::WatchingReport reading;
  bool operator==(const FleetWatching&) const = default;
};
using FleetWatchingTold = Unit<"FleetWatchingTold">;
struct FleetUsage {
  engine::usage::UsageSend usage;
  bool operator==(const FleetUsage&) const = default;
};
using FleetUsageTold = Unit<"FleetUsageTold">;
using FleetLocateWaiting = Unit<"FleetLocateWaiting">;
struct FleetLocated {
  std::string action;
  fleet::locate::Outcome outcome;
  bool operator==(const FleetLocated&) const = default;
};
using UninstallLockStatus = Unit<"UninstallLockStatus">;
struct UninstallLockSet {
  uninstall_lock::Lock lock;
  std::optional<std::string> proof;
  bool operator==(const UninstallLockSet&) const = default;
};
struct UninstallLockRemove {
  std::string proof;
  bool operator==(const UninstallLockRemove&) const = default;
};
struct UninstallLockReset {
  std::string token;
  bool operator==(const UninstallLockReset&) const = default;
};
struct DeviceHealth {
  bool fresh = false;  // absent reads as false
  bool operator==(const DeviceHealth&) const = default;
};
struct UsageBattery {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const UsageBattery&) const = default;
};
struct MemoryTest {
  std::optional<bool> schedule;  // none only asks for the state
  bool operator==(const MemoryTest&) const = default;
};
struct FleetQuickFix {
  fleet::QuickFixRun run;
  bool operator==(const FleetQuickFix&) const = default;
};
struct UsbNeedsCheck {
  std::vector<std::string> letters;
  bool operator==(const UsbNeedsCheck&) const = default;
};
struct AppModules {
  std::vector<ModuleRun> modules;
  bool operator==(const AppModules&) const = default;
};
struct AppUpdates {
  bool by_itself = false;
  std::optional<std::string> install_id;
  bool operator==(const AppUpdates&) const = default;
};
using ImportStatus = Unit<"ImportStatus">;
struct ImportQuarantine {
  quarantine::QuarantineItem item;
  std::string vault_dir;
  std::string key;  // the app's vault key, 64 lower-case hex digits
  bool operator==(const ImportQuarantine&) const = default;
};
struct ImportThreats {
  std::vector<db::ThreatLogEntry> rows;
  bool operator==(const ImportThreats&) const = default;
};
using MarkReviewed = ById<"MarkReviewed">;
struct RecordAlert {
  db::ThreatLogEntry row;
  bool operator==(const RecordAlert&) const = default;
};
struct ImportScans {
  std::vector<engine::scanner::ScanHistoryEntry> rows;
  bool operator==(const ImportScans&) const = default;
};
using ImportSchedule = WithSchedule<"ImportSchedule">;
struct ImportFleet {
  fleet::FleetHandOver fleet;
  bool operator==(const ImportFleet&) const = default;
};
struct ImportStats {
  engine::scanner::AppStats stats;
  bool operator==(const ImportStats&) const = default;
};
using ImportDone = Unit<"ImportDone">;
struct ImportExclusions {
  std::vector<quarantine::Exclusion> exclusions;
  bool operator==(const ImportExclusions&) const = default;
};
using BackupList = Unit<"BackupList">;
using BackupBegin = protection_service::BackupBegin;
struct BackupPiece {
  std::string upload;
  std::uint64_t offset = 0;
  std::string data;  // standard base64 with padding
  bool operator==(const BackupPiece&) const = default;
};
struct BackupKeep {
  std::string upload;
  std::string sha256;
  bool operator==(const BackupKeep&) const = default;
};
struct BackupAbandon {
  std::string upload;
  bool operator==(const BackupAbandon&) const = default;
};
struct BackupRead {
  std::string id;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  bool operator==(const BackupRead&) const = default;
};
using BackupDelete = ById<"BackupDelete">;
struct WebProtection {
  std::optional<web_protection::Mode> mode;  // none asks for the state
  bool operator==(const WebProtection&) const = default;
};
struct WebStopped {
  std::optional<DateTime> since;
  bool operator==(const WebStopped&) const = default;
};
struct WebAllow {
  std::string host;
  bool allow = false;
  bool operator==(const WebAllow&) const = default;
};
using WebForget = Unit<"WebForget">;
// The ops that name removable items by their ids.
template <OpName Name>
struct ByIds {
  std::vector<std::string> ids;
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKey = "ids";
  static constexpr auto kMember = &ByIds::ids;
  bool operator==(const ByIds&) const = default;
};
using LeftoversRemove = ByIds<"LeftoversRemove">;
using LeftoversUndo = ById<"LeftoversUndo">;
using LeftoversRemoved = Unit<"LeftoversRemoved">;
using WatchersRemove = ByIds<"WatchersRemove">;
using NetworkCutoff = Unit<"NetworkCutoff">;
struct NetworkCutoffRelease {
  std::string code;
  bool operator==(const NetworkCutoffRelease&) const = default;
};
using NetworkCutoffTrial = Unit<"NetworkCutoffTrial">;
struct SoftwareUpdate {
  std::string package;
  std::string to;
  bool operator==(const SoftwareUpdate&) const = default;
};
using SoftwareUpdateStatus = Unit<"SoftwareUpdateStatus">;
// One change of the firewall, by its netsh arguments ("advfirewall" first),
// which the service makes as root once an administrator approved it.
struct FirewallChange {
  std::vector<std::string> args;
  bool operator==(const FirewallChange&) const = default;
};
// Whether the firewall is on, as the packet filter (which only root may list)
// enforces it.
using FirewallStatus = Unit<"FirewallStatus">;
// The asking person's internet bytes per program in [from, to) (Unix seconds).
struct UsageNet {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const UsageNet&) const = default;
};

}  // namespace ops

// One request to the protection service, tagged by "op"; the alternatives in
// the order of the op list.
struct Request {
  std::variant<ops::Status, ops::Module, ops::Approve, ops::QuarantineList, ops::Findings, ops::Detections,
               ops::Reviews, ops::ThreatLog, ops::ScanHistory, ops::AppStats, ops::ModuleAlerts,
               ops::Exclusions, ops::QuarantineRestore, ops::QuarantineDelete, ops::QuarantineHolds,
               ops::ScanStart, ops::ScanCustom, ops::ScanRecheck, ops::ScanProgress, ops::ScanPause,
               ops::ScanResume, ops::ScanCancel, ops::ReportedQuarantine, ops::ReportedTrust,
               ops::ReportedExclude, ops::ExcludeFolder, ops::RemoveExclusion, ops::RuleCount,
               ops::ReloadRules, ops::CacheSize, ops::ClearCache, ops::UsbTrustedDrives, ops::UsbTrust,
               ops::UsbDistrust, ops::GamingMode, ops::FlushDns, ops::ScheduleGet, ops::ScheduleSet,
               ops::FleetStatus, ops::FleetEnroll, ops::FleetLeave, ops::FleetReportNow, ops::ConsoleChanges,
               ops::FleetSharePrograms, ops::FleetPrograms, ops::FleetWatching, ops::FleetWatchingTold,
               ops::FleetUsage, ops::FleetUsageTold, ops::FleetLocateWaiting, ops::FleetLocated,
               ops::UninstallLockStatus, ops::UninstallLockSet, ops::UninstallLockRemove,
               ops::UninstallLockReset, ops::DeviceHealth, ops::UsageBattery, ops::MemoryTest,
               ops::FleetQuickFix, ops::UsbNeedsCheck, ops::AppModules, ops::AppUpdates, ops::ImportStatus,
               ops::ImportQuarantine, ops::ImportThreats, ops::MarkReviewed, ops::RecordAlert,
               ops::ImportScans, ops::ImportSchedule, ops::ImportFleet, ops::ImportStats, ops::ImportDone,
               ops::ImportExclusions, ops::BackupList, ops::BackupBegin, ops::BackupPiece, ops::BackupKeep,
               ops::BackupAbandon, ops::BackupRead, ops::BackupDelete, ops::WebProtection, ops::WebStopped,
               ops::WebAllow, ops::WebForget, ops::LeftoversRemove, ops::LeftoversUndo, ops::LeftoversRemoved,
               ops::WatchersRemove, ops::NetworkCutoff, ops::NetworkCutoffRelease, ops::NetworkCutoffTrial,
               ops::SoftwareUpdate, ops::SoftwareUpdateStatus, ops::UsageNet, ops::FirewallChange,
               ops::FirewallStatus>
      value;

  Request() = default;
  template <class Op>
  requires kIsAlternative<Op, decltype(value)> Request(Op op) : value(std::move(op)) {}
  bool operator==(const Request&) const = default;

  // Whether the request is of this op.
  template <class Op>
  bool is() const {
    return std::holds_alternative<Op>(value);
  }
};

inline constexpr std::size_t kOpCount = std::variant_size_v<decltype(Request::value)>;

// The op words, in the order of the alternatives.
// clang-format off
inline constexpr std::array<std::string_view, kOpCount> kOpWords{
    "status", "module", "approve", "quarantine_list", "findings", "detections", "reviews", "threat_log",
    "scan_history", "app_stats", "module_alerts", "exclusions", "quarantine_restore", "quarantine_delete",
    "quarantine_holds", "scan_start", "scan_custom", "scan_recheck", "scan_progress", "scan_pause",
    "scan_resume", "scan_cancel", "reported_quarantine", "reported_trust", "reported_exclude",
    "exclude_folder", "remove_exclusion", "rule_count", "reload_rules", "cache_size", "clear_cache",
    "usb_trusted_drives", "usb_trust", "usb_distrust", "gaming_mode", "flush_dns", "schedule_get",
    "schedule_set", "fleet_status", "fleet_enroll", "fleet_leave", "fleet_report_now", "console_changes",
    "fleet_share_programs", "fleet_programs", "fleet_watching", "fleet_watching_told", "fleet_usage",
    "fleet_usage_told", "fleet_locate_waiting", "fleet_located", "uninstall_lock_status",
    "uninstall_lock_set", "uninstall_lock_remove", "uninstall_lock_reset", "device_health", "usage_battery",
    "memory_test", "fleet_quick_fix", "usb_needs_check", "app_modules", "app_updates", "import_status",
    "import_quarantine", "import_threats", "mark_reviewed", "record_alert", "import_scans",
    "import_schedule", "import_fleet", "import_stats", "import_done", "import_exclusions", "backup_list",
    "backup_begin", "backup_piece", "backup_keep", "backup_abandon", "backup_read", "backup_delete",
    "web_protection", "web_stopped", "web_allow", "web_forget", "leftovers_remove", "leftovers_undo",
    "leftovers_removed", "watchers_remove", "network_cutoff", "network_cutoff_release",
    "network_cutoff_trial", "software_update", "software_update_status", "usage_net", "firewall_change",
    "firewall_status"};
// clang-format on

namespace reply {
struct Done {
  bool operator==(const Done&) const = default;
};
struct Data {
  json::Value data;  // any JSON value; its shape is the request's
  bool operator==(const Data&) const = default;
};
struct Refused {
  std::string reason;  // a sentence for the person, shown unchanged
  bool operator==(const Refused&) const = default;
};
struct NeedsAdmin {
  std::string reason;
  bool operator==(const NeedsAdmin&) const = default;
};
}  // namespace reply

// The one answer to a request, tagged by "result". The status answer carries
// the `Status` fields in the same object.
struct Reply {
  std::variant<Status, reply::Done, reply::Data, reply::Refused, reply::NeedsAdmin> value;

  Reply() = default;
  template <class Kind>
  requires kIsAlternative<Kind, decltype(value)> Reply(Kind kind) : value(std::move(kind)) {}
  bool operator==(const Reply&) const = default;

  static Reply done() { return Reply(reply::Done{}); }
  static Reply data(json::Value data) { return Reply(reply::Data{std::move(data)}); }
};

// The op word of a request ("status", "scan_start" ...).
std::string_view request_op_name(const Request& request);

// The bytes of a request line: compact JSON with "op" first and the op's
// fields in declaration order (absent optional fields as null), then a line
// feed. The buffer starts with room for 128 bytes.
std::string encode_request_line(const Request& request);
// The same for a reply.
std::string encode_reply_line(const Reply& reply);

// Reads the bytes of one received line (its line feed included): "message of
// {n} bytes is over the {limit}-byte limit" above the limit; one trailing
// line feed dropped; the rest one JSON value and white space, else "not a
// message: " and the reader's text.
std::expected<Request, std::string> decode_request_line(std::string_view bytes, std::size_t limit);
std::expected<Reply, std::string> decode_reply_line(std::string_view bytes, std::size_t limit);


// The debug form of a reply: the kind's name and its fields
// (`Refused { reason: "..." }`).
std::string reply_debug(const Reply& reply);

}  // namespace app_lib::protection_service

namespace app_lib::codec {

template <protection_service::ops::OpName N>
struct RecordInfo<protection_service::ops::Unit<N>> {
  static constexpr std::string_view name = N.view();
  static constexpr auto fields = std::tuple{};
};
// The ops with one field, which name their key and member themselves.
template <class T>
requires requires {
  T::kKey;
}
struct RecordInfo<T> {
  static constexpr std::string_view name = T::kName;
  static constexpr auto fields = std::tuple{field(T::kKey, T::kMember)};
};

#define CORVANTIS_OP_RECORD(Type, ...)                      \
  template <>                                               \
  struct RecordInfo<protection_service::ops::Type> {        \
    using T = protection_service::ops::Type;                \
    static constexpr std::string_view name = #Type;         \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

CORVANTIS_OP_RECORD(Module, field("id", &T::id), field("enabled", &T::enabled));
CORVANTIS_OP_RECORD(Approve, field("digest", &T::digest));
CORVANTIS_OP_RECORD(ScanStart, field("scan_type", &T::scan_type));
CORVANTIS_OP_RECORD(GamingMode, field("enabled", &T::enabled));
CORVANTIS_OP_RECORD(FleetEnroll, field("key", &T::key));
CORVANTIS_OP_RECORD(FleetSharePrograms, field("share", &T::share));
CORVANTIS_OP_RECORD(FleetPrograms, field("programs", &T::programs));
CORVANTIS_OP_RECORD(FleetWatching, field("reading", &T::reading));
CORVANTIS_OP_RECORD(FleetUsage, field("usage", &T::usage));
CORVANTIS_OP_RECORD(FleetLocated, field("action", &T::action), field("outcome", &T::outcome));
CORVANTIS_OP_RECORD(UninstallLockSet, field("lock", &T::lock), field("proof", &T::proof));
CORVANTIS_OP_RECORD(UninstallLockRemove, field("proof", &T::proof));
CORVANTIS_OP_RECORD(UninstallLockReset, field("token", &T::token));
CORVANTIS_OP_RECORD(DeviceHealth, field("fresh", &T::fresh, kDefault));
CORVANTIS_OP_RECORD(UsageBattery, field("from", &T::from), field("to", &T::to));
CORVANTIS_OP_RECORD(UsageNet, field("from", &T::from), field("to", &T::to));
CORVANTIS_OP_RECORD(FirewallChange, field("args", &T::args));
CORVANTIS_OP_RECORD(MemoryTest, field("schedule", &T::schedule));
CORVANTIS_OP_RECORD(FleetQuickFix, field("run", &T::run));
CORVANTIS_OP_RECORD(UsbNeedsCheck, field("letters", &T::letters));
CORVANTIS_OP_RECORD(AppModules, field("modules", &T::modules));
CORVANTIS_OP_RECORD(AppUpdates, field("by_itself", &T::by_itself), field("install_id", &T::install_id));
CORVANTIS_OP_RECORD(ImportQuarantine, field("item", &T::item), field("vault_dir", &T::vault_dir),
                    field("key", &T::key));
CORVANTIS_OP_RECORD(ImportThreats, field("rows", &T::rows));
CORVANTIS_OP_RECORD(RecordAlert, field("row", &T::row));
CORVANTIS_OP_RECORD(ImportScans, field("rows", &T::rows));
CORVANTIS_OP_RECORD(ImportFleet, field("fleet", &T::fleet));
CORVANTIS_OP_RECORD(ImportStats, field("stats", &T::stats));
CORVANTIS_OP_RECORD(ImportExclusions, field("exclusions", &T::exclusions));
CORVANTIS_OP_RECORD(BackupPiece, field("upload", &T::upload), field("offset", &T::offset),
                    field("data", &T::data));
CORVANTIS_OP_RECORD(BackupKeep, field("upload", &T::upload), field("sha256", &T::sha256));
CORVANTIS_OP_RECORD(BackupAbandon, field("upload", &T::upload));
CORVANTIS_OP_RECORD(BackupRead, field("id", &T::id), field("offset", &T::offset), field("len", &T::len));
CORVANTIS_OP_RECORD(WebProtection, field("mode", &T::mode));
CORVANTIS_OP_RECORD(WebStopped, field("since", &T::since));
CORVANTIS_OP_RECORD(WebAllow, field("host", &T::host), field("allow", &T::allow));
CORVANTIS_OP_RECORD(NetworkCutoffRelease, field("code", &T::code));
CORVANTIS_OP_RECORD(SoftwareUpdate, field("package", &T::package), field("to", &T::to));

#undef CORVANTIS_OP_RECORD

template <>
struct TaggedInfo<protection_service::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "op";
  static constexpr const auto& words = protection_service::kOpWords;
};

template <>
struct RecordInfo<protection_service::reply::Done> {
  static constexpr std::string_view name = "Done";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordInfo<protection_service::reply::Data> {
  using T = protection_service::reply::Data;
  static constexpr std::string_view name = "Data";
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};
template <>
struct RecordInfo<protection_service::reply::Refused> {
  using T = protection_service::reply::Refused;
  static constexpr std::string_view name = "Refused";
  static constexpr auto fields = std::tuple{field("reason", &T::reason)};
};
template <>
struct RecordInfo<protection_service::reply::NeedsAdmin> {
  using T = protection_service::reply::NeedsAdmin;
  static constexpr std::string_view name = "NeedsAdmin";
  static constexpr auto fields = std::tuple{field("reason", &T::reason)};
};
template <>
struct TaggedInfo<protection_service::Reply> {
  static constexpr std::string_view name = "Reply";
  static constexpr std::string_view tag = "result";
  static constexpr std::array<std::string_view, 5> words{"status", "done", "data", "refused", "needs_admin"};
};

}  // namespace app_lib::codec
