/*
 * Turns a domain join, Entra joins and enrolments that were already read into watcher reports. The
 * three finding functions work only on their arguments: each makes an id from the fields that
 * identify the entry and hands it, with its texts, to one shared builder that sets the area,
 * verdict and advice. Both list functions keep the order given and drop no entry, so an empty list
 * gives an empty result.
 */
#include "engine/watching/management.h"

#include <array>

#include "engine/watching/stable_id.h"

namespace app_lib::engine::watching {
namespace {

constexpr std::string_view kWhy = "Usual for a company laptop. On a computer of your own, ask who set it up.";

// The strings taken by value are moved into the report, while the text behind the two views is
// copied, so the report owns all it holds.
WatcherReport management_report(std::string id, std::string title, std::string detail, std::string_view can) {
  WatcherReport report;
  report.id = std::move(id);
  report.area = WatchArea::Management;
  report.verdict = WatcherVerdict::Check;
  report.title = std::move(title);
  report.detail = std::move(detail);
  report.can = std::string(can);
  report.why = std::string(kWhy);
  report.known = false;
  return report;
}

}  // namespace

std::string mdm_provider_name(const std::string& provider_id) {
  return provider_id == "MS DM Server" ? std::string("Microsoft Intune") : provider_id;
}

std::optional<WatcherReport> domain_finding(const std::optional<platform::domain::JoinInfo>& join) {
  if (!join || join->status != platform::domain::JoinInfo::Status::domain || join->name.empty()) return std::nullopt;
  // Only the name goes into the id, so a change in joined_through alters the detail and not the
  // id.
  const std::array parts{join->name};
  return management_report(stable_id("domain", parts), "This computer is joined to the domain " + join->name,
                           join->joined_through.empty()
                               ? "Windows domain " + join->name
                               : "Domain " + join->name + ", joined through " + join->joined_through,
                           "The domain's administrators can sign in to it, install programs, change any "
                           "setting and read its files.");
}

std::vector<WatcherReport> entra_findings(std::span<const EntraJoin> joins) {
  std::vector<WatcherReport> out;
  out.reserve(joins.size());
  for (const EntraJoin& join : joins) {
    const std::array parts{join.name};
    out.push_back(management_report(
        stable_id("entra", parts), "This computer is joined to " + join.name + " (Microsoft Entra ID)",
        join.email ? "Joined with " + *join.email : std::string("Microsoft Entra ID"),
        "Its administrators set policies on it, and with device management can install programs and wipe "
        "it."));
  }
  return out;
}

std::vector<WatcherReport> mdm_findings(std::span<const Enrolment> enrolments) {
  std::vector<WatcherReport> out;
  out.reserve(enrolments.size());
  for (const Enrolment& enrolment : enrolments) {
    // The id takes the raw provider id, not the shown name, so rewording the title leaves it
    // alone. A missing account and an empty one give the same parts.
    const std::array parts{enrolment.provider_id, enrolment.account.value_or("")};
    std::string detail = "Device management (" + enrolment.provider_id + ")";
    if (enrolment.account && !enrolment.account->empty()) detail += ": " + *enrolment.account;
    out.push_back(management_report(
        stable_id("mdm", parts), "Managed by " + mdm_provider_name(enrolment.provider_id), std::move(detail),
        "It can install and remove programs, change settings, read the computer's details and wipe it."));
  }
  return out;
}

}  // namespace app_lib::engine::watching
