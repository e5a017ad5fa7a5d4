// The service's fleet requests: the company enrolment's status for the
// caller, enrolling and leaving (both need an administrator or an approval,
// which the frame asks for before they get here), an immediate report, the
// console's change notes, and what each person hands the service for the
// company: program sharing and the programs, being told what is shared, the
// usage figures and the quick fixes run. The person acted for is always the
// pipe's caller, named by SID.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/records/fleet.h"
#include "service/protection/dispatch.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kCutOffCannotLeave =
    "This computer is cut off from the network by your company. It can leave once it has its network back.";
inline constexpr std::string_view kNotAQuickFixRun = "That is not a quick fix this computer ran.";
inline constexpr std::string_view kWebSharedLine =
    "Sites Web Protection stops as scams: the site's name, when, and why it was stopped \u2014 never the rest "
    "of the address, nor any site it lets through";

// What the fleet requests work on. The host fills it from the fleet client;
// tests hand in fakes.
struct FleetRequests {
  std::shared_ptr<db::Database> database;
  // The status as the settings give it for the person (enrolled means a
  // device token that opens), before the lines the service adds.
  std::function<fleet::FleetStatus(const std::string& sid)> base_status;
  // Whether web protection is in force now (the mode in effect is on).
  std::function<bool()> web_on;
  // Enrols with the key: nothing, or the enrolment's own failure sentence.
  std::function<std::expected<void, std::string>(const std::string& key)> enroll;
  // Leaves the company: tells the console and clears the enrolment.
  std::function<void()> leave;
  // Whether a network cut-off is in force.
  std::function<bool()> cut_off;
  // Whether this computer holds a device token that opens.
  std::function<bool()> enrolled;
  // Wakes the company report so that it goes out at once.
  std::function<void()> wake_report;
  // The account name of a SID ("DOMAIN\user").
  std::function<std::expected<std::string, std::string>(const std::string& sid)> account_name;
};

// The status for the caller: the settings' status, the web protection line
// while web protection is in force, then the watching and usage lines.
fleet::FleetStatus fleet_status_for(const FleetRequests& fleet, const std::string& sid);

// The handlers of fleet_status, fleet_enroll, fleet_leave, fleet_report_now,
// console_changes, fleet_share_programs, fleet_programs,
// fleet_watching_told, fleet_usage, fleet_usage_told and fleet_quick_fix.
void add_fleet_handlers(DispatchParts& parts, std::shared_ptr<FleetRequests> fleet);

}  // namespace app_lib::protection_service::host
