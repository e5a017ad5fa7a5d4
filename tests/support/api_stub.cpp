#include "support/api_stub.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/json/reader.h"
#include "net/api/http.h"

namespace app_lib::test_support {

namespace {

// Folds only A to Z, whatever the locale, which is enough for HTTP header names, as these ignore
// case.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

json::Value release_value(const StubRelease& r) {
  return json::Value{{"version", r.version},
                     {"download_url", r.download_url},
                     {"sha256", r.sha256},
                     {"size_bytes", r.size_bytes},
                     {"released_at", r.released_at}};
}

}  // namespace

// When a header is repeated, the first one recorded is returned.
std::optional<std::string> StubRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

// Gives the value as sent, with its escapes left in. For "/x?a=1&b", "a" gives "1", "b" gives an
// empty string and "c" gives none, so a bare name can be told from a missing one.
std::optional<std::string> StubRequest::raw_query(std::string_view name) const {
  const auto question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Has to come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last pair forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

StubReply StubReply::json(int status, std::string body) {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

StubReply StubReply::text(int status, std::string body) {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

// Builds a valid JSON array, so that its length is the only unusual thing about it. The shortest
// result is "[0]", 3 bytes, even when fewer are asked for.
StubReply StubReply::oversized(std::size_t bytes) {
  // [0,0,0,...,0] padded to the length asked.
  std::string body = "[";
  // Each "0," adds two bytes, so a length of the other parity needs one space. For 10 bytes: "[ "
  // is 2, three pairs make 8, and "0]" ends it at 10.
  if (bytes > 3 && (bytes - 3) % 2 != 0) body += ' ';
  while (body.size() + 2 < bytes) body += "0,";
  body += "0]";
  return json(200, std::move(body));
}

ApiStub::ApiStub() : ApiStub(Options{}) {}

// Returns only once the server is running, so a test can connect straight away; otherwise it
// throws. The endpoints are registered before the listening thread starts.
ApiStub::ApiStub(Options options) : options_(std::move(options)) {
  if (options_.tls) {
    server_ = std::make_unique<httplib::SSLServer>(options_.tls->cert(), options_.tls->key());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("api stub: the server could not be set up");
  // One request per connection, so that stopping never waits for an idle
  // kept-alive connection.
  server_->set_keep_alive_max_count(1);
  server_->set_tcp_nodelay(true);
  // Every method and path goes to one handler that looks the endpoint up in the
  // table (routing handlers, unlike the pre-routing one, see the body).
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    StubRequest seen;
    seen.method = req.method;
    seen.target = req.target;
    seen.path = req.path;
    seen.body = req.body;
    for (const auto& [key, value] : req.headers) seen.headers.emplace_back(key, value);
    // A proxy request names the whole address: "http://host:port/path".
    for (std::string_view scheme : {"http://", "https://"}) {
      if (std::string_view(seen.path).starts_with(scheme)) {
        std::string rest = seen.path.substr(scheme.size());
        auto slash = rest.find('/');
        seen.proxied_for = rest.substr(0, slash);
        seen.path = slash == std::string::npos ? "/" : rest.substr(slash);
        // The min keeps substr from throwing if the target is shorter than the scheme.
        auto target_rest = seen.target.substr(std::min(seen.target.size(), scheme.size()));
        auto target_slash = target_rest.find('/');
        seen.target = target_slash == std::string::npos ? "/" : target_rest.substr(target_slash);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is worked out, so requests() also shows calls that end in 404
      // or are still being delayed. The lock ends with this block because dispatch takes it again.
      requests_.push_back(seen);
    }
    StubReply reply = dispatch(seen);
    // A stub that is stopping cuts the delay short and answers 503, so stop() need not sit out the
    // whole delay.
    if (reply.delay.count() > 0 && !wait(reply.delay)) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.chunked) {
      // The provider runs after this handler has returned and reply is gone, so the body is moved
      // into shared ownership.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(
          reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
            // Writes at most 1 MiB per call, with the offset moved on by the server between calls.
            // A body of 2.5 MiB takes three writes, and the fourth call ends the stream. A chunked
            // answer states no length beforehand.
            constexpr std::size_t kChunk = 1 << 20;
            if (offset < body->size()) {
              sink.write(body->data() + offset, std::min(kChunk, body->size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    } else if (reply.stall.count() > 0) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      auto stall = reply.stall;
      res.set_content_provider(body->size(), reply.content_type,
                               [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The full length is announced but only half is sent before the
                                 // pause: of 10 bytes, 5 go out at offset 0, and the call at
                                 // offset 5 waits and then sends the rest. This lets a client meet
                                 // a transfer that hangs midway.
                                 const std::size_t half = body->size() / 2;
                                 if (offset < half) {
                                   sink.write(body->data() + offset, half - offset);
                                   return true;
                                 }
                                 // Returning false breaks the transfer off, so a stub that stops
                                 // during the stall leaves the client with a short body.
                                 if (!wait(stall)) return false;
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                               });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  add_default_endpoints();

  // Binding happens here and not on the new thread, so the port is known before the constructor
  // returns. The system picks a free one, which lets several stubs run side by side.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("api stub: no loopback port could be bound");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls for about five seconds at least before giving up.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable would end the process, so the clean-up is called by hand.
    stop();
    throw std::runtime_error("api stub: the server did not start");
  }
}

ApiStub::~ApiStub() {
  stop();
}

// The flag is set and announced before the server is stopped, since handlers sleeping in wait()
// would otherwise hold up the join. A second call, such as the destructor's after an explicit
// stop, finds no thread left to join.
void ApiStub::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// True when the whole time has passed, false as soon as the stub is stopping. The predicate covers
// early wake-ups and a stop that came before the wait began.
bool ApiStub::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopped_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

ApiStub::Options ApiStub::Options::loopback_tls(const TestCa& issuer, const std::string& common_name) {
  CertificateOptions server;
  server.common_name = common_name;
  server.use = KeyUse::ServerAuth;
  server.ip_addresses = {"127.0.0.1"};
  return Options{issuer.issue(server)};
}

// Takes the number from a stub that has already let go of it, so a connection there is refused as
// long as nothing else binds the port in the meantime.
int ApiStub::closed_port() {
  ApiStub stub;
  const int port = stub.port();
  stub.stop();
  return port;
}

std::string ApiStub::base_url() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// A second registration for the same method and path replaces the first, which is how a test
// overrides a default endpoint. A request already past its lookup keeps the handler it copied.
void ApiStub::on(std::string method, std::string path, StubHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void ApiStub::reply(std::string method, std::string path, StubReply reply) {
  on(std::move(method), std::move(path), [reply](const StubRequest&) { return reply; });
}

std::vector<StubRequest> ApiStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Matches the path without its query: "/a" also finds a request for "/a?x=1".
std::vector<StubRequest> ApiStub::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<StubRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// The lookup endpoint compares hashes exactly, so the letter case here must be the one the client
// sends. Adding a hash again replaces its entry.
void ApiStub::know_threat(std::string hash, std::string threat_name, std::string severity,
                          std::string family) {
  std::lock_guard lock(mutex_);
  threats_[std::move(hash)] = Threat{std::move(threat_name), std::move(severity), std::move(family)};
}

void ApiStub::set_latest_model(StubRelease release) {
  std::lock_guard lock(mutex_);
  latest_model_ = std::move(release);
}

void ApiStub::set_latest_signatures(StubRelease release) {
  std::lock_guard lock(mutex_);
  latest_signatures_ = std::move(release);
}

// Copies the handler out and calls it after the lock has ended, because the default handlers lock
// mutex_ themselves and a slow one would hold up other requests.
StubReply ApiStub::dispatch(const StubRequest& request) {
  StubHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find({request.method, request.path});
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return StubReply::json(404, R"({"message":"No such endpoint."})");
  return handler(request);
}

void ApiStub::add_default_endpoints() {
  // Set without the lock, as the listening thread does not exist yet.
  latest_model_ = {"1.5.0", "https://downloads.example.test/model-1.5.0.json", std::string(64, 'a'), 48213,
                   "2024-05-01T10:00:00Z"};
  latest_signatures_ = {"2024.05.01", "https://downloads.example.test/signatures-2024.05.01.yar",
                        std::string(64, 'b'), 1048576, "2024-05-01T11:00:00Z"};

  on("POST", "/api/v1/desktop/threat/lookup", [this](const StubRequest& request) {
    auto body = json::parse(request.body);
    // The order matters: each test makes the next one valid, from a body that parsed to an object,
    // to a key that is present, to a list.
    if (!body || !body->is_object() || !body->contains("hashes") || !(*body)["hashes"].is_array()) {
      return StubReply::json(400, R"({"message":"The body must hold a list of hashes."})");
    }
    json::Value out = json::Value::array();
    // Held over the whole loop, since the iterator into threats_ is read while the answer is
    // built. Entries follow the order asked, and a repeated hash is answered each time.
    std::lock_guard lock(mutex_);
    for (const auto& hash : (*body)["hashes"]) {
      if (!hash.is_string()) return StubReply::json(400, R"({"message":"Every hash must be text."})");
      const auto& text = hash.get_ref<const std::string&>();
      auto it = threats_.find(text);
      if (it == threats_.end()) {
        out.push_back({{"hash", text}, {"known", false}});
      } else {
        out.push_back({{"hash", text},
                       {"known", true},
                       {"threat_name", it->second.threat_name},
                       {"severity", it->second.severity},
                       {"family", it->second.family}});
      }
    }
    return StubReply::json(200, out.dump());
  });

  on("GET", "/api/health", [](const StubRequest&) {
    return StubReply::json(200, R"({"status":"ok","signatures":{"signatures":1234567,)"
                                R"("last_success_at":"2024-05-01T09:30:00Z"}})");
  });

  // Takes a pointer to the member and not its value, so the handler reads the release current at
  // the time of the request and a later set_latest_model or set_latest_signatures takes effect.
  auto latest = [this](StubRelease ApiStub::*which) {
    return [this, which](const StubRequest& request) {
      std::lock_guard lock(mutex_);
      const StubRelease& release = this->*which;
      // With version "1.5.0", "?current=1.5.0" gets 304 and an empty body; another version or no
      // parameter gets the full release. The value is compared undecoded.
      if (request.raw_query("current") == release.version) return StubReply::json(304, "");
      return StubReply::json(200, release_value(release).dump());
    };
  };
  on("GET", "/api/v1/desktop/models/latest", latest(&ApiStub::latest_model_));
  on("GET", "/api/v1/desktop/signatures/latest", latest(&ApiStub::latest_signatures_));
  add_account_endpoints();
}

// Applies from the next request on. Tokens already accepted stay valid.
void ApiStub::set_account(StubAccount account) {
  std::lock_guard lock(mutex_);
  account_ = std::move(account);
}

// Lets a test start out signed in, without going through the login endpoints.
void ApiStub::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  tokens_.push_back(std::move(token));
}

std::vector<std::string> ApiStub::accepted_tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

// The scheme must be spelled exactly "Bearer " (7 characters), though the header's name may be in
// any case. Takes mutex_, so the caller must not hold it.
bool ApiStub::authorized(const StubRequest& request) const {
  auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) return false;
  const std::string token = header->substr(7);
  std::lock_guard lock(mutex_);
  return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

// The counter makes the tokens differ within one stub, and each is accepted from the moment it is
// made.
std::string ApiStub::new_token() {
  std::lock_guard lock(mutex_);
  std::string token = "stub-token-" + std::to_string(++tokens_made_);
  tokens_.push_back(token);
  return token;
}

namespace {
// An id made only of digits becomes a JSON number, others stay text: "42" gives 42, "u-42" and an
// empty id stay strings. Digits must fit in 64 bits, or std::stoull throws. The unsigned char
// parameter matters because isdigit is undefined for negative values.
json::Value id_value(const std::string& id) {
  if (!id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); }))
    return json::Value(std::stoull(id));
  return json::Value(id);
}
}  // namespace

void ApiStub::add_account_endpoints() {
  const StubReply unauthorized = StubReply::json(401, R"({"message":"Unauthenticated."})");
  // Returns a copy and lets go of the lock, so that the handlers can call new_token, which locks
  // again, and see one consistent account throughout.
  auto account = [this] {
    std::lock_guard lock(mutex_);
    return account_;
  };

  // The web app: once the person allows it, it sends the browser back to the
  // app's loopback listener with a new token and the account's facts.
  on("GET", "/desktop/auth", [this, account](const StubRequest& request) {
    // Both values go into the callback address exactly as they came, escapes included, so the
    // listener gets back the state it sent.
    const auto port = request.raw_query("port");
    const auto state = request.raw_query("state");
    if (!port || !state) return StubReply::text(400, "port and state are needed");
    const StubAccount who = account();
    const std::string callback =
        "http://127.0.0.1:" + *port + "/callback?state=" + *state + "&token=" + new_token() +
        "&name=" + api::query_value(who.name) + "&email=" + api::query_value(who.email) +
        "&avatar=" + api::query_value(who.avatar) + "&user_id=" + api::query_value(who.id) +
        "&provider=" + api::query_value(who.provider);
    // The address is the body too: the test client decodes the Location
    // header's escapes, a browser does not.
    StubReply reply = StubReply::text(302, callback);
    reply.headers.emplace_back("Location", callback);
    return reply;
  });

  on("POST", "/api/v1/auth/login", [this, account](const StubRequest& request) {
    auto body = json::parse(request.body);
    const StubAccount who = account();
    // A missing field reads as an empty string, so it fails the comparison unless the account's
    // own field is empty too.
    if (!body || !body->is_object() || body->value("email", "") != who.email ||
        body->value("password", "") != who.password) {
      return StubReply::text(401, "invalid credentials");
    }
    json::Value answer = {{"token", new_token()},
                          {"user", {{"id", id_value(who.id)}, {"name", who.name}, {"email", who.email}}}};
    return StubReply::json(200, answer.dump());
  });

  // Wraps a handler so that the token is checked on each request: one removed by the session
  // endpoint gets 401 from then on.
  auto signed_in = [this, unauthorized](std::function<StubReply(const StubRequest&)> answer) {
    return [this, unauthorized, answer](const StubRequest& request) {
      return authorized(request) ? answer(request) : unauthorized;
    };
  };
  on("POST", "/api/v1/auth/login-log",
     signed_in([](const StubRequest&) { return StubReply::json(204, ""); }));
  on("POST", "/api/v1/desktop/check-in",
     signed_in([](const StubRequest&) { return StubReply::json(200, "{}"); }));
  on("DELETE", "/api/v1/desktop/session", signed_in([this](const StubRequest& request) {
       // signed_in has already found the header and its "Bearer " prefix, so it can be read
       // without a check. Only this request's token is removed; other sessions stay signed in.
       const std::string token = request.header("Authorization")->substr(7);
       std::lock_guard lock(mutex_);
       std::erase(tokens_, token);
       return StubReply::json(204, "");
     }));
  on("GET", "/api/v1/user/profile", signed_in([account](const StubRequest&) {
       const StubAccount who = account();
       json::Value data = {{"id", id_value(who.id)}, {"name", who.name}, {"email", who.email}};
       // Left out when unset, so a client can meet a profile that does not mention the setting, as
       // well as true and false.
       if (who.two_factor) data["two_factor_enabled"] = *who.two_factor;
       return StubReply::json(200, json::Value{{"data", data}}.dump());
     }));
  on("GET", "/api/v1/desktop/fleet/assignment",
     signed_in([](const StubRequest&) { return StubReply::json(200, R"({"data":null})"); }));
  // The company console: a known enrolment for any key, and quiet answers.
  on("POST", "/api/v1/desktop/fleet/enroll", [](const StubRequest&) {
    return StubReply::json(200, R"({"data":{"device_id":"dev-1","device_token":"device-token-1",)"
                                R"("organization":{"name":"Example Ltd","own":false},"report_interval_seconds":300}})");
  });
  // Like enrolment, the leave, report and waiting endpoints are not wrapped in signed_in and
  // answer without looking at a token.
  on("POST", "/api/v1/desktop/fleet/leave",
     [](const StubRequest&) { return StubReply::json(200, R"({"data":null})"); });
  // Repeats the organization and interval given at enrolment, so a report does not change what the
  // client already knows.
  on("POST", "/api/v1/desktop/fleet/report", [](const StubRequest&) {
    return StubReply::json(200, R"({"data":{"organization":{"name":"Example Ltd","own":false},)"
                                R"("report_interval_seconds":300}})");
  });
  on("GET", "/api/v1/desktop/fleet/waiting",
     [](const StubRequest&) { return StubReply::json(200, R"({"data":{"waiting":false}})"); });
  on("GET", "/api/v1/desktop/breaches", signed_in([account](const StubRequest&) {
       json::Value data = {{"state", "checked"},
                           {"email", account().email},
                           {"checked_at", "2024-05-01T08:00:00Z"},
                           {"can_check_now", true},
                           {"breaches", json::Value::array()}};
       return StubReply::json(200, json::Value{{"data", data}}.dump());
     }));
}

}  // namespace app_lib::test_support
