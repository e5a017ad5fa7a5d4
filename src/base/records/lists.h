// Lists that commands answer with and that settings values hold: one compact
// JSON array per list, each element written by its record's text writer, and
// the installed program, a list element that has no record of its own
// elsewhere. (The update history row is the database's, in db/stats.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::codec {

// Appends the list as one compact JSON array: "[]" when empty, the elements
// in list order separated by ",". A list of texts gives an array of strings,
// a list of text pairs an array of two-element arrays.
template <class T>
void write_json_list(std::string& sink, const std::vector<T>& list) {
  serialize(sink, list);
}

}  // namespace app_lib::codec

namespace app_lib::software {

// One installed program of `list_installed_programs`.
struct InstalledProgram {
  std::string name;
  std::optional<std::string> version;       // null when absent
  std::optional<std::string> publisher;     // null when absent
  std::optional<std::string> installed_on;  // null when absent
  std::optional<std::uint64_t> size_bytes;  // null when absent
  std::optional<std::string> last_opened;   // null when absent
  bool for_this_user = false;
  std::string key;  // left out when empty
  // A failed install or update left it half set up (left out when not).
  bool needs_repair = false;
  bool operator==(const InstalledProgram&) const = default;
};

}  // namespace app_lib::software

template <>
struct app_lib::codec::RecordInfo<app_lib::software::InstalledProgram> {
  using T = app_lib::software::InstalledProgram;
  static constexpr std::string_view name = "InstalledProgram";
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("version", &T::version),
                                            field("publisher", &T::publisher),
                                            field("installed_on", &T::installed_on),
                                            field("size_bytes", &T::size_bytes),
                                            field("last_opened", &T::last_opened),
                                            field("for_this_user", &T::for_this_user),
                                            field("key", &T::key, kOmitEmpty),
                                            field("needs_repair", &T::needs_repair, kOmitEmpty)};
};
