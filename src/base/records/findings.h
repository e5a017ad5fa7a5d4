// Threat-log rows and what the program makes of them: the findings list with
// the state of each file, the detection history with its marks, the counts of
// findings by state, and the detections the person has reviewed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/record.h"

namespace app_lib::db {

// One threat-log row.
struct ThreatLogEntry {
  std::string id;
  std::string name;
  std::string path;
  std::string severity;  // "low", "medium", "high" or "critical"
  std::string threat_type;
  std::string detected_at;            // RFC 3339 text
  std::string action;                 // the stored action word, "reported" when the row has none
  std::optional<std::string> source;  // written as null when absent
  // As `ThreatInfo::path_bytes`: the stored own bytes of a path that is not
  // valid UTF-8; not part of the record's text.
  std::optional<std::string> path_bytes;
  // As `ThreatInfo::owner_sid`: whose request wrote the row, none for a
  // machine row that every person sees; not part of the record's text.
  std::optional<std::string> owner_sid;
  bool operator==(const ThreatLogEntry&) const = default;
};

// The state of a finding's file, in the enumeration's order.
enum class FindingState { Quarantined, NeedsAction, MarkedSafe, Restored, Gone, Cleared, BlockedByWindows };

// A threat-log row with the state of its file. Its row's keys stand at the top
// level of its object, followed by `state`. It has no array form.
struct Finding : ThreatLogEntry {
  std::string state;  // a FindingState word; a reader takes any text
  bool operator==(const Finding&) const = default;
};

// A threat-log row with the marks the detection history shows; a mark that does
// not apply is left out.
struct DetectionHistoryEntry : ThreatLogEntry {
  std::optional<bool> still_there;    // only for rows whose action is "reported"
  std::optional<std::string> review;  // "alert" or "check", when the entry asks for attention
  bool reviewed = false;              // written only when true
  bool in_console = false;            // written only when true
  bool operator==(const DetectionHistoryEntry&) const = default;
};

// Counts of findings by state.
struct FindingSummary {
  std::uint32_t total = 0;
  std::uint32_t quarantined = 0;
  std::uint32_t needs_action = 0;
  std::uint32_t marked_safe = 0;
  std::uint32_t restored = 0;
  std::uint32_t gone = 0;
  std::uint32_t cleared = 0;
  std::uint32_t blocked_by_windows = 0;
  std::uint32_t alerts_to_review = 0;
  std::uint32_t to_check = 0;
  bool operator==(const FindingSummary&) const = default;
};

// The detections marked reviewed and those waiting in the company console;
// both from sets, so no order and no id twice.
struct ReviewsSeen {
  std::vector<std::string> reviewed;
  std::vector<std::string> waiting_in_console;
  bool operator==(const ReviewsSeen&) const = default;
};

// The fields of a threat-log row as a record R that carries one at its top level.
template <class R>
constexpr auto threat_log_fields() {
  using codec::field;
  using S = std::string;
  return std::tuple{field<R, S>("id", &R::id),
                    field<R, S>("name", &R::name),
                    field<R, S>("path", &R::path),
                    field<R, S>("severity", &R::severity),
                    field<R, S>("threat_type", &R::threat_type),
                    field<R, S>("detected_at", &R::detected_at),
                    field<R, S>("action", &R::action),
                    field<R, std::optional<S>>("source", &R::source)};
}

}  // namespace app_lib::db

template <>
struct app_lib::codec::EnumInfo<app_lib::db::FindingState> {
  using E = app_lib::db::FindingState;
  static constexpr std::string_view name = "FindingState";
  static constexpr std::array<std::pair<E, std::string_view>, 7> words{
      {{E::Quarantined, "quarantined"},
       {E::NeedsAction, "needs_action"},
       {E::MarkedSafe, "marked_safe"},
       {E::Restored, "restored"},
       {E::Gone, "gone"},
       {E::Cleared, "cleared"},
       {E::BlockedByWindows, "blocked_by_windows"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::db::ThreatLogEntry> {
  static constexpr std::string_view name = "ThreatLogEntry";
  static constexpr auto fields = app_lib::db::threat_log_fields<app_lib::db::ThreatLogEntry>();
};

template <>
struct app_lib::codec::RecordInfo<app_lib::db::Finding> {
  using T = app_lib::db::Finding;
  static constexpr std::string_view name = "Finding";
  static constexpr auto fields =
      std::tuple_cat(app_lib::db::threat_log_fields<T>(), std::tuple{field("state", &T::state)});
};

template <>
struct app_lib::codec::RecordInfo<app_lib::db::DetectionHistoryEntry> {
  using T = app_lib::db::DetectionHistoryEntry;
  static constexpr std::string_view name = "DetectionHistoryEntry";
  static constexpr auto fields = std::tuple_cat(
      app_lib::db::threat_log_fields<T>(),
      std::tuple{field("still_there", &T::still_there, kOmitEmpty), field("review", &T::review, kOmitEmpty),
                 field("reviewed", &T::reviewed, kOmitEmpty),
                 field("in_console", &T::in_console, kOmitEmpty)});
};

template <>
struct app_lib::codec::RecordInfo<app_lib::db::FindingSummary> {
  using T = app_lib::db::FindingSummary;
  static constexpr std::string_view name = "FindingSummary";
  static constexpr auto fields = std::tuple{field("total", &T::total),
                                            field("quarantined", &T::quarantined),
                                            field("needs_action", &T::needs_action),
                                            field("marked_safe", &T::marked_safe),
                                            field("restored", &T::restored),
                                            field("gone", &T::gone),
                                            field("cleared", &T::cleared),
                                            field("blocked_by_windows", &T::blocked_by_windows, kDefault),
                                            field("alerts_to_review", &T::alerts_to_review, kDefault),
                                            field("to_check", &T::to_check, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::db::ReviewsSeen> {
  using T = app_lib::db::ReviewsSeen;
  static constexpr std::string_view name = "ReviewsSeen";
  static constexpr auto fields =
      std::tuple{field("reviewed", &T::reviewed), field("waiting_in_console", &T::waiting_in_console)};
};

// A finding is read only in its map form: an array, like any value that is not
// an object, is refused as not being a finding. Its `state` is looked at first:
// a missing or mistyped `state` is the error even when the row's own keys are
// wrong too; then the row is read from the other keys by the threat-log table.
template <>
struct app_lib::codec::Json<app_lib::db::Finding>
    : app_lib::codec::detail::RecordWriters<app_lib::db::Finding> {
  using T = app_lib::db::Finding;
  static Result<T> from_value(const Value& v, Mode mode) {
    static const RecordNames names = record_names<T>();
    if (!v.is_object()) return std::unexpected(json::invalid_type(json::found::of(v), names.expecting));
    auto state_at = v.find("state");
    if (state_at == v.end()) return std::unexpected(json::missing_field("state"));
    auto state = Json<std::string>::from_value(*state_at, mode);
    if (!state) return std::unexpected(state.error());
    // The row's reader skips `state`, a key its table does not know.
    auto row = Json<app_lib::db::ThreatLogEntry>::from_value(v, mode);
    if (!row) return std::unexpected(row.error());
    T out;
    static_cast<app_lib::db::ThreatLogEntry&>(out) = std::move(*row);
    out.state = std::move(*state);
    return out;
  }
  // From text the object is taken whole first, so that both readers report the
  // same first error. A second `state` is refused where it stands, a second key
  // of the row once the object was read; other keys may repeat.
  static Result<T> read(TextReader& r) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '{') return std::unexpected(r.invalid_type_here(record_names<T>().expecting));
    bool state_seen = false;
    auto whole = read_buffered_object(
        r,
        [&](std::string_view key) -> Result<bool> {
          if (key != "state") return false;
          if (state_seen) return std::unexpected(json::duplicate_field(key));
          state_seen = true;
          return false;
        },
        [](std::string_view key) { return match_record_key<app_lib::db::ThreatLogEntry>(key).has_value(); });
    if (!whole) return std::unexpected(whole.error());
    auto out = from_value(*whole, Mode::Value);
    if (!out) return std::unexpected(r.place(out.error()));
    return out;
  }
};
