// One line of the activity feed: something the person ran or asked for and how
// it ended. Written to the front end only; it is never read back.
#pragma once

#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::db {

struct ActivityEntry {
  std::string id;       // random version 4 UUID, the key of its row
  std::string kind;     // a dotted word such as "file.deleted" or "quick_fix.<id>"
  std::string status;   // a further word such as "recycle_bin" or "remote"
  bool done = false;    // the table keeps 0 or 1; any stored value but 0 is true
  std::string message;  // the sentence shown to the person
  std::string at;       // RFC 3339 text in UTC with the offset +00:00
  bool operator==(const ActivityEntry&) const = default;
};

}  // namespace app_lib::db

template <>
struct app_lib::codec::RecordInfo<app_lib::db::ActivityEntry> {
  using T = app_lib::db::ActivityEntry;
  static constexpr std::string_view name = "ActivityEntry";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),     field("kind", &T::kind),       field("status", &T::status),
                 field("done", &T::done), field("message", &T::message), field("at", &T::at)};
};
