// What the front end sees of watching removals: each removal as the page shows
// it with how it can be undone, the items that could not be removed, and the
// answer of a removal. The journal entry itself (`Removed`, with its changes)
// is in removal.h; the front end never receives it.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"
#include "base/records/removal.h"
#include "base/records/watching.h"

namespace app_lib::engine::watching::remove {

// A removal as the page shows it.
struct RemovedView {
  std::string id;
  LeftoverKind kind = LeftoverKind::Startup;
  std::string title;
  std::string detail;
  std::string removed_at;
  Removal undo;           // how the removal can be undone
  bool watching = false;  // written only when true
  bool operator==(const RemovedView&) const = default;
};

// An item that could not be removed, and why, for the person.
struct NotRemoved {
  std::string id;
  std::string why;
  bool operator==(const NotRemoved&) const = default;
};

// The answer of a removal. Towards the front end `removed` holds the page's
// views; between the service and the app it holds whole journal entries.
template <class Entry>
struct Outcome {
  std::vector<Entry> removed;
  std::vector<NotRemoved> not_removed;
  bool operator==(const Outcome&) const = default;
};

// The page's view of a journal entry, with the way it can be undone.
inline RemovedView view_of(const Removed& entry, Removal undo) {
  return RemovedView{entry.id,         entry.kind,      entry.title,   entry.detail,
                     entry.removed_at, std::move(undo), entry.watching};
}

}  // namespace app_lib::engine::watching::remove

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::watching::remove::RemovedView> {
  using T = app_lib::engine::watching::remove::RemovedView;
  static constexpr std::string_view name = "RemovedView";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("kind", &T::kind),
                                            field("title", &T::title),
                                            field("detail", &T::detail),
                                            field("removed_at", &T::removed_at),
                                            field("undo", &T::undo),
                                            field("watching", &T::watching, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::watching::remove::NotRemoved> {
  using T = app_lib::engine::watching::remove::NotRemoved;
  static constexpr std::string_view name = "NotRemoved";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("why", &T::why)};
};

template <class Entry>
struct app_lib::codec::RecordInfo<app_lib::engine::watching::remove::Outcome<Entry>> {
  using T = app_lib::engine::watching::remove::Outcome<Entry>;
  static constexpr std::string_view name = "Outcome";
  static constexpr auto fields =
      std::tuple{field("removed", &T::removed), field("not_removed", &T::not_removed)};
};
