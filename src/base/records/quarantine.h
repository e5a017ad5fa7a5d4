// One file that sits encrypted in the quarantine vault, as the front end and the
// protection pipe carry it: a row of the quarantine table without its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::quarantine {

struct QuarantineItem {
  std::string id;  // the item's id in the vault, also the key of its row
  std::string file_name;
  std::string original_path;  // where a restore puts the file back
  std::string threat_name;
  std::string severity;        // "low", "medium", "high" or "critical"
  std::string quarantined_at;  // RFC 3339 text in UTC with the offset +00:00
  std::uint64_t size = 0;      // bytes
  // Neither is part of the record's text. Whose request put the file in the
  // vault (none: the machine's own checks did), and who owned the file itself
  // when it was taken (none when that was not read).
  std::optional<std::string> owner_sid;
  std::optional<std::string> file_owner_sid;
  // Nor these: the file's group, permission bits and modification time
  // (nanoseconds since 1970) when it was taken, which a restore gives back;
  // none for rows of older releases.
  std::optional<std::uint32_t> file_group;
  std::optional<std::uint32_t> file_mode;
  std::optional<std::int64_t> file_modified_ns;
  bool operator==(const QuarantineItem&) const = default;
};

}  // namespace app_lib::quarantine

template <>
struct app_lib::codec::RecordInfo<app_lib::quarantine::QuarantineItem> {
  using T = app_lib::quarantine::QuarantineItem;
  static constexpr std::string_view name = "QuarantineItem";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("file_name", &T::file_name),
                                            field("original_path", &T::original_path),
                                            field("threat_name", &T::threat_name),
                                            field("severity", &T::severity),
                                            field("quarantined_at", &T::quarantined_at),
                                            field("size", &T::size)};
};
