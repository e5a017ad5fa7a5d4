// The breach watch's status for the signed-in account: whether the maker's
// server found the account's e-mail address in data breaches. Being signed
// out is a status of its own, not an error. The call blocks its thread (run it
// on the blocking pool).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/records/cloud.h"
#include "net/api/client.h"

namespace app_lib::api::breaches {

// What the failure texts name as being reached.
inline constexpr std::string_view kBreachWhat = "breach watch";

// The status a signed-out client has: state "signed_out", nothing else.
breach_watch::BreachStatus signed_out();

// GET "/api/v1/desktop/breaches" with the client's sign-in token. No token, or
// a 401 answer: the signed-out status, with no request for the first. Any
// other failure is one of the sentences for the person (see plain.h).
std::expected<breach_watch::BreachStatus, std::string> status(const ApiClient& client);

// The answer of a check asked for now: the status that follows and the
// server's message (null after a plain 200).
struct CheckAnswer {
  breach_watch::BreachStatus status;
  std::optional<std::string> message;
  bool operator==(const CheckAnswer&) const = default;
};

// The answer of `breach_watch_check_now`: one JSON object with `status` and
// then `message` (null when there is none).
std::expected<std::string, std::string> breach_check_reply_to_json(CheckAnswer reply);

// POST "/api/v1/desktop/breaches/check" with the client's sign-in token: the
// server checks the address now. No token, or a 401 answer: the signed-out
// status with no message. A 2xx, 409 or 429 answer is read for its status and
// message; every failure is a sentence with a reference.
std::expected<CheckAnswer, std::string> check_now(const ApiClient& client);

}  // namespace app_lib::api::breaches

template <>
struct app_lib::codec::RecordInfo<app_lib::api::breaches::CheckAnswer> {
  using T = app_lib::api::breaches::CheckAnswer;
  static constexpr std::string_view name = "BreachCheckAnswer";
  static constexpr auto fields = std::tuple{field("status", &T::status), field("message", &T::message)};
};
