// A stand-in for the maker's API server, for tests: an HTTP (or HTTPS) server
// on a loopback port that the system picks, started by the test that needs it
// and stopped when the object goes.
//
// It serves the endpoints the program calls with plausible answers, and every
// endpoint can be scripted per test: a fixed reply, a failure status, a slow
// reply, a body that stalls halfway, an oversized body. To add an endpoint for
// a later call, add its default answer in `ApiStub::add_default_endpoints` (in
// api_stub.cpp), or script it in the test with `on` / `reply`.
//
//   ApiStub stub;
//   stub.reply("GET", "/api/health", StubReply::json(503, R"({"message":"busy"})"));
//   auto client = ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
//   ... stub.requests_to("/api/health").size() ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace httplib {
class Server;
}

namespace app_lib::test_support {

// One request as the stand-in received it.
struct StubRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent to the stand-in as a proxy: the target named another server, whose
  // host and port are here.
  std::optional<std::string> proxied_for;

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  // The value of one query parameter, as sent (still percent-encoded).
  std::optional<std::string> raw_query(std::string_view name) const;
};

struct StubReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waits this long before answering at all.
  std::chrono::milliseconds delay{0};
  // Sends the status and half of the body, then waits this long for the rest.
  std::chrono::milliseconds stall{0};
  // More header lines (a Location, an ETag ...).
  std::vector<std::pair<std::string, std::string>> headers;
  // Sends the body in chunks, without announcing its length.
  bool chunked = false;

  static StubReply json(int status, std::string body);
  static StubReply text(int status, std::string body);
  // A 200 answer whose JSON body is `bytes` long.
  static StubReply oversized(std::size_t bytes);
};

using StubHandler = std::function<StubReply(const StubRequest&)>;

// The one account the stand-in knows, and the tokens it accepts for it. The
// account's calls (login log, session end, profile, check-in, assignment,
// breach status) answer 401 to any other token, or to none.
struct StubAccount {
  std::string id = "42";  // sent as a number when it is all digits
  std::string name = "Ada Lovelace";
  std::string email = "ada@example.test";
  std::string password = "correct horse";
  std::string provider = "google";
  // The picture address the web app puts in its callback.
  std::string avatar;
  std::optional<bool> two_factor = true;
};

struct StubRelease {
  std::string version;
  std::string download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string released_at;
};

class ApiStub {
 public:
  struct Options {
    // Serve HTTPS with this certificate (issued for 127.0.0.1 and the names the
    // test connects to).
    std::optional<TestCertificate> tls;
    // HTTPS with a server certificate for 127.0.0.1 named `common_name`,
    // issued by `issuer`.
    static Options loopback_tls(const TestCa& issuer, const std::string& common_name);
  };

  ApiStub();
  explicit ApiStub(Options options);
  ~ApiStub();
  ApiStub(const ApiStub&) = delete;
  ApiStub& operator=(const ApiStub&) = delete;

  // "http://127.0.0.1:PORT" (or https).
  std::string base_url() const;
  int port() const { return port_; }
  // A loopback port on which nothing listens (a stand-in that was started and
  // stopped), for refused connections.
  static int closed_port();

  // Serves (method, path) with the handler, replacing the one there.
  void on(std::string method, std::string path, StubHandler handler);
  // Serves (method, path) with this reply every time.
  void reply(std::string method, std::string path, StubReply reply);

  // Every request received so far, in order; or those to one path.
  std::vector<StubRequest> requests() const;
  std::vector<StubRequest> requests_to(std::string_view path) const;

  // Data of the default endpoints.
  // POST /api/v1/desktop/threat/lookup: a hash named here comes back known.
  void know_threat(std::string hash, std::string threat_name, std::string severity, std::string family);
  // GET /api/v1/desktop/{models,signatures}/latest: 304 when `current` is this
  // release's version, else the release.
  void set_latest_model(StubRelease release);
  void set_latest_signatures(StubRelease release);
  void set_account(StubAccount account);
  // A token the account's calls accept from now on (the web app's sign-in
  // and the password sign-in hand out new ones themselves).
  void accept_token(std::string token);
  // The tokens accepted now; a session end removes its token.
  std::vector<std::string> accepted_tokens() const;

  // Stops serving; waits that were scripted end at once.
  void stop();

 private:
  struct Threat {
    std::string threat_name, severity, family;
  };

  void add_default_endpoints();
  void add_account_endpoints();
  // Whether the request carries an accepted token.
  bool authorized(const StubRequest& request) const;
  std::string new_token();
  StubReply dispatch(const StubRequest& request);
  // Waits `duration` or until the stand-in stops; false when it stopped.
  bool wait(std::chrono::milliseconds duration);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, StubHandler> handlers_;
  std::vector<StubRequest> requests_;
  std::map<std::string, Threat> threats_;
  StubRelease latest_model_;
  StubRelease latest_signatures_;
  StubAccount account_;
  std::vector<std::string> tokens_;
  int tokens_made_ = 0;
};

}  // namespace app_lib::test_support
