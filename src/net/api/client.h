// The client of the maker's API: one per process, shared by every task. It
// holds the API's base address, the configured HTTPS client and the person's
// sign-in token. The desktop app's client has no explicit proxy and resolves
// names through the system; the service processes' clients take the computer's
// proxy and resolve through the pinned-address table.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "net/api/http.h"
#include "net/api/machine_proxy.h"

namespace app_lib::api {

// The user agent of every request: the program's name and version.
std::string user_agent();

// The API's base address: CORVANTIS_API_BASE_URL trimmed of white space and of
// every trailing "/", or the maker's address when the variable is unset, not
// valid text or empty. Read afresh on every call.
std::string base_url();

// The maker's web app (sign-in pages).
std::string web_app_url();

// The host names of the API and the web app, lower case, each once; hosts
// written as IP addresses and "localhost" are left out.
std::vector<std::string> console_hosts();

// The host (lower case, no brackets) and port of a proxy address; the port is
// 443 for an "https://" address without one and 80 for any other. None when
// the address has no host or its port is not a number of 0 to 65535.
std::optional<std::pair<std::string, std::uint16_t>> proxy_host_port(std::string_view address);

// Settings of an ApiClient that the program leaves at their defaults; tests
// and company set-ups change them.
struct ApiClientOptions {
  // In place of `base_url()`.
  std::optional<std::string> base_url;
  // Roots to trust in place of the computer's certificate store (PEM file).
  std::optional<std::filesystem::path> ca_file;
  // For each whole request, body included.
  std::chrono::milliseconds timeout{30000};
};

class ApiClient {
 public:
  using Options = ApiClientOptions;

  using TokenSlot = RwGuarded<std::optional<std::string>>;

  // Builds the client. With a proxy, every request goes through it and its
  // bypass list names the hosts reached directly; a proxy address that cannot
  // be used is logged ("This computer's proxy setting could not be used: ...")
  // and the client goes without. `pinned` makes host names resolve through the
  // pinned-address table. Fails only with the HTTP client's own build error.
  static std::expected<std::shared_ptr<ApiClient>, HttpError> create(std::optional<MachineProxy> proxy,
                                                                     bool pinned, Options options = {});

  const std::string& base_url() const { return base_url_; }
  // The base address followed by `path` (which begins with "/").
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }

  // A copy of the sign-in token; none when there is none or the slot is poisoned.
  std::optional<std::string> token() const;
  // Replaces the token; a poisoned slot is left as it is.
  void set_token(std::optional<std::string> token);
  // Whether a token is held (false for a poisoned slot).
  bool has_token() const { return token().has_value(); }
  TokenSlot& token_slot() const { return token_; }

  // Sends one request on the shared HTTPS client (blocking).
  std::expected<Response, HttpError> send(const Request& request) const { return http_->send(request); }
  const HttpClient& http() const { return *http_; }

 private:
  ApiClient(std::string base_url, std::shared_ptr<HttpClient> http)
      : base_url_(std::move(base_url)), http_(std::move(http)) {}

  std::string base_url_;
  std::shared_ptr<HttpClient> http_;
  mutable TokenSlot token_;
};

}  // namespace app_lib::api
