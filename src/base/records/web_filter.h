// The records of the local DNS filter beside its verdicts (records/update_pipe.h)
// and its block-list files (records/server_answers.h): one recorded stop and
// the filter's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/record.h"
#include "base/records/results.h"
#include "base/records/server_answers.h"
#include "base/records/update_pipe.h"
#include "base/records/web_protection.h"

namespace app_lib::web_protection {

// One recorded stop.
struct BlockedLookup {
  // Lies beside the verdict, so two stops with equal verdicts at different times compare as
  // different.
  DateTime at;
  Verdict verdict;
  bool operator==(const BlockedLookup&) const = default;
};

// Everything the front end and the command line show about web protection.
struct WebProtectionStatus {
  // A status that nobody has filled in reads as off.
  Mode mode = Mode::Off;
  std::vector<std::string> listening;
  // This, `list_error` and `pointing_error` are separate, so one failure does not overwrite
  // another.
  std::optional<std::string> error;
  std::vector<std::string> upstreams;
  // A number of its own, not the length of `recent`; nothing in this record keeps the two in step.
  std::uint64_t blocked_total = 0;
  std::vector<BlockedLookup> recent;
  std::string list_version;
  std::uint64_t list_size = 0;
  // Null stands for no check time, so no made-up date is needed.
  std::optional<DateTime> list_checked_at;
  std::optional<std::string> list_error;
  bool pointed = false;
  bool company_rules = false;
  std::optional<std::string> pointing_error;
  // Has three states: null, false and true. Testing the optional itself is true even for a stored
  // false, so read the value after checking that there is one.
  std::optional<bool> company;
  Stopped stopped;
  std::vector<std::string> allowed_here;
  std::uint64_t brands = 0;
  bool operator==(const WebProtectionStatus&) const = default;
};

}  // namespace app_lib::web_protection

namespace app_lib::codec {

template <>
struct RecordInfo<web_protection::BlockedLookup> {
  using T = web_protection::BlockedLookup;
  static constexpr std::string_view name = "BlockedLookup";
  static constexpr auto fields = std::tuple{field("at", &T::at), field("verdict", &T::verdict)};
};
template <>
struct RecordInfo<web_protection::WebProtectionStatus> {
  using T = web_protection::WebProtectionStatus;
  static constexpr std::string_view name = "WebProtectionStatus";
  // A new status member needs an entry here as well, or it takes part in comparisons but is
  // missing from the written status.
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("listening", &T::listening),
      field("error", &T::error),
      field("upstreams", &T::upstreams),
      field("blocked_total", &T::blocked_total),
      field("recent", &T::recent),
      field("list_version", &T::list_version),
      field("list_size", &T::list_size),
      field("list_checked_at", &T::list_checked_at),
      field("list_error", &T::list_error),
      field("pointed", &T::pointed),
      field("company_rules", &T::company_rules),
      field("pointing_error", &T::pointing_error),
      field("company", &T::company),
      field("stopped", &T::stopped),
      field("allowed_here", &T::allowed_here),
      field("brands", &T::brands)};
};
}  // namespace app_lib::codec
