// The watching requests that the desktop app sends the service over the
// protection pipe: remove the computer's watchers or leftovers for the person
// who asks, list the service's removals, and undo one of them.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::watching::pipe {

// `watchers_remove` and `leftovers_remove`.
struct RemoveRequest {
  std::vector<std::string> ids;
  bool operator==(const RemoveRequest&) const = default;
};
// `leftovers_undo`.
struct UndoRequest {
  std::string id;
  bool operator==(const UndoRequest&) const = default;
};

inline constexpr std::string_view kWatchersRemove = "watchers_remove";
inline constexpr std::string_view kLeftoversRemove = "leftovers_remove";
inline constexpr std::string_view kLeftoversUndo = "leftovers_undo";
inline constexpr std::string_view kLeftoversRemoved = "leftovers_removed";

}  // namespace app_lib::engine::watching::pipe

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::watching::pipe::RemoveRequest> {
  using T = app_lib::engine::watching::pipe::RemoveRequest;
  static constexpr std::string_view name = "RemoveRequest";
  static constexpr auto fields = std::tuple{field("ids", &T::ids)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::watching::pipe::UndoRequest> {
  using T = app_lib::engine::watching::pipe::UndoRequest;
  static constexpr std::string_view name = "UndoRequest";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
