// The management entries of the watching checks: the domain join, Microsoft
// Entra ID joins and device-management enrolments, each shown as a watcher of the area
// "management" that the person should check.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/records/watching.h"
#include "platform/security/domain_join.h"

namespace app_lib::engine::watching {

// One Entra join as the checks read it: the tenant's display name (or its id
// when it has none) and the joining account's e-mail when one is recorded.
struct EntraJoin {
  std::string name;
  std::optional<std::string> email;
};

// One device-management enrolment: the provider id and the account or server
// behind it.
struct Enrolment {
  std::string provider_id;
  std::optional<std::string> account;
};

// The name shown for a provider: "Microsoft Intune" for "MS DM Server", any
// other id unchanged.
std::string mdm_provider_name(const std::string& provider_id);

// The report of a domain join: one when the computer is joined to a domain
// with a name; none for a workgroup, an unjoined computer or no answer.
std::optional<WatcherReport> domain_finding(const std::optional<platform::domain::JoinInfo>& join);
// One report per join, in the given order.
std::vector<WatcherReport> entra_findings(std::span<const EntraJoin> joins);
// One report per enrolment, in the given order.
std::vector<WatcherReport> mdm_findings(std::span<const Enrolment> enrolments);

}  // namespace app_lib::engine::watching
