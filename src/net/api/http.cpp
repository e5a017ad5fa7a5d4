/*
 * Sends blocking HTTP requests through libcurl easy handles and turns what comes back into a
 * Response or an HttpError. A call checks the URL and header texts, builds the header and
 * name-resolution lists, borrows a handle from the client's pool, sets its options and runs the
 * transfer on the calling thread. While it runs, curl calls back into a Transfer on that call's
 * stack, which gathers headers and body and enforces the size limit. Once the final status has
 * come, later failures are put inside the Response; before that, the call itself fails. Concurrent
 * calls share the pool, guarded by its mutex, and the settings, which they only read.
 */
#include "net/api/http.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>

#include <asio/ip/address.hpp>

#include "base/json/spacing.h"
#include "base/shared.h"
#include "net/api/log.h"
#include "net/api/pinned_dns.h"
#include "platform/net/socket_mark.h"

namespace app_lib::api {

namespace http_detail {
// Marks each socket the transfer opens as this program's own (while marking
// is on); a mark that cannot be set leaves the connection as it is.
int mark_own_socket(void*, curl_socket_t socket, curlsocktype) {
  (void)platform::socket_mark::mark_if_own(static_cast<int>(socket));
  // Another return value would make curl give up the connection, so the result of marking is not
  // passed on.
  return CURL_SOCKOPT_OK;
}
}  // namespace http_detail

namespace {

// Limits the handles kept between calls, not the calls running at once: with ten calls in flight,
// eight handles are kept afterwards and two are closed.
constexpr std::size_t kIdleHandles = 8;
// Counted in code points, not bytes, so a cut text can be longer than 200 bytes.
constexpr std::size_t kShownBodyChars = 200;

// Runs curl's process-wide setup once, even when several threads create clients together. The
// result is kept, so a failed setup is reported to later callers too and is not tried again.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Owns a curl string list, used for header lines and for resolve entries alike. Curl reads the
// list during the transfer without copying it, so the object has to outlive curl_easy_perform.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // A failed append returns null and leaves the old list intact. Assigning to `list` before the
    // check would lose the earlier entries and leak them.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// Owns a curl URL object. `url` is null when memory ran out, which url_parts checks before using
// it.
struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }
  // Curl allocates the text, so it is copied and then released with curl_free. A part the URL does
  // not have gives nullopt, which is how url_parts tells a written port from an implied one.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::string port;
  bool explicit_port = false;
};

std::expected<UrlParts, std::string> url_parts(const std::string& url, unsigned flags = 0) {
  UrlHandle handle;
  if (handle.url == nullptr) return std::unexpected(std::string("out of memory"));
  if (auto rc = curl_url_set(handle.url, CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  UrlParts parts;
  parts.scheme = handle.part(CURLUPART_SCHEME).value_or("");
  parts.host = handle.part(CURLUPART_HOST).value_or("");
  // Without CURLU_DEFAULT_PORT curl gives a port only if the URL names one; the second query also
  // accepts the scheme's default. A scheme without a known default leaves `port` empty.
  parts.explicit_port = handle.part(CURLUPART_PORT).has_value();
  parts.port = handle.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  // The address parser used by is_address takes an IPv6 address without its brackets.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  for (char& c : parts.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return parts;
}

// True for a literal IPv4 or IPv6 address. The error_code overload reports a host name as an error
// instead of throwing, and nothing is looked up.
bool is_address(std::string_view host) {
  std::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec;
}

// Builds curl's "HOST:PORT:ADDRESS,ADDRESS" form. IPv6 addresses go in brackets because their
// colons would otherwise run into the separators: one IPv4 address A and one IPv6 address B on
// port 443 give "host:443:A,[B]".
std::string resolve_entry(const std::string& host, const std::string& port,
                          const std::vector<asio::ip::address>& addresses) {
  std::string out = fmt::format("{}:{}:", host, port);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ',';
    out += addresses[i].is_v6() ? "[" + addresses[i].to_string() + "]" : addresses[i].to_string();
  }
  return out;
}

// One transfer's receiving state.
struct Transfer {
  // Borrowed from the pool, so the callbacks can ask curl about the running transfer.
  CURL* handle = nullptr;
  std::string body;
  std::size_t limit = 0;
  // One dropper serves the whole transfer, since curl may cut the body into pieces at any byte.
  std::optional<json::SpacingDropper> dropper;
  bool too_large = false;
  bool headers_done = false;
  // Stays 0 until the header block of a final answer has ended. on_body relies on it to choose
  // between streaming and storing.
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // A streamed body's receiver, and how many bytes it was given.
  const std::function<bool(std::string_view, std::optional<std::uint64_t>)>* on_piece = nullptr;
  std::size_t streamed = 0;
  const std::function<bool(bool)>* keep_going = nullptr;
};

// A nonzero result makes curl abort the transfer. `keep_going` is dereferenced unchecked, so this
// callback may be installed only when the request has one, as send does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (*t->keep_going)(t->headers_done) ? 0 : 1;
}

// Takes one piece of the body. Returning less than `length` makes curl stop with a write error;
// `too_large` records when the limit was the reason, so transfer_error can name it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Only 2xx bodies are streamed. The body of an error answer is stored below, so the caller can
  // still read it from the Response.
  if (t->on_piece && t->status >= 200 && t->status <= 299) {
    t->streamed += length;
    // Counted before the piece is handed over, so the receiver gets no byte past the limit. With a
    // limit of 10 and two pieces of 6, the first is delivered and the second, reaching 12, is
    // refused whole.
    if (t->streamed > t->limit) {
      t->too_large = true;
      return 0;
    }
    // Curl reports -1 when the answer gave no length; `said` then stays empty.
    curl_off_t total = -1;
    std::optional<std::uint64_t> said;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK && total >= 0)
      said = static_cast<std::uint64_t>(total);
    // A receiver that answers false stops the transfer with `too_large` still unset, so the error
    // carries curl's own text and not the size message.
    return (*t->on_piece)(std::string_view(data, length), said) ? length : 0;
  }
  if (t->body.empty() && t->body.capacity() == 0) {
    // Room once for the body it says it has (no more than the limit), so a
    // long body is not moved as it grows.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      t->body.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), t->limit));
  }
  // What is left of a piece is known only after dropping its spacing, so here the limit is tested
  // after the append. The body may pass the limit by what one piece adds before the transfer
  // stops.
  if (t->dropper) {
    t->dropper->append(t->body, std::string_view(data, length));
    if (t->body.size() > t->limit) {
      t->too_large = true;
      return 0;
    }
    return length;
  }
  // Tested before the append, so a stored body does not grow past the limit; one of exactly
  // `limit` bytes is accepted.
  if (t->body.size() + length > t->limit) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, length);
  return length;
}

// Curl calls this once per complete header line, line ending included. Every path returns
// `length`, so an odd line is skipped and does not end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // A status line starts a header block of its own (an interim answer's
  // headers are dropped with it).
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    return length;
  }
  // The blank line that ends a header block; interim (1xx) answers are passed over.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    // A 103 block followed by a 200 block sets nothing at its own blank line; the next status line
    // clears its headers, and the 200 block's blank line then marks the answer as arrived.
    if (code >= 200) {
      t->headers_done = true;
      t->status = code;
    }
    return length;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Splits at the first colon only, so a value such as a URL keeps its own colons. Lines with no
  // colon or an empty name are passed over.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return length;
}

// Holds the codes that judge the certificate itself. Other TLS failures, such as
// CURLE_SSL_CONNECT_ERROR, are not counted as an invalid certificate.
bool is_certificate_code(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_ISSUER_ERROR ||
         rc == CURLE_SSL_INVALIDCERTSTATUS || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

// Turns a failed transfer into an HttpError with curl's messages as its sources. `in_body` says
// that the answer's status had already come, which changes both the kind and the text.
HttpError transfer_error(CURLcode rc, const char* error_buffer, const std::string& url, const Transfer& t,
                         bool in_body) {
  std::vector<HttpError::Source> sources;
  // Comes first because a body refused by on_body ends with curl's general write error, which
  // would say nothing about the limit.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    sources.push_back({fmt::format("the body is over {} bytes", t.limit)});
    return HttpError(HttpError::Kind::Body,
                     fmt::format("error reading the body of the answer from url ({})", url),
                     std::move(sources));
  }
  const bool certificate = is_certificate_code(rc);
  // The detailed message goes ahead of curl's general text for the code, and the certificate flag
  // is set on the first source alone. With an empty buffer the general text becomes first and
  // carries the flag.
  if (error_buffer != nullptr && *error_buffer != '\0') sources.push_back({error_buffer, certificate});
  sources.push_back({curl_easy_strerror(rc), certificate && sources.empty()});
  HttpError::Kind kind = HttpError::Kind::Request;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = HttpError::Kind::Timeout;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      kind = HttpError::Kind::Connect;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = HttpError::Kind::Builder;
      break;
    default:
      break;
  }
  if (in_body) {
    // After the status has come a failure counts as a body error, whatever the code. A timeout
    // keeps its kind, so is_timeout() also holds for a body that was too slow.
    if (kind != HttpError::Kind::Timeout) kind = HttpError::Kind::Body;
    return HttpError(kind, fmt::format("error reading the body of the answer from url ({})", url),
                     std::move(sources));
  }
  if (kind == HttpError::Kind::Builder) {
    return HttpError(kind, fmt::format("could not build the request for url ({})", url), std::move(sources));
  }
  return HttpError(kind, fmt::format("error sending request for url ({})", url), std::move(sources));
}

HttpError builder_error(const std::string& url, std::string why) {
  return HttpError(HttpError::Kind::Builder, fmt::format("could not build the request for url ({})", url),
                   {{std::move(why)}});
}

// Header names are compared without regard to letter case, so a request's own "accept" also counts
// as "Accept".
bool has_header(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (text::equal_ignoring_ascii_case(key, name)) return true;
  }
  return false;
}

// A line break inside a name or value would end the header and start another one, and a NUL would
// cut off the C string handed to curl.
bool clean_header_text(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

}  // namespace

// ---- statuses -------------------------------------------------------------------

std::string_view reason_phrase(int code) {
  // The views point at string literals, so they stay valid for the life of the program. A code
  // without a case, such as 306, gives an empty view, for which Status::display puts its own text.
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string Status::display() const {
  auto phrase = reason_phrase(code);
  return fmt::format("{} {}", code, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// ---- requests and answers -------------------------------------------------------

Request Request::get(std::string url) {
  // The method keeps its default of "GET".
  Request r;
  r.url = std::move(url);
  return r;
}

// The body is sent as given, without a check that it is JSON; send turns `content_type` into the
// Content-Type line.
Request Request::post_json(std::string url, std::string body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.content_type = "application/json";
  return r;
}

// Appends without replacing, so a name added twice is sent twice. Returns the request itself so
// that calls can be chained. Bad characters are found later, by send.
Request& Request::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Checks the error first: send leaves `body` empty when it sets `body_error`, so reading `body`
// alone would make a failed body look like an empty one.
std::expected<std::string, HttpError> Response::bytes() const {
  if (body_error) return std::unexpected(*body_error);
  return body;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string Response::text_lossy() const {
  if (body_error) return {};
  return text::lossy_utf8(body);
}

// ---- the client -----------------------------------------------------------------

struct HttpClient::Pool {
  // Guards `idle` only. A handle that was taken out belongs to one call and is used without the
  // lock.
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  // Takes the handle returned last, whose connections are the most likely to be still open. May
  // return null when a new handle cannot be made; callers check for it.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    // Made outside the lock, so that creating a handle does not hold up other calls.
    return curl_easy_init();
  }
  // The handle keeps its open connections for the next call.
  void give(CURL* h) {
    // Clears the options, among them pointers into the finished call's stack, while curl keeps the
    // open connections and the DNS cache. It must come before the handle is visible in `idle`,
    // where another thread could take it.
    curl_easy_reset(h);
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandles) {
      idle.push_back(h);
    } else {
      curl_easy_cleanup(h);
    }
  }
};

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {}

// Defined here because destroying the unique_ptr needs the complete Pool type, which the header
// only declares.
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpSettings settings) {
  if (auto rc = global_init(); rc != CURLE_OK) {
    return std::unexpected(
        HttpError(HttpError::Kind::Builder, "could not set up the HTTP client", {{curl_easy_strerror(rc)}}));
  }
  // The constructor is private, so std::make_shared could not call it.
  auto client = std::shared_ptr<HttpClient>(new HttpClient(std::move(settings)));
  // One handle made now shows at once whether the library can make handles.
  CURL* first = client->pool_->take();
  if (first == nullptr) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "could not set up the HTTP client",
                                     {{"the HTTP library could not make a connection handle"}}));
  }
  // The handle goes into the idle list, ready for the first send.
  client->pool_->give(first);
  return client;
}

// Everything a call changes is its own: handle, Transfer, lists and error buffer. A failure found
// before the transfer returns an error without touching the network.
std::expected<Response, HttpError> HttpClient::send(const Request& request) const {
  const std::string& url = request.url;
  auto parts = url_parts(url);
  if (!parts) return std::unexpected(builder_error(url, parts.error()));
  if (parts->scheme != "http" && parts->scheme != "https") {
    return std::unexpected(builder_error(url, "only http and https addresses are reached"));
  }
  // The bearer token has its own field and is not covered by this loop; it is tested where its
  // header is built.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !clean_header_text(name) || !clean_header_text(value)) {
      return std::unexpected(builder_error(url, "a header holds a line break"));
    }
  }

  HeaderList headers;
  // A name with nothing after the colon removes a header curl would add by itself. Without this
  // line curl may send "Expect: 100-continue" with a larger body and wait for an interim answer
  // before sending it.
  bool ok = headers.add("Expect:");
  // No Accept header unless the call asks for one.
  if (!has_header(request, "Accept")) ok = ok && headers.add("Accept:");
  // With an empty `content_type` no line is added, and curl then puts its own form type on a POST.
  if (request.body && !request.content_type.empty())
    ok = ok && headers.add("Content-Type: " + request.content_type);
  if (request.bearer) {
    // The sign-in token is a secret: it travels only inside TLS, or to this
    // computer itself (the stand-in servers of tests).
    if (parts->scheme == "https" || is_loopback_host(parts->host)) {
      if (!clean_header_text(*request.bearer))
        return std::unexpected(builder_error(url, "the token holds a line break"));
      ok = ok && headers.add("Authorization: Bearer " + *request.bearer);
    } else {
      // The request still goes out, only without the token; the log names the host and not the
      // token.
      logger(kClientTarget)
          ->warn("The sign-in token was left out of a request to {}: it is sent only over https",
                 parts->host);
    }
  }
  for (const auto& [name, value] : request.headers) ok = ok && headers.add(name + ": " + value);
  if (!ok) return std::unexpected(builder_error(url, "out of memory"));

  // Pinned host names connect to exactly their pinned addresses; any other
  // name has a stale pinned entry removed and is resolved by the system.
  HeaderList resolve;
  if (settings_.pinned) {
    // The target and the proxy are both covered, since a pinned client may have to look up either
    // name.
    std::vector<std::pair<std::string, std::string>> hosts = {{parts->host, parts->port}};
    if (settings_.proxy) {
      if (auto proxy_parts = url_parts(settings_.proxy->url, CURLU_NON_SUPPORT_SCHEME)) {
        // A resolve entry matches host and port together, so this must be the port curl will use
        // for the proxy. For a proxy URL without a port and a default_port of 8080 the entry uses
        // 8080, not the 80 that http implies.
        hosts.emplace_back(proxy_parts->host, proxy_parts->explicit_port
                                                  ? proxy_parts->port
                                                  : std::to_string(settings_.proxy->default_port));
      }
    }
    for (const auto& [host, port] : hosts) {
      // A literal address needs no name lookup, so there is nothing to pin.
      if (host.empty() || is_address(host)) continue;
      // A reused handle keeps its DNS cache through curl_easy_reset, so an entry pinned by an
      // earlier call could still be there. The leading "-" removes it, and it has to come before
      // the new entry in the list.
      ok = ok && resolve.add(fmt::format("-{}:{}", host, port));
      if (auto addresses = pinned_dns::pinned(host)) {
        // An empty list is not the same as no entry: a name without an entry goes to the system
        // resolver, while one with an empty list is refused here and does not fall back to it.
        if (addresses->empty()) {
          return std::unexpected(HttpError(HttpError::Kind::Connect,
                                           fmt::format("error sending request for url ({})", url),
                                           {{fmt::format("no address is pinned for {}", host)}}));
        }
        ok = ok && resolve.add(resolve_entry(host, port, *addresses));
      }
    }
    if (!ok) return std::unexpected(builder_error(url, "out of memory"));
  }

  CURL* h = pool_->take();
  if (h == nullptr)
    return std::unexpected(builder_error(url, "the HTTP library could not make a connection handle"));
  // Gives the handle back on every way out of the function. Declared after `headers` and
  // `resolve`, it is destroyed before them, so the handle is reset before the lists it points to
  // are freed. It holds a plain Pool pointer, so the client must outlive its running calls.
  struct Lease {
    Pool* pool;
    CURL* handle;
    ~Lease() { pool->give(handle); }
  } lease{pool_.get(), h};

  // Curl holds the address of this object until the transfer ends, so it must stay in place.
  Transfer t;
  t.handle = h;
  t.limit = request.max_body_bytes;
  if (request.drop_json_spacing) t.dropper.emplace();
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would not work with calls on many
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The service's connections carry its mark, which the network cut-off lets
  // through to the console.
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &http_detail::mark_own_socket);
  // A redirect comes back to the caller as its 3xx answer, so headers and token are not carried on
  // to another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  // The request's own limit replaces the client's and covers the whole transfer. Curl takes 0 as
  // no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.timeout.value_or(settings_.timeout).count()));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(
      h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = settings_.tls.ca_file ? settings_.tls.ca_file->string() : std::string();
  const std::string store_file =
      settings_.tls.store_file ? settings_.tls.store_file->string() : std::string();
  const std::string store_folder =
      settings_.tls.store_folder ? settings_.tls.store_folder->string() : std::string();
  // A given CA file takes precedence over the store settings. The other source is set to null so
  // that curl's built-in path adds no further roots; with none of the three set, curl's defaults
  // stay in force.
  if (settings_.tls.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else if (settings_.tls.store_file || settings_.tls.store_folder) {
    curl_easy_setopt(h, CURLOPT_CAINFO, settings_.tls.store_file ? store_file.c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, settings_.tls.store_folder ? store_folder.c_str() : nullptr);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // A body whose spacing is dropped may say it is longer than what it leaves.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_body_bytes * (request.drop_json_spacing ? 4 : 1)));
  // Without this the proxy's reply to CONNECT would pass through on_header too, and its 200 would
  // be taken for the server's final status.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Points into the request, which is enough because send does not return before the transfer is
  // over.
  if (request.on_piece) t.on_piece = &request.on_piece;
  if (request.keep_going) {
    t.keep_going = &request.keep_going;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Curl calls the progress function only while NOPROGRESS is off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  }
  if (settings_.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, settings_.proxy->url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(settings_.proxy->default_port));
    // An empty list sends every host through the proxy, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings_.proxy->no_proxy ? settings_.proxy->no_proxy->c_str() : "");
  }
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces just the method word, for example with "PUT"; the body is still set up by the POST
    // options below.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      // A POST without a body needs a non-null pointer and size 0; with a null pointer curl would
      // ask its read callback for the data. Static, so it outlives the transfer.
      static const std::string kNoBody;
      const std::string& body = request.body ? *request.body : kNoBody;
      // The explicit size lets a body with NUL bytes go out whole. Curl does not copy the data, so
      // it must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (resolve.list != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.list);

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    long code = t.status;
    if (code == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    Response response{Status{static_cast<int>(code)}, std::move(t.body), std::nullopt};
    response.headers = std::move(t.headers);
    return response;
  }
  // An announced length over the limit is refused before the header block
  // ends; the answer's status has arrived all the same.
  if (!t.headers_done && rc == CURLE_FILESIZE_EXCEEDED) {
    // For example, a 200 answer announcing 20 MiB against the default limit of 8 MiB stops at its
    // Content-Length line. Recording the status here makes the caller get a Response with 200 and
    // body_too_large, not a failed call.
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t.headers_done = true;
      t.status = code;
    }
  }
  if (t.headers_done) {
    // What had arrived of the body is dropped, so a partial body cannot be taken for a whole one;
    // status and headers are kept.
    Response response{
        Status{static_cast<int>(t.status)}, {}, transfer_error(rc, error_buffer.data(), url, t, true)};
    response.body_too_large = t.too_large || rc == CURLE_FILESIZE_EXCEEDED;
    response.headers = std::move(t.headers);
    return response;
  }
  return std::unexpected(transfer_error(rc, error_buffer.data(), url, t, false));
}

// ---- texts ----------------------------------------------------------------------

std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, since a negative char would give a wrong index into kHex. A space becomes
  // "%20", and "é", the bytes C3 A9, becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string shown_body(std::string_view body) {
  // Made valid first, so that counting lead bytes below counts characters.
  std::string valid = text::lossy_utf8(body);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    // Reached at the first byte of character 201, so the cut does not split a character, and a
    // text of exactly 200 comes back whole without the mark.
    if (chars == kShownBodyChars) return valid.substr(0, i) + "…";
    ++chars;
  }
  return valid;
}

std::expected<void, std::string> check_proxy_url(const std::string& url) {
  // The flag lets schemes curl cannot fetch from, such as socks5, through the parser; the list
  // below then decides which are accepted.
  auto parts = url_parts(url, CURLU_NON_SUPPORT_SCHEME);
  if (!parts) return std::unexpected(fmt::format("{} is not an address: {}", url, parts.error()));
  static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (auto scheme : kSchemes) known = known || parts->scheme == scheme;
  if (!known) return std::unexpected(fmt::format("{} is not a proxy scheme", parts->scheme));
  if (parts->host.empty()) return std::unexpected(fmt::format("{} names no host", url));
  return {};
}

// Takes a host with or without brackets. Names are not looked up, so "localhost" gives false, and
// send leaves the token out of a plain http request to it.
bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

}  // namespace app_lib::api
