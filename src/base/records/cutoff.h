// The records of a company-ordered network cut-off (the release-code check,
// the details of the console's order, the status shown to the person) and the
// company's decisions that the console's report acknowledgement carries (the
// uninstall-password lock and web protection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/record.h"

namespace app_lib::network_cutoff {

// The check of a release code: PBKDF2-HMAC-SHA256 over the typed code. The
// code itself is never stored or sent. A check whose parts are malformed still
// reads; it simply matches no code.
struct ReleaseCheck {
  std::string salt;  // standard Base64 with padding
  std::string hash;  // standard Base64 with padding; its decoded length is the key length
  std::uint32_t iterations = 0;
  bool operator==(const ReleaseCheck&) const = default;
};

// The cut-off status the protection service gives the app and the front end.
// Every absent text is written as null.
struct ForThePerson {
  bool on = false;
  std::optional<std::string> since;
  std::optional<std::string> organization;
  std::optional<std::string> by;
  std::optional<std::string> contact;
  std::optional<std::string> reason;
  bool trial = false;
  std::optional<std::string> ends_at;
  std::uint32_t tries_left = 0;
  std::optional<std::string> wait_until;
  std::optional<std::string> problem;
  bool operator==(const ForThePerson&) const = default;
};

// The details of a cut-off order from the console.
struct Details {
  std::string organization;
  std::string by;
  std::optional<std::string> contact;
  std::string reason;
  std::optional<std::string> at;
  ReleaseCheck release;
  bool operator==(const Details&) const = default;
};

// The order in force, kept in the cut-off's state file: the console action's
// id ("trial" marks a trial cut-off) and the tidied details; only a trial
// cut-off ends by itself at `release_at`.
struct Order {
  std::string action;
  std::string organization;
  std::string by;
  std::optional<std::string> contact;
  std::string reason;
  std::optional<std::string> asked_at;  // the console's own words, never read as a time
  ReleaseCheck release;
  std::optional<DateTime> release_at;
  bool operator==(const Order&) const = default;
};

}  // namespace app_lib::network_cutoff

namespace app_lib::fleet {

// The company's uninstall-password lock (`uninstall_lock` of the report
// acknowledgement).
struct CompanyLock {
  bool on = false;
  std::optional<std::string> salt;
  std::optional<std::string> hash;
  bool operator==(const CompanyLock&) const = default;
};

// The company's decision on web protection (`web_protection` of the report
// acknowledgement, also kept as text in "fleet_web_protection_company").
struct CompanyDecision {
  bool on = false;
  std::vector<std::string> allowed;  // empty when missing; null is refused
  bool operator==(const CompanyDecision&) const = default;
};

}  // namespace app_lib::fleet

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::ReleaseCheck> {
  using T = app_lib::network_cutoff::ReleaseCheck;
  static constexpr std::string_view name = "ReleaseCheck";
  static constexpr auto fields =
      std::tuple{field("salt", &T::salt), field("hash", &T::hash), field("iterations", &T::iterations)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::ForThePerson> {
  using T = app_lib::network_cutoff::ForThePerson;
  static constexpr std::string_view name = "ForThePerson";
  static constexpr auto fields = std::tuple{field("on", &T::on),
                                            field("since", &T::since),
                                            field("organization", &T::organization),
                                            field("by", &T::by),
                                            field("contact", &T::contact),
                                            field("reason", &T::reason),
                                            field("trial", &T::trial),
                                            field("ends_at", &T::ends_at),
                                            field("tries_left", &T::tries_left),
                                            field("wait_until", &T::wait_until),
                                            field("problem", &T::problem)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::Details> {
  using T = app_lib::network_cutoff::Details;
  static constexpr std::string_view name = "Details";
  static constexpr auto fields = std::tuple{field("organization", &T::organization),
                                            field("by", &T::by),
                                            field("contact", &T::contact),
                                            field("reason", &T::reason),
                                            field("at", &T::at),
                                            field("release", &T::release)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::Order> {
  using T = app_lib::network_cutoff::Order;
  static constexpr std::string_view name = "Order";
  static constexpr auto fields = std::tuple{field("action", &T::action),
                                            field("organization", &T::organization),
                                            field("by", &T::by),
                                            field("contact", &T::contact, kDefault),
                                            field("reason", &T::reason),
                                            field("asked_at", &T::asked_at, kDefault),
                                            field("release", &T::release),
                                            field("release_at", &T::release_at, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::CompanyLock> {
  using T = app_lib::fleet::CompanyLock;
  static constexpr std::string_view name = "CompanyLock";
  // The optional texts may also be left off the end of the array form.
  static constexpr auto fields =
      std::tuple{field("on", &T::on), field("salt", &T::salt, kDefault), field("hash", &T::hash, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::CompanyDecision> {
  using T = app_lib::fleet::CompanyDecision;
  static constexpr std::string_view name = "CompanyDecision";
  static constexpr auto fields = std::tuple{field("on", &T::on), field("allowed", &T::allowed, kDefault)};
};
