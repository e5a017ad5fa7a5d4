// Reading the records that the protection service hands back inside its
// replies (a scan's progress, the scan history, findings, quarantine items,
// exclusions ...).
//
// A reply's data arrives as a parsed JSON value; each reader takes that value
// over and gives the typed record, or the reader's error text alone (a value
// has no line or column). The records' own field tables decide which keys are
// required, defaulted or may be null; see records/scan.h, findings.h,
// quarantine.h, exclusion.h and results.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/findings.h"
#include "base/records/record.h"

namespace app_lib::codec {

// A list reserves room for at most this much record storage up front, so that
// a long array of tiny values cannot make the reader ask for far more memory
// than the value itself holds; beyond it the list grows as elements arrive.
inline constexpr std::size_t kListReserveBytes = std::size_t{1} << 20;

template <class T>
constexpr std::size_t list_reserve_limit() {
  return std::max<std::size_t>(1, kListReserveBytes / sizeof(T));
}

// One record from a reply's value: an object read by key or an array read by
// position, as the record's field table says.
template <Record T>
std::expected<T, std::string> read_record(json::Value value) {
  auto out = Json<T>::from_value(value, Mode::Value);
  if (!out) return std::unexpected(std::move(out.error().message));
  return std::move(*out);
}

// A list of records from a reply's value: a JSON array whose elements are read
// in order; the first element that does not read ends the reading with its
// error, and no partial list is given.
template <class T>
std::expected<std::vector<T>, std::string> read_list(json::Value value, Mode mode = Mode::Value) {
  if (!value.is_array())
    return std::unexpected(json::invalid_type(json::found::of(value), "a sequence").message);
  std::vector<T> out;
  out.reserve(std::min(value.size(), list_reserve_limit<T>()));
  for (const auto& element : value) {
    auto item = Json<T>::from_value(element, mode);
    if (!item) return std::unexpected(std::move(item.error().message));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace app_lib::codec
