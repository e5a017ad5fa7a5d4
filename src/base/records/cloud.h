// The records the desktop app sends to the maker's API or receives from it:
// the sign-in and hash look-up requests with the look-up's rows, the check-in,
// the breach watch's status with its breaches, and the software advisory list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/api_replies.h"
#include "base/records/codec_extra.h"
#include "base/records/record.h"

namespace app_lib::api {

// The body of the sign-in request.
struct LoginRequest {
  std::string email;
  std::string password;
  std::string device_name;
  bool operator==(const LoginRequest&) const = default;
};

// The body of the hash look-up request.
struct HashLookupRequest {
  std::vector<std::string> hashes;
  bool operator==(const HashLookupRequest&) const = default;
};

// One row of the look-up's answer, `ThreatLookupResult`, is read with the
// server's other answers (records/api_replies.h).

// The body of the check-in request.
struct CheckIn {
  std::string device_name;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::string app_version;
  std::optional<std::string> smart_app_control;  // "off", "on" or "evaluation"; left out when unknown
  bool operator==(const CheckIn&) const = default;
};

// The word of Windows' Smart App Control state for the policy's number: 0
// "off", 1 "on", 2 "evaluation"; nothing for another number.
std::optional<std::string> smart_app_control_word(std::uint32_t state);

}  // namespace app_lib::api

namespace app_lib::breach_watch {

// Where the breach data comes from.
struct BreachSource {
  std::string name;
  std::string url;
  bool operator==(const BreachSource&) const = default;
};

// One breach found for the watched address. Texts are the server's own.
struct Breach {
  std::string id;
  std::optional<std::string> date;
  std::optional<std::string> domain;
  std::vector<std::string> exposed;  // the kinds of data exposed
  std::optional<std::uint64_t> records;
  std::optional<std::string> description;
  std::optional<std::string> password_risk;
  bool verified = false;
  std::optional<std::string> found_at;
  bool operator==(const Breach&) const = default;
};

// The breach watch's status.
struct BreachStatus {
  std::string state;
  std::optional<std::string> email;
  std::optional<std::string> checked_at;
  std::optional<std::string> next_check_at;
  bool can_check_now = false;
  std::vector<Breach> breaches;
  std::optional<BreachSource> source;
  bool operator==(const BreachStatus&) const = default;
};

// The answer of the breach-watch calls (status and check now). Both fields may
// be missing; a reply without `data` is an answer without data to its caller.
struct Reply {
  std::optional<std::string> message;  // the server's note, passed on by the check-now command
  std::optional<BreachStatus> data;
  bool operator==(const Reply&) const = default;
};

}  // namespace app_lib::breach_watch

namespace app_lib::software {

// What an advisory is about; words the program does not know read as `Unknown`,
// so new kinds from the server do not break the list.
enum class AdvisoryKind { Security, EndOfLife, Unknown };

// One entry of the server's advisory list.
struct Advisory {
  std::uint64_t id = 0;
  AdvisoryKind kind = AdvisoryKind::Unknown;
  std::string package;               // the package id it is about
  std::optional<std::string> line;   // the version prefix it is limited to
  std::optional<std::string> below;  // versions older than this are affected
  std::vector<std::string> cves;
  bool exploited = false;
  std::string title;
  std::optional<std::string> url;
  bool operator==(const Advisory&) const = default;
};

// The server's advisory list, kept as JSON text in the setting `software_advisories`.
struct AdvisoryList {
  std::string version;
  std::vector<Advisory> advisories;
  std::optional<std::string> etag;
  bool operator==(const AdvisoryList&) const = default;
};

}  // namespace app_lib::software

namespace app_lib::codec {

template <>
struct RecordInfo<api::LoginRequest> {
  using T = api::LoginRequest;
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto fields = std::tuple{field("email", &T::email), field("password", &T::password),
                                            field("device_name", &T::device_name)};
};

template <>
struct RecordInfo<api::HashLookupRequest> {
  static constexpr std::string_view name = "HashLookupRequest";
  static constexpr auto fields = std::tuple{field("hashes", &api::HashLookupRequest::hashes)};
};

template <>
struct RecordInfo<api::CheckIn> {
  using T = api::CheckIn;
  static constexpr std::string_view name = "CheckIn";
  static constexpr auto fields =
      std::tuple{field("device_name", &T::device_name), field("os_name", &T::os_name),
                 field("os_version", &T::os_version), field("app_version", &T::app_version),
                 field("smart_app_control", &T::smart_app_control, kOmitEmpty)};
};

template <>
struct RecordInfo<breach_watch::BreachSource> {
  using T = breach_watch::BreachSource;
  static constexpr std::string_view name = "BreachSource";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("url", &T::url)};
};

// The breach records are lenient: every field but the first of `Breach` and
// `BreachStatus` takes its default when it is missing (or null, where the kind
// allows it), in the object and in the array form alike.
template <>
struct RecordInfo<breach_watch::Breach> {
  using T = breach_watch::Breach;
  static constexpr std::string_view name = "Breach";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("date", &T::date, kDefault),
                                            field("domain", &T::domain, kDefault),
                                            field("exposed", &T::exposed, kDefault),
                                            field("records", &T::records, kDefault),
                                            field("description", &T::description, kDefault),
                                            field("password_risk", &T::password_risk, kDefault),
                                            field("verified", &T::verified, kDefault),
                                            field("found_at", &T::found_at, kDefault)};
};

template <>
struct RecordInfo<breach_watch::BreachStatus> {
  using T = breach_watch::BreachStatus;
  static constexpr std::string_view name = "BreachStatus";
  static constexpr auto fields = std::tuple{field("state", &T::state),
                                            field("email", &T::email, kDefault),
                                            field("checked_at", &T::checked_at, kDefault),
                                            field("next_check_at", &T::next_check_at, kDefault),
                                            field("can_check_now", &T::can_check_now, kDefault),
                                            field("breaches", &T::breaches, kDefault),
                                            field("source", &T::source, kDefault)};
};

template <>
struct RecordInfo<breach_watch::Reply> {
  using T = breach_watch::Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields =
      std::tuple{field("message", &T::message, kDefault), field("data", &T::data, kDefault)};
};

template <>
struct EnumInfo<software::AdvisoryKind> {
  using E = software::AdvisoryKind;
  static constexpr std::string_view name = "AdvisoryKind";
  static constexpr E fallback = E::Unknown;
  static constexpr std::array<std::pair<E, std::string_view>, 3> words{
      {{E::Security, "security"}, {E::EndOfLife, "end_of_life"}, {E::Unknown, "unknown"}}};
};

template <>
struct RecordInfo<software::Advisory> {
  using T = software::Advisory;
  static constexpr std::string_view name = "Advisory";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("kind", &T::kind),
                                            field("package", &T::package),
                                            field("line", &T::line),
                                            field("below", &T::below),
                                            field("cves", &T::cves, kDefault),
                                            field("exploited", &T::exploited, kDefault),
                                            field("title", &T::title),
                                            field("url", &T::url)};
};

template <>
struct RecordInfo<software::AdvisoryList> {
  using T = software::AdvisoryList;
  static constexpr std::string_view name = "AdvisoryList";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("advisories", &T::advisories), field("etag", &T::etag)};
};

}  // namespace app_lib::codec
