// The small records that travel between this computer and its company's
// console, or that the fleet client keeps in settings until the next report:
// the result of a console action, a site that web protection stopped, a note
// of a setting the console changed, and one installed program.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::fleet {

// Kept in "fleet_action_results" (the 200 most recent) and sent in the
// report's `action_results`.
struct ActionResult {
  std::string id;  // the console action this answers
  bool ok = false;
  std::string detail;
  bool operator==(const ActionResult&) const = default;
};

// Kept in "fleet_web_blocks" (the 200 most recent) and sent in `web_blocks`.
struct WebBlock {
  std::string ref;
  std::string host;
  std::optional<std::string> category;  // null when absent
  std::optional<std::string> brand;     // null when absent
  std::string reason;
  std::string action;
  std::string at;
  bool operator==(const WebBlock&) const = default;
};

// Kept in "fleet_console_changes"; shown to the person.
struct ConsoleChange {
  std::string id;
  std::string at;
  std::string text;
  bool operator==(const ConsoleChange&) const = default;
};

// One installed program as the company sees it. The fleet client compares the
// SHA-256 of the list's compact text between reports, so the same list always
// gives the same bytes.
struct ProgramReport {
  std::string name;
  std::optional<std::string> version;       // null when absent
  std::optional<std::string> publisher;     // null when absent
  std::optional<std::string> installed_on;  // null when absent
  bool unused = false;
  std::optional<std::string> latest;  // left out when absent
  std::optional<std::string> status;  // left out when absent
  std::optional<std::string> reason;  // left out when absent
  bool operator==(const ProgramReport&) const = default;
};

}  // namespace app_lib::fleet

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ActionResult> {
  using T = app_lib::fleet::ActionResult;
  static constexpr std::string_view name = "ActionResult";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("ok", &T::ok), field("detail", &T::detail)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::WebBlock> {
  using T = app_lib::fleet::WebBlock;
  static constexpr std::string_view name = "WebBlock";
  static constexpr auto fields =
      std::tuple{field("ref", &T::ref),     field("host", &T::host),     field("category", &T::category),
                 field("brand", &T::brand), field("reason", &T::reason), field("action", &T::action),
                 field("at", &T::at)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ConsoleChange> {
  using T = app_lib::fleet::ConsoleChange;
  static constexpr std::string_view name = "ConsoleChange";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("at", &T::at), field("text", &T::text)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ProgramReport> {
  using T = app_lib::fleet::ProgramReport;
  static constexpr std::string_view name = "ProgramReport";
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("version", &T::version),
                                            field("publisher", &T::publisher),
                                            field("installed_on", &T::installed_on),
                                            field("unused", &T::unused),
                                            field("latest", &T::latest, kOmitEmpty),
                                            field("status", &T::status, kOmitEmpty),
                                            field("reason", &T::reason, kOmitEmpty)};
};
