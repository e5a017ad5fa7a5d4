/*
 * Works out the addresses the API client needs and assembles the client from them. The base
 * address comes from the options or the environment and is fixed in the object at creation, so a
 * later change of the variable reaches console_hosts, which reads it afresh, but not an existing
 * client. A proxy address has to pass two tests before it enters the HTTP settings. After
 * creation, the token is what set_token can change, behind a read-write guard.
 */
#include "net/api/client.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <asio/ip/address.hpp>

#include "base/shared.h"
#include "net/api/log.h"
#include "net/api/tls.h"
#include "platform/system/paths.h"
#include "base/build_info.h"

namespace app_lib::api {

namespace {

constexpr std::string_view kDefaultBaseUrl = "https://api.corvantis.com";
constexpr std::string_view kWebAppUrl = "https://app.corvantis.com";

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool is_ip_address(const std::string& host) {
  std::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::string user_agent() {
  return std::string("Corvantis/") + std::string(build::version());
}

std::string base_url() {
  // A value that is not valid UTF-8 is treated like an unset variable.
  if (auto value = platform::env("CORVANTIS_API_BASE_URL"); value && text::decode_utf8(*value)) {
    std::string_view trimmed = text::trim_ascii(*value);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    // A value of only slashes trims to nothing and falls through to the default. The slashes have
    // to go because url() appends a path that begins with one.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultBaseUrl);
}

std::string web_app_url() {
  return std::string(kWebAppUrl);
}

std::vector<std::string> console_hosts() {
  std::vector<std::string> out;
  for (const std::string& address : {base_url(), web_app_url()}) {
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string::npos) continue;
    std::string_view rest = std::string_view(address).substr(scheme_end + 3);
    // Cuts at the first path, query or fragment mark, so "host:8443/v1" leaves "host:8443";
    // without a mark the whole rest stays.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host;
    // An IPv6 host contains colons itself, so it is ended by its bracket; "[::1]:8443" gives
    // "::1", which the address test below can recognise.
    if (rest.starts_with('[')) {
      rest.remove_prefix(1);
      host = std::string(rest.substr(0, rest.find(']')));
    } else {
      host = std::string(rest.substr(0, rest.find(':')));
    }
    if (host.empty()) continue;
    lower_ascii(host);
    if (is_ip_address(host) || host == "localhost") continue;
    // Compared after lower-casing, so two spellings of one host count as the same.
    if (std::find(out.begin(), out.end(), host) != out.end()) continue;
    out.push_back(std::move(host));
  }
  return out;
}

// Peels the address from the outside in: scheme, path, credentials, then port. For example
// "u:p@Box:3128/x" becomes "Box:3128" and gives "box" and 3128.
std::optional<std::pair<std::string, std::uint16_t>> proxy_host_port(std::string_view address) {
  std::string_view rest = address;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos)
    rest.remove_prefix(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("#/?"));
  // The path is already gone, so an "@" in it cannot be taken for the end of the credentials;
  // searching from the right allows one inside the password.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port_text = rest.substr(close + 2);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  } else {
    host = rest;
  }

  std::uint16_t port = 0;
  if (!port_text) {
    // Looks at the full address, since rest has lost its scheme by now.
    port = address.starts_with("https://") ? 443 : 80;
  } else {
    std::string_view digits = *port_text;
    // from_chars accepts no leading plus sign, so one is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // A colon with nothing after it, as in "box:", is refused and does not fall back to the
    // default port.
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so the end test is what rejects "80a". The range is
    // tested on the wider type because casting 65536 to 16 bits would give 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return std::nullopt;
  std::string lower(host);
  lower_ascii(lower);
  return std::pair{std::move(lower), port};
}

std::expected<std::shared_ptr<ApiClient>, HttpError> ApiClient::create(std::optional<MachineProxy> proxy,
                                                                       bool pinned, Options options) {
  std::string base = options.base_url ? *options.base_url : api::base_url();
  HttpSettings settings;
  settings.tls = options.ca_file ? tls::client_config_with_roots(*options.ca_file) : tls::client_config();
  settings.timeout = options.timeout;
  settings.user_agent = user_agent();
  settings.pinned = pinned;
  if (proxy) {
    auto usable = check_proxy_url(proxy->url);
    auto host_port = proxy_host_port(proxy->url);
    // Folds the second test into the first, so both failures share one warning, and host_port is
    // known to hold a value where it is dereferenced below.
    if (usable && !host_port) usable = std::unexpected(proxy->url + " names no usable host and port");
    if (!usable) {
      logger(kClientTarget)->warn("This computer's proxy setting could not be used: {}", usable.error());
    } else {
      logger(kClientTarget)->info("Going through the proxy set for this computer");
      ProxySetting setting;
      setting.url = proxy->url;
      setting.default_port = host_port->second;
      if (proxy->bypass) setting.no_proxy = machine_proxy::no_proxy_list(*proxy->bypass);
      settings.proxy = std::move(setting);
    }
  }
  auto http = HttpClient::create(std::move(settings));
  if (!http) return std::unexpected(http.error());
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ApiClient>(new ApiClient(std::move(base), std::move(*http)));
}

std::optional<std::string> ApiClient::token() const {
  auto guard = token_.read();
  if (!guard) return std::nullopt;
  // The copy is made while the read guard is still held; the caller's string is then independent
  // of later set_token calls.
  return **guard;
}

void ApiClient::set_token(std::optional<std::string> token) {
  auto guard = token_.write();
  if (!guard) return;
  **guard = std::move(token);
}

}  // namespace app_lib::api
