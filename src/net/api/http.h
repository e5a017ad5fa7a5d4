// The HTTPS client under every call to the maker's servers: one configured
// client per process, many calls at once from any thread. A call is blocking
// (callers run it on the blocking pool); it sends one request and gives the
// answer with its whole body, read up to a size limit, or the error that kept
// the answer from arriving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/api/tls.h"

namespace app_lib::api {

// An HTTP status, displayed as its code and standard reason phrase ("404 Not
// Found"), or the code and "<unknown status code>".
struct Status {
  int code = 0;
  bool is_success() const { return code >= 200 && code <= 299; }
  bool is_server_error() const { return code >= 500 && code <= 599; }
  std::string display() const;
  bool operator==(const Status&) const = default;
};

// The standard reason phrase of a status code; empty when it has none.
std::string_view reason_phrase(int code);

// An error of the HTTP client, with the chain of errors under it (outermost
// first). Its display text is the outermost error only; the chain is for the
// log and for the error texts of the calls.
class HttpError {
 public:
  enum class Kind {
    Builder,  // the client or the request could not be built
    Connect,  // the server was not reached (name resolution, connection refused)
    Timeout,  // the time limit passed
    Request,  // sending failed in another way (a TLS handshake among them)
    Body,     // the answer came, its body could not be read whole
    Decode,   // the body came, it is not what the call reads
  };

  struct Source {
    std::string text;
    // The TLS layer's verdict that the server's certificate (or its
    // revocation list) is not valid: not trusted, expired, for another name,
    // revoked.
    bool certificate_invalid = false;
  };

  HttpError(Kind kind, std::string text, std::vector<Source> sources = {})
      : kind_(kind), text_(std::move(text)), sources_(std::move(sources)) {}

  Kind kind() const { return kind_; }
  const std::string& display() const { return text_; }
  const std::vector<Source>& sources() const { return sources_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_decode() const { return kind_ == Kind::Decode; }

 private:
  Kind kind_;
  std::string text_;
  std::vector<Source> sources_;
};

// Answers are read up to this many bytes unless the request says otherwise.
inline constexpr std::size_t kDefaultMaxBodyBytes = 8u << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  // Extra headers, in order; Authorization and Content-Type have their own fields.
  std::vector<std::pair<std::string, std::string>> headers;
  // The sign-in token, sent as "Authorization: Bearer TOKEN" over https or to a
  // loopback address only.
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::string content_type;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // A JSON body whose spacing between tokens is dropped as it arrives:
  // `max_body_bytes` then counts what is left (the names and their bytes,
  // not the layout); a body may say it is up to four times as long.
  bool drop_json_spacing = false;
  // In place of the client's time limit for this one call, body included.
  std::optional<std::chrono::milliseconds> timeout;
  // The body of a 2xx answer goes to this, piece by piece as it arrives,
  // instead of into the response; with the total length the answer gave.
  // Answering false stops the transfer.
  std::function<bool(std::string_view piece, std::optional<std::uint64_t> total)> on_piece;
  // Asked about once a second while the transfer runs, with whether the
  // answer's status has come: answering false stops the transfer.
  std::function<bool(bool answered)> keep_going;

  static Request get(std::string url);
  static Request post_json(std::string url, std::string body);
  Request& header(std::string name, std::string value);
};

// An answer that arrived: its status and its body, or the error that stopped
// the body (too large, cut off, too slow) after the status came.
struct Response {
  Status status;
  std::string body;
  std::optional<HttpError> body_error;
  // The body was stopped because it was, or said it would be, longer than the
  // request's limit (`body_error` says so too).
  bool body_too_large = false;
  // The header lines of the final answer (not of an interim 1xx one), in
  // order: the name as sent, the value's bytes as sent without the white
  // space around them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header of that name (any letter case), or none.
  std::optional<std::string> header(std::string_view name) const;

  // The whole body, or the error that stopped it.
  std::expected<std::string, HttpError> bytes() const;
  // The body as text, invalid UTF-8 replaced; a body that could not be read
  // counts as empty.
  std::string text_lossy() const;
};

// Where connections go. Without an explicit proxy the client follows the
// process environment (https_proxy, HTTPS_PROXY, all_proxy, no_proxy ...).
struct ProxySetting {
  std::string url;
  // The port used when the address names none.
  std::uint16_t default_port = 80;
  // Hosts reached directly, in the comma-separated no-proxy form.
  std::optional<std::string> no_proxy;
};

struct HttpSettings {
  std::string user_agent;
  // For each whole call, from connecting until the body is in.
  std::chrono::milliseconds timeout{30000};
  tls::Config tls;
  std::optional<ProxySetting> proxy;
  // Host names resolve through the pinned-address table (see pinned_dns.h).
  bool pinned = false;
};

class HttpClient {
 public:
  // Fails only when the HTTP library cannot be set up.
  static std::expected<std::shared_ptr<HttpClient>, HttpError> create(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for the whole answer. Safe from any thread.
  std::expected<Response, HttpError> send(const Request& request) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  struct Pool;
  explicit HttpClient(HttpSettings settings);
  HttpSettings settings_;
  std::unique_ptr<Pool> pool_;
};

// A text percent-encoded as a URL query value: every byte but ASCII letters,
// digits, "-", ".", "_" and "~" becomes "%XX".
std::string query_value(std::string_view text);

// A body as shown to the person inside a sentence: valid UTF-8, at most 200
// characters, "…" added where it was cut.
std::string shown_body(std::string_view body);

// Whether an address can serve as a proxy: a URL with a host and the scheme
// http, https, socks4, socks4a, socks5 or socks5h. The error says why not.
std::expected<void, std::string> check_proxy_url(const std::string& url);

// Whether a URL's host is a loopback address (127.0.0.0/8 or ::1), written as
// an address.
bool is_loopback_host(std::string_view host);

}  // namespace app_lib::api
