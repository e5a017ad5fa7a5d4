// The company's request to locate this computer and its answer: the request
// that waits, the position read from Windows or why there is none, and the
// answer kept for the company report.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/records/codec_extra.h"
#include "base/records/record.h"

namespace app_lib::fleet::locate {

// A locate request of the company console that waits for an answer.
struct LocateAsked {
  std::string action;   // id of the console's locate action
  std::string company;  // the company's name, as shown to the person
  bool operator==(const LocateAsked&) const = default;
};

// One position read from Windows. Every key is written, null when it has no value.
struct Reading {
  std::optional<std::string> at;  // RFC 3339 in UTC, whole seconds, "Z"
  double lat = 0;                 // degrees, -90 to 90
  double lon = 0;                 // degrees, -180 to 180
  std::optional<double> accuracy_m;
  std::string source;  // "unknown", "cellular", "wifi", "satellite" or "ip"
  bool operator==(const Reading&) const = default;
};

// Why no position was read, in variant order.
enum class Failure { LocationOff, Denied, NobodySignedIn, NoFix, NoAnswer, NotSupported };

// The outcome handed from the desktop app to the service: {"Ok": Reading} or
// {"Err": failure word}.
using Outcome = codec::Either<Reading, Failure>;

// The answer kept for the company report. Only `action` is always written.
struct Location {
  std::string action;
  std::optional<std::string> at;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> accuracy_m;
  std::optional<std::string> source;
  std::optional<std::string> error;  // why there is no position
  bool operator==(const Location&) const = default;
};

// The word a failure is kept under in a `Location`: its own word, except that
// no answer from the desktop app is kept as "no_fix".
std::string_view kept_failure_word(Failure failure);

// The answer kept for a failed locate action.
Location failed_location(std::string action, Failure failure);

}  // namespace app_lib::fleet::locate

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::locate::LocateAsked> {
  using T = app_lib::fleet::locate::LocateAsked;
  static constexpr std::string_view name = "LocateAsked";
  static constexpr auto fields = std::tuple{field("action", &T::action), field("company", &T::company)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::locate::Reading> {
  using T = app_lib::fleet::locate::Reading;
  static constexpr std::string_view name = "Reading";
  static constexpr auto fields = std::tuple{field("at", &T::at), field("lat", &T::lat), field("lon", &T::lon),
                                            field("accuracy_m", &T::accuracy_m), field("source", &T::source)};
};

template <>
struct app_lib::codec::EnumInfo<app_lib::fleet::locate::Failure> {
  using E = app_lib::fleet::locate::Failure;
  static constexpr std::string_view name = "Failure";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 6> words{
      {{E::LocationOff, "location_off"},
       {E::Denied, "denied"},
       {E::NobodySignedIn, "nobody_signed_in"},
       {E::NoFix, "no_fix"},
       {E::NoAnswer, "no_answer"},
       {E::NotSupported, "not_supported"}}};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::locate::Location> {
  using T = app_lib::fleet::locate::Location;
  static constexpr std::string_view name = "Location";
  static constexpr auto fields = std::tuple{field("action", &T::action),
                                            field("at", &T::at, kOmitEmpty),
                                            field("lat", &T::lat, kOmitEmpty),
                                            field("lon", &T::lon, kOmitEmpty),
                                            field("accuracy_m", &T::accuracy_m, kOmitEmpty),
                                            field("source", &T::source, kOmitEmpty),
                                            field("error", &T::error, kOmitEmpty)};
};

inline std::string_view app_lib::fleet::locate::kept_failure_word(Failure failure) {
  return codec::word_of(failure == Failure::NoAnswer ? Failure::NoFix : failure);
}

inline app_lib::fleet::locate::Location app_lib::fleet::locate::failed_location(std::string action,
                                                                                Failure failure) {
  Location out;
  out.action = std::move(action);
  out.error = std::string(kept_failure_word(failure));
  return out;
}
