// The app's question to the maker's update endpoint: whether a newer version
// of the program is offered for this computer, and the offer as the app keeps
// it (what the download and the install need). The call blocks its thread
// (run it on the blocking pool).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/api/client.h"

namespace app_lib::api::app_updates {

// The endpoint's offer, kept whole.
struct AppOffer {
  std::string version;
  std::optional<std::string> date;   // "pub_date" exactly as the server wrote it
  std::optional<std::string> notes;  // as the server wrote them
  std::string url;
  std::string signature;  // standard base64 of a minisign signature file
  std::string raw;        // the answer's body
  bool operator==(const AppOffer&) const = default;
};

// Why a check gave no answer. A plain failure is one of the request itself
// (the server was not reached, or did not answer in time) that no
// certificate rejection caused; every other failure is not plain.
struct CheckFailure {
  std::string detail;
  bool plain = false;
  bool operator==(const CheckFailure&) const = default;
};

struct CheckAsk {
  std::string target;
  std::string arch;
  std::string current_version;
  std::string bundle;
  std::optional<std::string> install_id;  // sent as "X-Install-Id"
};

// The HTTP limits of the check: the longest wait for the next data, and the
// whole request.
inline constexpr std::chrono::seconds kReadWait{60};
inline constexpr std::chrono::seconds kCheckLimit{90};

// Reads an answer of the endpoint: 204 is nothing offered; another status
// outside 200-299 fails with "update endpoint did not respond with a
// successful status code"; a 2xx body is a JSON object with "version",
// "notes" (optional), "pub_date" (optional, RFC 3339: "invalid value for
// `pub_date`: {reason}"), and "url" with "signature" at the top level or in
// "platforms" under "{target}-{arch}" ("the `url` field was not set on the
// updater response", "the `signature` field ..."). Offered only when the
// version is newer than `current_version`.
std::expected<std::optional<AppOffer>, CheckFailure> read_update_answer(const Response& response,
                                                                        const CheckAsk& ask);

// GET the endpoint with "Accept: application/json" and the install id.
std::expected<std::optional<AppOffer>, CheckFailure> check(const ApiClient& client, const CheckAsk& ask);

}  // namespace app_lib::api::app_updates
