// The five looks of a site check, each bounded in time and never failing:
// every failure becomes data. The HTTPS probe stops every handshake as soon
// as the site has shown its certificate and keeps a copy of the chain; the
// server view asks the maker's server what it sees of the same site; the
// connect test tells whether the internet answers (and what the time is); the
// DNS probe asks this computer's resolver; the on-the-way probe lives in
// local_probe.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/error_code.hpp>
#include <asio/ip/address.hpp>

#include "engine/site_check/address.h"
#include "engine/site_check/facts.h"
#include "engine/site_check/trust.h"
#include "net/api/client.h"

namespace app_lib::engine::site_check {

enum class HttpsFailure : std::uint8_t {
  Other = 0,  // no TLS error and no cut: no answer, refused, time-out, not found, not set up
  Cut = 1,    // reset, aborted or ended early during the exchange
  Tls = 2,    // the TLS layer failed before the certificate was seen
};

using HttpsOutcome = std::variant<ServedChain, HttpsFailure>;

inline constexpr std::chrono::seconds kHttpsLimit{10};
inline constexpr std::chrono::seconds kServerViewLimit{20};
inline constexpr std::chrono::seconds kConnectRequestLimit{6};
inline constexpr std::chrono::seconds kDnsLimit{6};
inline constexpr std::chrono::seconds kOnTheWayLimit{12};
inline constexpr std::chrono::seconds kTrustLimit{12};

// The class of the error that ended a handshake that showed no certificate.
HttpsFailure https_failure_of(const asio::error_code& error);

// Connects to the site and records the chain it presents (blocking, at most
// `limit`).
HttpsOutcome https_probe(const SiteAddress& site, std::chrono::milliseconds limit = kHttpsLimit);

// What the maker's server says of a site (`ServerView` of the server's
// answer, here named for the whole answer).
struct ServerCheck {
  std::optional<std::int64_t> server_time;
  ServerSaw saw;
  std::vector<asio::ip::address> addresses;
  bool answered = false;
  bool certificate_refused = false;
};

// Asks the maker's server about the host (POST /api/v1/desktop/website-
// certificate), or without a host only for its time (GET /up). Blocking;
// never fails.
ServerCheck ask_server(const api::ApiClient& client, const std::optional<std::string>& host,
                       std::chrono::milliseconds limit = kServerViewLimit);

struct ConnectTestResult {
  std::optional<std::int64_t> server_date;
  bool intercepted = false;
  bool reached = false;
};

// The address of the system's connectivity test page; CORVANTIS_CONNECT_TEST_URL
// in its place when set (tests point it at a server of their own).
std::string connect_test_url();

// The connectivity test, then, when it taught nothing, the maker's server's
// plain-HTTP answer for its "/up" page. Blocking; never fails.
ConnectTestResult connect_test(const std::string& api_base_url,
                               const std::string& test_url = connect_test_url(),
                               std::chrono::milliseconds limit = kConnectRequestLimit);

// The addresses of the host by this computer's resolver, each once, in the
// resolver's order; the literal itself for an address. Blocking.
std::vector<asio::ip::address> dns_probe(const SiteAddress& site);

}  // namespace app_lib::engine::site_check
