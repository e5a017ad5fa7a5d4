// The reference under which the company report names a threat.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/findings.h"

namespace app_lib::fleet {

// "f" and the first 40 hex digits of the SHA-256 of the name, "|" and the
// path lower-cased: the same file under the same name keeps its reference.
std::string file_reference(std::string_view name, std::string_view path);

// The report reference of a threat-log row: for an alert (action "alerted")
// the first 56 characters of its id, for anything else its file reference.
std::string threat_ref(const db::ThreatLogEntry& row);

}  // namespace app_lib::fleet

namespace app_lib::fleet_actions {

// The first record (a threat-log row or a finding) whose report reference, as
// `fleet::threat_ref` makes it, equals the id a console action names; none
// when no record has it.
template <std::derived_from<db::ThreatLogEntry> Record>
std::optional<Record> find_threat(const std::vector<Record>& records, std::string_view id) {
  for (const Record& record : records) {
    if (fleet::threat_ref(record) == id) return record;
  }
  return std::nullopt;
}

// The text of the first item whose flag is set, `flag` and `text` applied to
// each item in turn (callables or pointers to members); none when no item's
// flag is set.
template <std::ranges::input_range Items, class Flag, class Text>
std::optional<std::string> first_flagged(Items&& items, Flag flag, Text text) {
  for (auto&& item : items) {
    if (std::invoke(flag, item)) return std::string(std::invoke(text, item));
  }
  return std::nullopt;
}

}  // namespace app_lib::fleet_actions
