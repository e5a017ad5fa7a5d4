// One row of the exclusions table: a file or a folder that scans and real-time
// checks leave alone.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::quarantine {

struct Exclusion {
  std::string id;                     // random version 4 UUID, lower case with hyphens
  std::string kind;                   // "file" or "folder" as the table writes them; readers take any text
  std::string path;                   // as given when it was added, not normalised
  std::optional<std::string> sha256;  // a file's SHA-256 in lower-case hex; null for a folder
  std::string added_at;               // RFC 3339 text in UTC with the offset +00:00
  bool operator==(const Exclusion&) const = default;
};

}  // namespace app_lib::quarantine

template <>
struct app_lib::codec::RecordInfo<app_lib::quarantine::Exclusion> {
  using T = app_lib::quarantine::Exclusion;
  static constexpr std::string_view name = "Exclusion";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("kind", &T::kind), field("path", &T::path),
                 field("sha256", &T::sha256), field("added_at", &T::added_at)};
};
