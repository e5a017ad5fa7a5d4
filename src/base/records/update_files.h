// The update service's files: the job that the service leaves for the update
// runner ("job.json"), the outcome of one install ("update-outcome.json"),
// the service's memory between runs ("update-service.json") and the record of
// its own tries at one version. Each is a JSON object written with its fields
// in the order below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::update_service {

// One install, as the service stages it for the runner.
struct Job {
  std::string version;
  std::string signature;
  std::string app_exe;         // the asking app's executable; the outcome file is written beside it
  std::uint32_t wait_pid = 0;  // the asking app, which the runner waits for
  std::uint32_t session = 0;   // the session the app is started again in
  bool in_the_tray = false;
  bool operator==(const Job&) const = default;
};

// How one install went. `how` is written as null while the install runs.
struct UpdateOutcome {
  std::string version;
  std::string from;  // the version that ran when the install began
  std::string at;    // RFC 3339 in UTC with "+00:00" and the fraction it needs
  std::optional<std::string> how;
  bool by_itself = false;
  bool operator==(const UpdateOutcome&) const = default;
};

// The service's memory between runs; every field may be missing or null.
struct UpdateServiceState {
  std::optional<std::string> install_id;
  std::optional<std::string> tries;  // the JSON text of an `AutoTries`
  std::optional<bool> wanted;        // the last known wish for automatic updates
  std::optional<std::string> lost_at;
  bool operator==(const UpdateServiceState&) const = default;
};

// How many times one version was tried without a person.
struct AutoTries {
  std::string version;
  std::uint32_t tries = 0;
  std::string at;
  bool operator==(const AutoTries&) const = default;
};

}  // namespace app_lib::update_service

template <>
struct app_lib::codec::RecordInfo<app_lib::update_service::Job> {
  using T = app_lib::update_service::Job;
  static constexpr std::string_view name = "Job";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("signature", &T::signature),
                 field("app_exe", &T::app_exe), field("wait_pid", &T::wait_pid),
                 field("session", &T::session), field("in_the_tray", &T::in_the_tray, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::update_service::UpdateOutcome> {
  using T = app_lib::update_service::UpdateOutcome;
  static constexpr std::string_view name = "Outcome";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("from", &T::from), field("at", &T::at),
                 field("how", &T::how), field("by_itself", &T::by_itself)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::update_service::UpdateServiceState> {
  using T = app_lib::update_service::UpdateServiceState;
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{field("install_id", &T::install_id), field("tries", &T::tries),
                                            field("wanted", &T::wanted), field("lost_at", &T::lost_at)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::update_service::AutoTries> {
  using T = app_lib::update_service::AutoTries;
  static constexpr std::string_view name = "AutoTries";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("tries", &T::tries), field("at", &T::at)};
};
