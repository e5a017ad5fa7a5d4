// The record of one software-update job: what was asked, when it started and,
// once it ended, how. The update run itself comes with the software-updates
// module; the job's thread and the service link's job slot carry this record.
#pragma once

#include <optional>
#include <string>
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

struct Updated {
  std::optional<std::string> from;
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
  std::string reason;  // the reason word
  std::string message;  // the reason's sentence for the person
  std::optional<std::string> detail;
  bool retry = false;
  bool operator==(const Failed&) const = default;
};

// How one try to update an app ended.
using Outcome = std::variant<Updated, AlreadyCurrent, NeedsClose, Failed>;

struct SoftwareUpdateJob {
  SoftwareUpdateRequest request;
  std::string started_at;                 // RFC 3339 text in UTC
  std::optional<Outcome> outcome;         // none while the job runs
  std::optional<std::string> finished_at;  // none while the job runs
  bool operator==(const SoftwareUpdateJob&) const = default;
};

}  // namespace app_lib::engine::software
