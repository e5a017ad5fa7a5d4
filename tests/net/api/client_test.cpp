// The API client: its addresses, the computer's proxy, the pinned addresses,
// the sign-in token, and what it sends and receives, against the stand-in
// server.
#include "net/api/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "net/api/log_capture.h"
#include "net/api/pinned_dns.h"
#include "net/api/plain.h"
#include "platform/system/paths.h"
#include "support/api_stub.h"
#include "base/build_info.h"

namespace app_lib::api {
namespace {

namespace fs = std::filesystem;
using test_support::ApiStub;
using test_support::StubReply;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  // The old value is copied into a string before the variable is changed, because the pointer from
  // getenv may no longer be valid after setenv.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Puts the old value back, or removes the variable if it was not set before.
  ~EnvVar() { set(old_); }
  // No value removes the variable, while an empty string sets it to empty; the base address test
  // needs both.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. The tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Returns null after recording a failure, since a fatal gtest assertion can be used only in
// functions returning void. Callers therefore assert the pointer before using it.
std::shared_ptr<ApiClient> make_client(const ApiStub& stub, ApiClient::Options options = {},
                                       std::optional<MachineProxy> proxy = std::nullopt,
                                       bool pinned = false) {
  // A base address given by the test wins, which lets the pinning tests use their own host names
  // with the stub's port.
  if (!options.base_url) options.base_url = stub.base_url();
  auto client = ApiClient::create(std::move(proxy), pinned, std::move(options));
  EXPECT_TRUE(client) << (client ? "" : client.error().display());
  return client ? *client : nullptr;
}

TEST(ApiAddresses, BaseUrlFromTheEnvironment) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://api.corvantis.com"},
      {"  http://127.0.0.1:8080///  ", "http://127.0.0.1:8080"},
      {"https://staging.example.test/api/", "https://staging.example.test/api"},
      {" \t/ ", "https://api.corvantis.com"},
      {"", "https://api.corvantis.com"},
      {"https://bad\xff.test", "https://api.corvantis.com"},
  };
  for (const auto& [value, want] : cases) {
    // Lives for one round of the loop, so each case starts from the original environment.
    EnvVar env("CORVANTIS_API_BASE_URL", value);
    EXPECT_EQ(base_url(), want) << value.value_or("(unset)");
  }
  // With no base address in the options, the client takes it from the environment. The trailing
  // slash is gone by then, so joining "/api/health" gives one slash and not two.
  EnvVar env("CORVANTIS_API_BASE_URL", "http://127.0.0.1:9/");
  auto client = ApiClient::create(std::nullopt, false);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->url("/api/health"), "http://127.0.0.1:9/api/health");
}

TEST(ApiAddresses, ConsoleHosts) {
  // The host is lower-cased and stripped of port and path. IP addresses, localhost and text
  // without a scheme add nothing, and a base host equal to the standard one is not listed twice.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"https://API.Example.test:8443/v1", {"api.example.test", "app.corvantis.com"}},
      {"http://10.0.0.5:8080", {"app.corvantis.com"}},
      {"http://[::1]:8080", {"app.corvantis.com"}},
      {"http://localhost:3000", {"app.corvantis.com"}},
      {"https://APP.corvantis.com/api", {"app.corvantis.com"}},
      {"no scheme here", {"app.corvantis.com"}},
  };
  for (const auto& [base, want] : cases) {
    EnvVar env("CORVANTIS_API_BASE_URL", base);
    EXPECT_EQ(console_hosts(), want) << base;
  }
}

TEST(ApiAddresses, ProxyHostAndPort) {
  using HostPort = std::optional<std::pair<std::string, std::uint16_t>>;
  const std::pair<const char*, HostPort> cases[] = {
      {"http://user:p@ss@Proxy.Corp.TEST:3128/path", std::pair{"proxy.corp.test", 3128}},
      {"https://proxy.test", std::pair{"proxy.test", 443}},
      {"HTTPS://proxy.test", std::pair{"proxy.test", 80}},
      {"proxy.test", std::pair{"proxy.test", 80}},
      {"socks5://[::1]:8080", std::pair{"::1", 8080}},
      {"http://[::1", std::nullopt},
      {"http://proxy.test:", std::nullopt},
      {"http://proxy.test:+", std::nullopt},
      {"http://proxy.test:-1", std::nullopt},
      {"http://proxy.test:70000", std::nullopt},
      {"http://proxy.test:8a", std::nullopt},
      {"http://proxy.test:+81", std::pair{"proxy.test", 81}},
      {"http://:8080", std::nullopt},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(proxy_host_port(address), want) << address;
}

TEST(MachineProxy, ChoosesTheSecureWebEntry) {
  using platform::proxy::kAccessNamedProxy;
  using platform::proxy::MachineSetting;
  const std::pair<MachineSetting, std::optional<std::string>> cases[] = {
      {{kAccessNamedProxy, "http=a:8080;https=b:8443"}, "http://b:8443"},
      {{kAccessNamedProxy, "http=a:8080"}, std::nullopt},
      {{kAccessNamedProxy, "a:8080 https=b:8443"}, "http://b:8443"},
      {{kAccessNamedProxy, "a:8080;c:9090"}, "http://a:8080"},
      {{kAccessNamedProxy, "HTTPS=socks5://b:1080"}, "socks5://b:1080"},
      {{kAccessNamedProxy, " ; ftp=f:21 ;; "}, std::nullopt},
      {{kAccessNamedProxy, std::nullopt}, std::nullopt},
      {{platform::proxy::kAccessNoProxy, "a:8080"}, std::nullopt},
      {{platform::proxy::kAccessAutomatic, "https=b:8443"}, std::nullopt},
  };
  for (const auto& [setting, want] : cases) {
    auto got = machine_proxy::from_setting(setting);
    EXPECT_EQ(got ? std::optional(got->url) : std::nullopt, want) << setting.proxy.value_or("(none)");
  }
  // The bypass text is carried along untouched; no_proxy_list translates it later.
  auto with_bypass = machine_proxy::from_setting({kAccessNamedProxy, "a:1", "<local>"});
  ASSERT_TRUE(with_bypass);
  EXPECT_EQ(with_bypass->bypass, "<local>");
}

TEST(MachineProxy, BypassBecomesTheNoProxyList) {
  // The <local> mark is dropped in any letter case, and one leading star is cut from each entry:
  // "*.corp.example.test" becomes ".corp.example.test" and "**.a" becomes "*.a". A lone star
  // leaves nothing. If no entry survives, the result is no list at all and not an empty string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<local>;*.corp.example.test;  10.0.0.0/8", ".corp.example.test,10.0.0.0/8"},
      {"<LOCAL>", std::nullopt},
      {"host.test 192.168.1.1;;[::1]", "host.test,192.168.1.1,[::1]"},
      {" ; * ;", std::nullopt},
      {"**.a;b", "*.a,b"},
      {"", std::nullopt},
  };
  for (const auto& [bypass, want] : cases) EXPECT_EQ(machine_proxy::no_proxy_list(bypass), want) << bypass;
}

// This computer's own settings: the secure-web proxy first, then the one for
// every scheme, then the plain-web one; APT's proxy and a proxy script are
// not the program's to follow.
TEST(MachineProxy, FromTheComputersOwnSettings) {
  using platform::proxy::HostProxy;
  using platform::proxy::HostSource;
  const auto p = [](HostSource source, std::string name, std::string value, bool script = false) {
    return HostProxy{source, std::move(name), std::move(value), script, std::nullopt};
  };
  // The name of an entry decides, not its place in the list or its source: in the first case
  // http_proxy comes first and the later HTTPS_PROXY still wins.
  const std::pair<std::vector<HostProxy>, std::optional<std::string>> cases[] = {
      {{p(HostSource::Process, "http_proxy", "a:1"), p(HostSource::EnvironmentFile, "HTTPS_PROXY", "http://b:2")},
       "http://b:2"},
      {{p(HostSource::Process, "http_proxy", "a:1"), p(HostSource::EnvironmentFile, "all_proxy", "socks5://c:3")},
       "socks5://c:3"},
      {{p(HostSource::Apt, "Acquire::https::Proxy", "http://apt:3142")}, std::nullopt},
      {{p(HostSource::Gnome, "autoconfig-url", "http://wpad/p.pac", true)}, std::nullopt},
      {{p(HostSource::Gnome, "https", "g:8443"), p(HostSource::Kde, "http", "http://k:8080")}, "http://g:8443"},
      {{}, std::nullopt},
  };
  for (const auto& [proxies, want] : cases) {
    auto got = machine_proxy::from_host(proxies, std::nullopt);
    EXPECT_EQ(got ? std::optional(got->url) : std::nullopt, want) << (proxies.empty() ? "" : proxies[0].value);
  }
  auto with_bypass = machine_proxy::from_host({p(HostSource::Process, "http_proxy", "a:1")}, "localhost,.corp");
  ASSERT_TRUE(with_bypass);
  // A list already separated by commas passes through the translation unchanged.
  EXPECT_EQ(machine_proxy::no_proxy_list(*with_bypass->bypass), "localhost,.corp");
}

// Moves the program's root folder to a temporary one, so the tests neither read nor overwrite the
// real proxy setting of the computer they run on.
class MachineProxyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are shared by the whole process, so the current ones are kept here for TearDown
    // to put back. Only the root differs in the copy that is set.
    saved_ = platform::folders();
    std::random_device rd;
    // The random name keeps test runs at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("corvantis-proxy-" + std::to_string(rd()) + std::to_string(rd()));
    auto folders = saved_;
    folders.root = root_;
    platform::set_folders(folders);
  }
  void TearDown() override {
    platform::set_folders(saved_);
    // With an error code, remove_all does not throw when the cleanup fails.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  platform::Folders saved_;
  fs::path root_;
};

TEST_F(MachineProxyFile, ReadsTheComputersSetting) {
  LogCapture log;
  EXPECT_EQ(machine_proxy::read(), std::nullopt);  // never set: direct

  // SetUp only names the root folder without creating it, so this write must also make the folders
  // that the plain file stream below relies on.
  ASSERT_TRUE(
      platform::proxy::write_machine_setting({3, "http=a:1;https=proxy.test:8443", "<local>;*.corp"}));
  EXPECT_EQ(platform::proxy::machine_setting_path(), root_ / "proxy" / "winhttp.json");
  EXPECT_EQ(machine_proxy::read(), (MachineProxy{"http://proxy.test:8443", "<local>;*.corp"}));

  // The text is 15 characters long, so the column 15 in the expected message is its closing brace,
  // the point where the missing field becomes certain.
  std::ofstream(platform::proxy::machine_setting_path(), std::ios::trunc) << R"({"proxy":"a:1"})";
  EXPECT_EQ(machine_proxy::read(), std::nullopt);
  const auto warnings = log.starting("warning app_lib::api::machine_proxy ");
  // Exactly one warning also shows that the first read, when there was no file, stayed silent.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Could not read this computer's proxy setting: " +
                             platform::proxy::machine_setting_path().string() +
                             " is not a proxy setting: missing field `access_type` at line 1 column 15");
  EXPECT_TRUE(log.starting("warning app_lib::api::client").empty());
}

TEST(ApiClientToken, SlotAndPoisonedLock) {
  auto client = ApiClient::create(std::nullopt, false, {.base_url = "http://127.0.0.1:9"});
  ASSERT_TRUE(client);
  ApiClient& c = **client;
  EXPECT_FALSE(c.has_token());
  c.set_token("secret-token");
  EXPECT_EQ(c.token(), "secret-token");
  EXPECT_TRUE(c.has_token());

  try {
    // The exception unwinds while the write guard is held, and that leaves the slot poisoned. The
    // catch below only lets the test go on.
    auto guard = c.token_slot().write();
    ASSERT_TRUE(guard);
    throw std::runtime_error("a task failed while it held the token");
  } catch (const std::runtime_error&) {
  }
  // A poisoned slot reads as having no token instead of throwing, so callers simply see the
  // signed-out state.
  EXPECT_EQ(c.token(), std::nullopt);
  EXPECT_FALSE(c.has_token());
  // Setting a token does not repair the slot: the new value is not taken and reads stay empty.
  c.set_token("other");
  EXPECT_EQ(c.token(), std::nullopt);
}

TEST(ApiClientRequests, HeadersOfARequest) {
  ApiStub stub;
  auto client = make_client(stub);
  ASSERT_TRUE(client);
  auto plain = client->send(Request::get(client->url("/api/health")));
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->status, Status{200});

  auto with_token = Request::post_json(client->url("/api/v1/desktop/threat/lookup"), R"({"hashes":[]})");
  with_token.bearer = "tok";
  with_token.header("Accept", "application/json");
  ASSERT_TRUE(client->send(with_token));

  const auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), std::string("Corvantis/") + std::string(app_lib::build::version()));
  // The client adds no Accept header by itself; a request that wants one has to set it.
  EXPECT_EQ(seen[0].header("Accept"), std::nullopt);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[1].header("Accept"), "application/json");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  // An Expect header would ask the server for an interim answer before the body is sent.
  EXPECT_EQ(seen[1].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[1].body, R"({"hashes":[]})");
}

// Each of these fails while the request is being built, so no connection is opened, as the empty
// request list at the end confirms.
TEST(ApiClientRequests, RefusesWhatIsNotHttp) {
  ApiStub stub;
  auto client = make_client(stub);
  ASSERT_TRUE(client);
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
    auto sent = client->send(Request::get(url));
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error().kind(), HttpError::Kind::Builder) << url;
  }
  auto bad_header = Request::get(client->url("/api/health"));
  // The line break would end this header and start a second one. The whole request is refused, not
  // sent with the value trimmed.
  bad_header.header("X-Note", "a\r\nInjected: yes");
  EXPECT_FALSE(client->send(bad_header));
  EXPECT_TRUE(stub.requests().empty());
}

// The pin table is shared by the process. Clearing it in TearDown works even when an assertion
// ends a test early, so pins cannot leak into later tests.
class PinnedHosts : public ::testing::Test {
 protected:
  void TearDown() override { pinned_dns::set_pins(std::nullopt); }
};

TEST_F(PinnedHosts, PinnedNamesReachTheirAddressesOnly) {
  ApiStub stub;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // Names match in any letter case. An empty address list is not the same as no entry: the first
  // pins the name to nowhere, while the second leaves it to the system's resolver.
  pinned_dns::set_pins(pinned_dns::Pins{{"API.Pinned.TEST", {loopback}}, {"void.pinned.test", {}}});
  EXPECT_EQ(pinned_dns::pinned("api.PINNED.test"), std::vector{loopback});
  EXPECT_EQ(pinned_dns::pinned("void.pinned.test"), std::vector<asio::ip::address>{});
  EXPECT_EQ(pinned_dns::pinned("localhost"), std::nullopt);

  const std::string port = std::to_string(stub.port());
  auto pinned_client = make_client(stub, {.base_url = "http://Api.Pinned.Test:" + port}, std::nullopt, true);
  ASSERT_TRUE(pinned_client);
  auto reached = pinned_client->send(Request::get(pinned_client->url("/api/health")));
  ASSERT_TRUE(reached) << error_chain_text(reached.error());
  EXPECT_EQ(reached->status.code, 200);

  // The empty list must lead to a connection failure and not to a lookup by the system.
  auto nowhere = pinned_client->send(Request::get("http://void.pinned.test:" + port + "/api/health"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), HttpError::Kind::Connect);

  auto by_system = pinned_client->send(Request::get("http://localhost:" + port + "/api/health"));
  ASSERT_TRUE(by_system) << by_system.error().display();

  // Unpinned again, the name is the system's to resolve (and it knows none).
  pinned_dns::set_pins(std::nullopt);
  EXPECT_FALSE(pinned_client->send(Request::get(pinned_client->url("/api/health"))));
  // A client that was not built pinned never consults the table.
  pinned_dns::set_pins(pinned_dns::Pins{{"api.pinned.test", {loopback}}});
  auto unpinned_client = make_client(stub, {.base_url = "http://api.pinned.test:" + port});
  EXPECT_FALSE(unpinned_client->send(Request::get(unpinned_client->url("/api/health"))));
  // Only the pinned name and localhost reached the stub; the other three requests failed before
  // getting there.
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(PinnedHosts, TokenTravelsOnlyOverHttpsOrToLoopback) {
  LogCapture log;
  ApiStub stub;
  pinned_dns::set_pins(pinned_dns::Pins{{"api.pinned.test", {asio::ip::make_address("127.0.0.1")}}});
  const std::string port = std::to_string(stub.port());
  auto client = make_client(stub, {.base_url = "http://api.pinned.test:" + port}, std::nullopt, true);
  ASSERT_TRUE(client);
  for (const std::string& url : {client->url("/api/health"), stub.base_url() + "/api/health"}) {
    auto request = Request::get(url);
    request.bearer = "secret-token";
    // Holding back the token does not stop the request; it goes out without the header and is
    // answered.
    ASSERT_TRUE(client->send(request)) << url;
  }
  const auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(
      log.starting("warning app_lib::api::client "),
      std::vector<std::string>{
          "The sign-in token was left out of a request to api.pinned.test: it is sent only over https"});
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
}

TEST(ApiClientRequests, TimeLimitCoversTheWholeAnswer) {
  ApiStub stub;
  // The first reply waits before it answers, and the second pauses partway through its body. Both
  // waits are ten seconds against a limit of 300 milliseconds, so each part of the exchange is cut
  // off in its turn.
  StubReply slow_start = StubReply::json(200, "{}");
  slow_start.delay = std::chrono::seconds(10);
  stub.reply("GET", "/slow-start", slow_start);
  StubReply slow_body = StubReply::json(200, R"({"signatures":{"signatures":1}})");
  slow_body.stall = std::chrono::seconds(10);
  stub.reply("GET", "/slow-body", slow_body);

  auto client = make_client(stub, {.timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(client);
  auto no_answer = client->send(Request::get(client->url("/slow-start")));
  ASSERT_FALSE(no_answer);
  EXPECT_TRUE(no_answer.error().is_timeout()) << error_chain_text(no_answer.error());

  // Once the status has arrived, a timeout no longer fails the call. It is reported in body_error
  // beside status 200, so callers must check that field before they trust the body.
  auto cut = client->send(Request::get(client->url("/slow-body")));
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(cut->status.code, 200);
  ASSERT_TRUE(cut->body_error);
  EXPECT_TRUE(cut->body_error->is_timeout());
  EXPECT_EQ(cut->text_lossy(), "");
}

TEST(ApiClientRequests, BodiesAreReadUpToALimit) {
  ApiStub stub;
  // One byte over the default limit of 8,388,608, the smallest body that must be refused.
  stub.reply("GET", "/big", StubReply::oversized(kDefaultMaxBodyBytes + 1));
  StubReply chunked = StubReply::oversized(4096);
  chunked.stall = std::chrono::milliseconds(1);
  stub.reply("GET", "/small", chunked);
  auto client = make_client(stub);
  ASSERT_TRUE(client);

  auto big = client->send(Request::get(client->url("/big")));
  ASSERT_TRUE(big) << big.error().display();
  ASSERT_TRUE(big->body_error);
  EXPECT_EQ(big->body_error->kind(), HttpError::Kind::Body);
  EXPECT_TRUE(error_chain_text(*big->body_error).ends_with(": the body is over 8388608 bytes"))
      << error_chain_text(*big->body_error);
  // What was read before the limit is thrown away, so a cut body cannot be taken for a whole one.
  EXPECT_TRUE(big->body.empty());

  // The limit is inclusive: 4096 bytes fail against 4095 and fit exactly into 4096.
  auto limited = Request::get(client->url("/small"));
  limited.max_body_bytes = 4095;
  auto over = client->send(limited);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->body_error);
  limited.max_body_bytes = 4096;
  auto fits = client->send(limited);
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->body_error);
  EXPECT_EQ(fits->body.size(), 4096u);
}

TEST(ApiClientRequests, GoesThroughTheComputersProxy) {
  LogCapture log;
  // Here the stub plays the proxy. It records the host and port it was asked to reach apart from
  // the path.
  ApiStub proxy;
  const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto through =
      ApiClient::create(MachineProxy{via, "<local>"}, true, {.base_url = "http://api.far.test:81"});
  ASSERT_TRUE(through);
  auto request = Request::get((*through)->url("/api/health"));
  request.bearer = "secret-token";
  ASSERT_TRUE((*through)->send(request));
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].proxied_for, "api.far.test:81");
  EXPECT_EQ(seen[0].path, "/api/health");
  // The proxy is on loopback, but the token is still left out, because the rule looks at the host
  // the request is for.
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(log.starting("info app_lib::api::client "),
            std::vector<std::string>{"Going through the proxy set for this computer"});

  // A host on the bypass list is reached directly, past a proxy that is not there.
  ApiStub direct;
  // Any request that does use this proxy must fail, so a success shows that the proxy was passed
  // by.
  const std::string dead = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port());
  auto bypassing =
      ApiClient::create(MachineProxy{dead, "<local>;127.0.0.1"}, false, {.base_url = direct.base_url()});
  ASSERT_TRUE(bypassing);
  EXPECT_TRUE((*bypassing)->send(Request::get((*bypassing)->url("/api/health"))));
  EXPECT_EQ(direct.requests().size(), 1u);
  auto not_bypassing =
      ApiClient::create(MachineProxy{dead, "<local>"}, false, {.base_url = direct.base_url()});
  ASSERT_TRUE(not_bypassing);
  EXPECT_FALSE((*not_bypassing)->send(Request::get((*not_bypassing)->url("/api/health"))));

  // A setting that is not a proxy address is logged and left out.
  auto unusable = ApiClient::create(MachineProxy{"ftp://proxy.test:21", std::nullopt}, false,
                                    {.base_url = direct.base_url()});
  // Creation succeeds and the client connects directly; a bad proxy setting does not leave the
  // program without a connection.
  ASSERT_TRUE(unusable);
  EXPECT_TRUE((*unusable)->send(Request::get((*unusable)->url("/api/health"))));
  EXPECT_EQ(log.starting("warning app_lib::api::client "),
            (std::vector<std::string>{
                "The sign-in token was left out of a request to api.far.test: it is sent only over https",
                "This computer's proxy setting could not be used: ftp is not a proxy scheme"}));
}

TEST(ApiClientRequests, ManyTasksShareOneClient) {
  ApiStub stub;
  auto client = make_client(stub);
  ASSERT_TRUE(client);
  // The threads only count successes, and the checks run on the main thread after all of them are
  // joined.
  std::atomic<int> answered = 0;
  std::vector<std::thread> tasks;
  // Four at a time: the stand-in's listen queue holds five connections.
  for (int t = 0; t < 4; ++t) {
    // The task number is captured by value, because the loop changes it while the threads run.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        // One task keeps setting and clearing the token while all four read it, so reads and
        // writes of the slot overlap.
        if (t == 0) client->set_token(i % 2 ? std::optional<std::string>("tok") : std::nullopt);
        auto request = Request::get(client->url("/api/health"));
        request.bearer = client->token();
        auto sent = client->send(request);
        if (sent && sent->status.code == 200 && !sent->body_error) ++answered;
      }
    });
  }
  for (auto& task : tasks) task.join();
  // Four tasks of twelve requests each make 48, and the stub must have seen every one.
  EXPECT_EQ(answered.load(), 48);
  EXPECT_EQ(stub.requests_to("/api/health").size(), 48u);
}

TEST(ApiTexts, QueryValuesAndShownBodies) {
  EXPECT_EQ(query_value("1.4.0"), "1.4.0");
  // A space becomes %20 and not a plus, while ~, _ and - stay as they are.
  EXPECT_EQ(query_value("1.4 beta&x=y#z?/~_-"), "1.4%20beta%26x%3Dy%23z%3F%2F~_-");
  // Escaping works byte by byte on UTF-8, so one accented letter gives two escapes.
  EXPECT_EQ(query_value("é"), "%C3%A9");
  EXPECT_EQ(shown_body("busy"), "busy");
  // A byte that is not valid UTF-8 is shown as the replacement character U+FFFD.
  EXPECT_EQ(shown_body("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  const std::string long_text(150, 'a');
  // 250 characters are cut to 200, which keeps the 150 a's and 50 of the b's, and the ellipsis
  // comes on top.
  EXPECT_EQ(shown_body(long_text + std::string(100, 'b')), long_text + std::string(50, 'b') + "…");
  const std::string accents(200, 'x');
  // The limit counts characters, not bytes. Here the accent is the 201st character and is cut,
  // while after 199 letters it is the 200th and stays, although that text is 201 bytes long.
  EXPECT_EQ(shown_body(accents + "é"), accents + "…");
  EXPECT_EQ(shown_body(std::string(199, 'x') + "é"), std::string(199, 'x') + "é");
}

}  // namespace
}  // namespace app_lib::api
