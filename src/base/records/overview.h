// The protection overview that tells the person at a glance how well the
// computer is protected, and the uninstall-lock answer. Both are written to the
// front end as compact JSON text, keys in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/findings.h"
#include "base/records/modules.h"
#include "base/records/record.h"

namespace app_lib::engine::scanner {

struct Overview {
  std::string overall_status;  // "threats", "attention", "protected", "partial", "at-risk" or "disabled"
  std::uint32_t security_score = 0;      // 0 to 100
  std::uint32_t unresolved_threats = 0;  // the findings' needs_action count
  db::FindingSummary findings;
  bool real_time_protection = false;  // the module "realtime" runs
  // Protection is run by the desktop app because the protection service does
  // not answer; always false when the service builds the record.
  bool runs_in_app = false;
  std::string definition_version;
  std::string last_definition_update;
  std::optional<std::uint64_t> known_threats;  // written as null when absent
  std::vector<commands::protection::ModuleInfo> modules;
  std::vector<std::string> blocked_folders;  // always empty from the builders
  // Why the protection service refused this app, in the person's words;
  // left out when it did not (and always from the service).
  std::optional<std::string> service_refused;

  // The compact JSON text of the three protection commands' reply. The
  // record's writer cannot fail.
  std::string serialize() const;
  bool operator==(const Overview&) const = default;
};

}  // namespace app_lib::engine::scanner

namespace app_lib::protection_service::uninstall_lock {

// The answer of `uninstall_lock_status`: all false while the service does not
// answer; else `available` with the service's `on` and `managed`.
struct UninstallLockAnswer {
  bool available = false;  // the service answered the lock-status request
  bool on = false;         // an uninstall password is set
  bool managed = false;    // the company set it
  // A Corvantis account is signed in: setting a password needs one (it can
  // take the password off when it is forgotten).
  bool signed_in = false;
  bool operator==(const UninstallLockAnswer&) const = default;
};

}  // namespace app_lib::protection_service::uninstall_lock

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::scanner::Overview> {
  using T = app_lib::engine::scanner::Overview;
  static constexpr std::string_view name = "Overview";
  static constexpr auto fields = std::tuple{field("overall_status", &T::overall_status),
                                            field("security_score", &T::security_score),
                                            field("unresolved_threats", &T::unresolved_threats),
                                            field("findings", &T::findings),
                                            field("real_time_protection", &T::real_time_protection),
                                            field("runs_in_app", &T::runs_in_app),
                                            field("definition_version", &T::definition_version),
                                            field("last_definition_update", &T::last_definition_update),
                                            field("known_threats", &T::known_threats),
                                            field("modules", &T::modules),
                                            field("blocked_folders", &T::blocked_folders),
                                            field("service_refused", &T::service_refused, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::protection_service::uninstall_lock::UninstallLockAnswer> {
  using T = app_lib::protection_service::uninstall_lock::UninstallLockAnswer;
  static constexpr std::string_view name = "UninstallLockAnswer";
  static constexpr auto fields =
      std::tuple{field("available", &T::available), field("on", &T::on), field("managed", &T::managed),
                 field("signed_in", &T::signed_in)};
};

inline std::string app_lib::engine::scanner::Overview::serialize() const {
  return codec::to_text(*this);
}
