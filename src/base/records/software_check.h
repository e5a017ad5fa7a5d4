// The software check and the software-update lists: one check of the
// installed apps with their status, offers and advisories, the updates the
// person asked for, the versions the person ignores, and the answer of the
// software-update commands that carries them to the page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/record.h"
#include "base/records/server_answers.h"
#include "base/records/software.h"
#include "base/records/software_job.h"

namespace app_lib::software {

// A listed package's status, in the order the list is sorted by.
enum class AppStatus { SecurityUpdate, EndOfLife, UpdateAvailable, NewerFromPublisher, UpToDate, NotKnown };

// One installed package as a software check saw it.
struct App {
  std::string id;  // empty for a package known only from the local sources
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> installed;
  std::optional<std::string> available;
  AppStatus status = AppStatus::NotKnown;
  bool for_this_user = false;
  std::vector<std::string> keys;  // product codes, lower case
  std::optional<AppAdvisory> advisory;
  std::optional<UpdateOffer> offer;
  bool ignored = false;
  // A failed install or update left it half set up: the package manager has
  // to finish it (its files may be missing or not yet configured).
  bool needs_repair = false;
  bool operator==(const App&) const = default;
};

// The result of one software check.
struct SoftwareCheck {
  std::string checked_at;
  std::optional<std::string> winget;
  std::vector<App> apps;
  std::uint64_t store_apps = 0;
  std::optional<engine::software::Unavailable> unavailable;
  bool operator==(const SoftwareCheck&) const = default;
};

// A version of one app that the person does not want to be offered.
struct Ignored {
  std::string package;
  bool for_this_user = false;
  std::string version;
  bool operator==(const Ignored&) const = default;
};

enum class UpdateState { Waiting, Running, WaitingToClose, RetryLater, GaveUp, Refused, Updated };

// One asked-for update with its progress.
struct Record {
  std::string package;
  bool for_this_user = false;
  std::string name;
  std::optional<std::string> from;
  std::string to;
  UpdateState state = UpdateState::Waiting;
  std::uint32_t attempts = 0;
  std::string at;
  std::optional<engine::software::Outcome> last;
  bool operator==(const Record&) const = default;
};

// The last ask of the advisory service that failed: when and why. Kept
// until the service answers again.
struct AdvisoriesFailure {
  std::string at;
  std::string message;
  bool operator==(const AdvisoriesFailure&) const = default;
};

// The answer of the software-update commands.
struct UpdateCheckStatus {
  std::optional<SoftwareCheck> check;
  std::optional<SoftwareCheck> failed;
  bool checking = false;
  std::vector<Record> updates;
  // Why the advisory service could not be reached at its last ask; null when
  // it answered.
  std::optional<std::string> advisories_failed;
  bool operator==(const UpdateCheckStatus&) const = default;
};

}  // namespace app_lib::software

namespace app_lib::codec {

template <>
struct EnumInfo<software::AppStatus> {
  using E = software::AppStatus;
  static constexpr std::string_view name = "AppStatus";
  static constexpr std::array<std::pair<E, std::string_view>, 6> words{{
      {E::SecurityUpdate, "security_update"},
      {E::EndOfLife, "end_of_life"},
      {E::UpdateAvailable, "update_available"},
      {E::NewerFromPublisher, "newer_from_publisher"},
      {E::UpToDate, "up_to_date"},
      {E::NotKnown, "not_known"},
  }};
};

template <>
struct EnumInfo<software::UpdateState> {
  using E = software::UpdateState;
  static constexpr std::string_view name = "UpdateState";
  static constexpr std::array<std::pair<E, std::string_view>, 7> words{{
      {E::Waiting, "waiting"},
      {E::Running, "running"},
      {E::WaitingToClose, "waiting_to_close"},
      {E::RetryLater, "retry_later"},
      {E::GaveUp, "gave_up"},
      {E::Refused, "refused"},
      {E::Updated, "updated"},
  }};
};

template <>
struct RecordInfo<software::App> {
  using T = software::App;
  static constexpr std::string_view name = "App";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("name", &T::name),
                                            field("publisher", &T::publisher),
                                            field("installed", &T::installed),
                                            field("available", &T::available),
                                            field("status", &T::status),
                                            field("for_this_user", &T::for_this_user),
                                            field("keys", &T::keys),
                                            field("advisory", &T::advisory, kOmitEmpty),
                                            field("offer", &T::offer, kOmitEmpty),
                                            field("ignored", &T::ignored, kOmitEmpty),
                                            field("needs_repair", &T::needs_repair, kOmitEmpty)};
};

template <>
struct RecordInfo<software::SoftwareCheck> {
  using T = software::SoftwareCheck;
  static constexpr std::string_view name = "SoftwareCheck";
  static constexpr auto fields =
      std::tuple{field("checked_at", &T::checked_at), field("winget", &T::winget), field("apps", &T::apps),
                 field("store_apps", &T::store_apps), field("unavailable", &T::unavailable)};
};

template <>
struct RecordInfo<software::Ignored> {
  using T = software::Ignored;
  static constexpr std::string_view name = "Ignored";
  static constexpr auto fields =
      std::tuple{field("package", &T::package), field("for_this_user", &T::for_this_user),
                 field("version", &T::version)};
};

template <>
struct RecordInfo<software::Record> {
  using T = software::Record;
  static constexpr std::string_view name = "Record";
  static constexpr auto fields = std::tuple{field("package", &T::package),
                                            field("for_this_user", &T::for_this_user),
                                            field("name", &T::name),
                                            field("from", &T::from),
                                            field("to", &T::to),
                                            field("state", &T::state),
                                            field("attempts", &T::attempts),
                                            field("at", &T::at),
                                            field("last", &T::last)};
};

template <>
struct RecordInfo<software::UpdateCheckStatus> {
  using T = software::UpdateCheckStatus;
  static constexpr std::string_view name = "UpdateCheckStatus";
  static constexpr auto fields = std::tuple{field("check", &T::check), field("failed", &T::failed),
                                            field("checking", &T::checking), field("updates", &T::updates),
                                            field("advisories_failed", &T::advisories_failed)};
};

template <>
struct RecordInfo<software::AdvisoriesFailure> {
  using T = software::AdvisoriesFailure;
  static constexpr std::string_view name = "AdvisoriesFailure";
  static constexpr auto fields = std::tuple{field("at", &T::at), field("message", &T::message)};
};

}  // namespace app_lib::codec
