// The records into which the program reads the answers of the maker's API, and
// the written form of those it passes on (the threat verdicts and release notes
// to the front end, `Told` into its setting). Every record is read by the common
// rules: keys compared exactly, unknown keys skipped, a key given twice refused,
// the array form in declaration order, no partial record on a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"
#include "base/records/threat_db.h"

namespace app_lib::api {

// The wrapper of many answers: one key `data` holding the payload. The payload
// is required unless it is a std::optional, in which case a missing `data` and
// a null `data` both read as absent.
template <class Payload>
struct Envelope {
  Payload data{};
  bool operator==(const Envelope&) const = default;
};

struct UserInfo {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  bool operator==(const UserInfo&) const = default;
};

// The answer to a sign-in with e-mail and password.
struct AuthResponse {
  std::string token;
  UserInfo user;
  bool operator==(const AuthResponse&) const = default;
};

// The server's facts about its threat database; absent when it gave none.
struct HealthResponse {
  std::optional<threat_db::ThreatDatabase> signatures;
  bool operator==(const HealthResponse&) const = default;
};

// The server's verdict on one file hash. `severity` is the server's word,
// whatever it is.
struct ThreatLookupResult {
  std::string hash;
  bool known = false;
  std::optional<std::string> threat_name;
  std::optional<std::string> severity;
  std::optional<std::string> family;
  bool operator==(const ThreatLookupResult&) const = default;
};

struct ProfileData {
  // Absent when the server did not say.
  std::optional<bool> two_factor_enabled;
  bool operator==(const ProfileData&) const = default;
};

struct ProfileReply {
  ProfileData data;
  bool operator==(const ProfileReply&) const = default;
};

struct IdData {
  // Whatever form the server sends the account's id in (null included).
  json::Value id;
  bool operator==(const IdData&) const = default;
};

struct IdReply {
  IdData data;
  bool operator==(const IdReply&) const = default;
};

struct ReleaseNote {
  std::string version;
  std::string published_at;  // as the server wrote it
  std::string notes;
  bool operator==(const ReleaseNote&) const = default;
};

// Which breaches of which address the person has been told about already.
struct Told {
  std::string email;
  std::vector<std::string> ids;
  bool operator==(const Told&) const = default;
};

// The server's own refusal; its message is the server's sentence for the person.
struct ErrorBody {
  std::optional<std::string> message;
  bool operator==(const ErrorBody&) const = default;
};

// The latest release of the detection model, or of the signature set.
struct ModelUpdate {
  std::string version;
  std::string download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string released_at;
  bool operator==(const ModelUpdate&) const = default;
};

struct SignatureUpdate {
  std::string version;
  std::string download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string released_at;
  bool operator==(const SignatureUpdate&) const = default;
};

namespace detail {
template <class T>
constexpr auto release_fields() {
  using codec::field;
  return std::tuple{field("version", &T::version), field("download_url", &T::download_url),
                    field("sha256", &T::sha256), field("size_bytes", &T::size_bytes),
                    field("released_at", &T::released_at)};
}
}  // namespace detail

}  // namespace app_lib::api

namespace app_lib::codec {

template <class Payload>
struct RecordInfo<api::Envelope<Payload>> {
  using T = api::Envelope<Payload>;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

template <>
struct RecordInfo<api::UserInfo> {
  using T = api::UserInfo;
  static constexpr std::string_view name = "UserInfo";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("email", &T::email)};
};

template <>
struct RecordInfo<api::AuthResponse> {
  using T = api::AuthResponse;
  static constexpr std::string_view name = "AuthResponse";
  static constexpr auto fields = std::tuple{field("token", &T::token), field("user", &T::user)};
};

template <>
struct RecordInfo<api::HealthResponse> {
  using T = api::HealthResponse;
  static constexpr std::string_view name = "HealthResponse";
  static constexpr auto fields = std::tuple{field("signatures", &T::signatures)};
};

template <>
struct RecordInfo<api::ThreatLookupResult> {
  using T = api::ThreatLookupResult;
  static constexpr std::string_view name = "ThreatLookupResult";
  static constexpr auto fields =
      std::tuple{field("hash", &T::hash), field("known", &T::known), field("threat_name", &T::threat_name),
                 field("severity", &T::severity), field("family", &T::family)};
};

template <>
struct RecordInfo<api::ProfileData> {
  using T = api::ProfileData;
  static constexpr std::string_view name = "ProfileData";
  static constexpr auto fields = std::tuple{field("two_factor_enabled", &T::two_factor_enabled, kDefault)};
};

template <>
struct RecordInfo<api::ProfileReply> {
  using T = api::ProfileReply;
  static constexpr std::string_view name = "ProfileReply";
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

template <>
struct RecordInfo<api::IdData> {
  using T = api::IdData;
  static constexpr std::string_view name = "IdData";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};

template <>
struct RecordInfo<api::IdReply> {
  using T = api::IdReply;
  static constexpr std::string_view name = "IdReply";
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

template <>
struct RecordInfo<api::ReleaseNote> {
  using T = api::ReleaseNote;
  static constexpr std::string_view name = "ReleaseNote";
  static constexpr auto fields = std::tuple{
      field("version", &T::version), field("published_at", &T::published_at), field("notes", &T::notes)};
};

template <>
struct RecordInfo<api::Told> {
  using T = api::Told;
  static constexpr std::string_view name = "Told";
  static constexpr auto fields = std::tuple{field("email", &T::email), field("ids", &T::ids)};
};

template <>
struct RecordInfo<api::ErrorBody> {
  using T = api::ErrorBody;
  static constexpr std::string_view name = "ErrorBody";
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};

template <>
struct RecordInfo<api::ModelUpdate> {
  static constexpr std::string_view name = "ModelUpdate";
  static constexpr auto fields = api::detail::release_fields<api::ModelUpdate>();
};

template <>
struct RecordInfo<api::SignatureUpdate> {
  static constexpr std::string_view name = "SignatureUpdate";
  static constexpr auto fields = api::detail::release_fields<api::SignatureUpdate>();
};

}  // namespace app_lib::codec
