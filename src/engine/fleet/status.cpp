#include "engine/fleet/status.h"

#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/usage/sharing.h"
#include "engine/watching/company.h"
#include "store/db/settings.h"

namespace app_lib::fleet {

namespace {

namespace sq = db::sqlite;

constexpr std::string_view kWatchingKey = "fleet_watching";
constexpr std::string_view kWatchingSentKey = "fleet_watching_sent";

std::optional<std::string> status_setting(db::Database& db, std::string_view key) {
  auto text = sq::get_setting(db, key);
  if (!text || !*text || (*text)->empty()) return std::nullopt;
  return std::move(**text);
}

}  // namespace

std::vector<std::string> shared_lines() {
  std::vector<std::string> lines = {
      "This computer's name, and the name and version of its operating system",
      "Whether each protection module is on",
      "The results of the security checks of this computer's settings",
      "Whether system updates are waiting, and when the computer last looked",
      "The threats found since joining: their names, where the files were, and what was done",
      "The programs installed, once you agree to share them",
      "Device health: disks, battery, memory and network adapters",
      "The quick fixes run on this computer, and how they went",
      "Watching: whether it could look, and what it found",
      "Whether the company has cut this computer off the network",
  };
  for (auto& line : usage_company::shared_lines()) lines.push_back(std::move(line));
  return lines;
}

FleetStatus status_from_settings(db::Database& db, const std::string& person) {
  FleetStatus status;
  status.enrolled = device_token(db).has_value();
  status.organization = status_setting(db, kOrgNameKey);
  if (std::holds_alternative<BrokenToken>(unseal_token(db))) {
    status.last_error = fmt::format(
        "This computer is in {}, but its enrollment does not open on this computer, so it is not reporting "
        "there. Join again below, or ask whoever manages it.",
        status.organization.value_or("a workspace"));
  } else {
    status.last_error = status_setting(db, kLastErrorKey);
  }
  status.last_report_at = status_setting(db, kLastReportAtKey);
  status.shared = shared_lines();
  if (status.enrolled) {
    const auto sharing = programs_by(db);
    status.programs_shared = std::find(sharing.begin(), sharing.end(), person) != sharing.end();
    status.own = status_setting(db, kOwnKey) == "true";
  }
  return status;
}

FleetStatus company_status(db::Database& db) {
  FleetStatus status = status_from_settings(db, "");
  engine::watching::company::watching_consent_text(status, db, "");
  usage_company::sharing_notice(status, db, "");
  return status;
}

WatchingSection watching_section(db::Database& db, DateTime now) {
  const auto stored = status_setting(db, kWatchingKey);
  if (!stored) return {std::nullopt, true, std::nullopt};
  auto reading = codec::from_text<engine::watching::WatchingReport>(*stored);
  if (!reading) return {std::nullopt, true, std::nullopt};
  const std::string digest = engine::watching::company::watching_fingerprint(*reading);
  if (const auto sent = status_setting(db, kWatchingSentKey); sent && sent_mark_fresh(*sent, digest, now))
    return {std::nullopt, true, std::nullopt};
  return {std::move(*reading), true, digest};
}

engine::watching::WatchingReport watching_for_service(const engine::watching::WatchingReport& reading) {
  return engine::watching::company::cap_section(reading);
}

}  // namespace app_lib::fleet
