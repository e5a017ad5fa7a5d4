// The record of one software-update job: what was asked, when it started and,
// once it ended, how. The update run itself comes with the software-updates
// module; the job's thread and the service link's job slot carry this record.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace app_lib::engine::software {

// The request to update one app.
struct SoftwareUpdateRequest {
  std::string package;  // the package id
  std::string to;       // the version to install
  bool for_this_user = false;
  bool operator==(const SoftwareUpdateRequest&) const = default;
};

// Why an update failed, or could not be tried.
enum class Reason {
  NotReviewed,
  BadRequest,
  NotInstalled,
  NoSuchVersion,
  NoWinget,
  Download,
  Agreements,
  NoInstaller,
  Mismatch,
  InstallerKind,
  NeedsAdmin,
  RemovesFirst,
  HashMismatch,
  Unsigned,
  WrongSigner,
  InstallerFailed,
  AppInUse,
  RestartFirst,
  TimedOut,
  StillOld,
  Busy,
  NoService,
  Other,
};

struct Updated {
  std::optional<std::string> from;  // none when the program did not tell it
  std::string to;
  bool restart = false;  // Windows must restart to finish
  bool operator==(const Updated&) const = default;
};
struct AlreadyCurrent {
  std::optional<std::string> version;
  bool operator==(const AlreadyCurrent&) const = default;
};
struct NeedsClose {
  std::vector<std::string> programs;
  bool operator==(const NeedsClose&) const = default;
};
struct Failed {
  Reason reason = Reason::Other;
  std::string message;  // the reason's sentence for the person
  std::optional<std::string> detail;
  bool retry = false;  // whether trying again later may succeed
  bool operator==(const Failed&) const = default;
};

// How one try to update an app ended, tagged by "kind".
struct Outcome {
  std::variant<Updated, AlreadyCurrent, NeedsClose, Failed> value;
  Outcome() = default;
  template <class Kind>
    requires(std::is_same_v<Kind, Updated> || std::is_same_v<Kind, AlreadyCurrent> ||
             std::is_same_v<Kind, NeedsClose> || std::is_same_v<Kind, Failed>)
  Outcome(Kind kind) : value(std::move(kind)) {}
  bool operator==(const Outcome&) const = default;
};

// Why the list of software updates is not available, tagged by "kind".
struct NotWindows {
  bool operator==(const NotWindows&) const = default;
};
struct NoWinget {
  bool operator==(const NoWinget&) const = default;
};
struct CheckFailed {
  std::string message;
  bool operator==(const CheckFailed&) const = default;
};
struct Unavailable {
  std::variant<NotWindows, NoWinget, CheckFailed> value;
  bool operator==(const Unavailable&) const = default;
};

struct SoftwareUpdateJob {
  SoftwareUpdateRequest request;
  std::string started_at;                  // RFC 3339 text in UTC
  std::optional<Outcome> outcome;          // none while the job runs
  std::optional<std::string> finished_at;  // none while the job runs
  bool operator==(const SoftwareUpdateJob&) const = default;
};

}  // namespace app_lib::engine::software
