// Small records that commands answer with, or that travel inside other
// records: the security checks answer, the firewall's profile status, the
// answer of excluding a reported threat's folder, and why a host is on the
// block list. (Why a host looks like a look-alike, `Sign`, is with the other
// network records.)
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/exclusion.h"
#include "base/records/network.h"
#include "base/records/record.h"

namespace app_lib::vulnerability {

// The answer of `check_vulnerabilities`.
struct SecurityChecks {
  std::vector<SecurityCheck> checks;  // in the order the checks ran
  std::uint32_t score = 0;
  std::uint64_t total_checks = 0;
  std::uint64_t passed = 0;
  std::uint64_t warnings = 0;
  std::uint64_t critical = 0;
  std::uint64_t not_checked = 0;
  bool operator==(const SecurityChecks&) const = default;
};

}  // namespace app_lib::vulnerability

namespace app_lib::firewall {

// The answer of `get_firewall_profile_status`.
struct FirewallStatus {
  bool domain_enabled = false;
  bool private_enabled = false;
  bool public_enabled = false;
  bool operator==(const FirewallStatus&) const = default;
};

}  // namespace app_lib::firewall

namespace app_lib::quarantine {

// The answer of `exclude_reported_threat_folder`; the protection service also
// hands it to the app as reply data.
struct FolderExcluded {
  Exclusion exclusion;
  std::vector<std::string> cleared;  // ids of the threat-log rows whose action became "allowed"
  bool operator==(const FolderExcluded&) const = default;
};

}  // namespace app_lib::quarantine

namespace app_lib::web_protection {

// The block-list entry that matched a host (`listing` of a "listed" verdict).
struct Listing {
  std::string category;
  std::string source;
  bool operator==(const Listing&) const = default;
};

}  // namespace app_lib::web_protection

template <>
struct app_lib::codec::RecordInfo<app_lib::vulnerability::SecurityChecks> {
  using T = app_lib::vulnerability::SecurityChecks;
  static constexpr std::string_view name = "SecurityChecks";
  static constexpr auto fields = std::tuple{field("checks", &T::checks),
                                            field("score", &T::score),
                                            field("total_checks", &T::total_checks),
                                            field("passed", &T::passed),
                                            field("warnings", &T::warnings),
                                            field("critical", &T::critical),
                                            field("not_checked", &T::not_checked)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::firewall::FirewallStatus> {
  using T = app_lib::firewall::FirewallStatus;
  static constexpr std::string_view name = "FirewallStatus";
  static constexpr auto fields =
      std::tuple{field("domain_enabled", &T::domain_enabled), field("private_enabled", &T::private_enabled),
                 field("public_enabled", &T::public_enabled)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::quarantine::FolderExcluded> {
  using T = app_lib::quarantine::FolderExcluded;
  static constexpr std::string_view name = "FolderExcluded";
  static constexpr auto fields = std::tuple{field("exclusion", &T::exclusion), field("cleared", &T::cleared)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::web_protection::Listing> {
  using T = app_lib::web_protection::Listing;
  static constexpr std::string_view name = "Listing";
  static constexpr auto fields = std::tuple{field("category", &T::category), field("source", &T::source)};
};
