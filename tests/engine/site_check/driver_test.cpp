/*
 * Runs the site check against real loopback sockets instead of mocks. LoopbackSite plays the
 * website on its own thread, while ApiStub plays both the maker's server and the connect test
 * address. SetUp puts the test root, the hosts file, the clock and the time zone into sources_, so
 * each gathered fact can be compared with a known value. Some tests go through check_website or
 * gather_facts, others call a single probe. A LoopbackSite must be alive while its port is being
 * checked, because its destructor stops the server.
 */
#include "engine/site_check/driver.h"

#include <atomic>
#include <thread>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include "engine/site_check/probes.h"
#include "engine/site_check/site_certs.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace site_driver_test {

using namespace app_lib::engine::site_check;
using app_lib::test_support::ApiStub;
using app_lib::test_support::StubReply;
using site_check_test::MadeCertificate;
using site_check_test::make_certificate;

// A site on a loopback port: TLS with the given certificate, a server that
// closes right after the client's hello, or a plain-HTTP server.
class LoopbackSite {
 public:
  enum class Mode { Tls, CloseAfterHello, PlainHttp };

  // Nothing of the caller's has to outlive the constructor: the PEM texts are parsed into tls_
  // here, and the chain certificates are held by reference count.
  LoopbackSite(Mode mode, const MadeCertificate* certificate = nullptr,
               const std::vector<MadeCertificate>& chain = {})
      : mode_(mode), tls_(asio::ssl::context::tls_server), acceptor_(io_) {
    if (certificate) {
      const std::string cert = certificate->cert_pem(), key = certificate->key_pem();
      tls_.use_certificate(asio::buffer(cert), asio::ssl::context::pem);
      tls_.use_private_key(asio::buffer(key), asio::ssl::context::pem);
      for (const auto& extra : chain) {
        const std::string pem = extra.cert_pem();
        tls_.add_certificate_authority(asio::buffer(pem));
        // Adds the certificate to the chain sent in the handshake. The add1 form takes its own
        // reference, so extra keeps the one it owns.
        SSL_CTX_add1_chain_cert(tls_.native_handle(), extra.cert.get());
      }
    }
    // Port 0 lets the system pick a free port, so sites never collide. The number chosen is read
    // back after the bind.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The first accept must be queued before the thread starts: run() returns at once when it has
    // no work, and the site would then never answer.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() lets a handler in progress finish and join() waits for it, so the thread no longer uses
  // the members when they are destroyed. Destroying a thread that was not joined would end the
  // program.
  ~LoopbackSite() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Serves one connection at a time: serve() blocks inside the handler, and the next accept is
  // queued only when it is done. An error ends the loop.
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;
      serve(std::move(socket));
      accept();
    });
  }

  void serve(asio::ip::tcp::socket socket) {
    asio::error_code ignored;
    if (mode_ == Mode::Tls) {
      asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
      stream.handshake(asio::ssl::stream_base::server, ignored);
      // The certificate travels in the handshake, so the connection can close right after it,
      // whether the client accepted the certificate or broke off.
      stream.lowest_layer().close(ignored);
      return;
    }
    // The read returns only when all 16 bytes have come or the connection fails. A TLS hello is
    // longer than that, so the client has begun its handshake before it is cut off or answered.
    char hello[16];
    asio::read(socket, asio::buffer(hello), ignored);
    if (mode_ == Mode::PlainHttp) {
      // These bytes arrive where the client expects a TLS record, so its handshake fails on what
      // it reads and not on a closed connection.
      const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      asio::write(socket, asio::buffer(answer), ignored);
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Mode mode_;
  // io_ is declared before acceptor_ because the acceptor is built from it, and members are built
  // in the order of their declaration.
  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

class SiteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_certificate(
        {.common_name = "Driver Test Root", .organization = "Driver Test", .authority = true});
    // Certificates signed with root_ lead to a root the check is given here, so no test root has
    // to be installed on the machine.
    sources_.trust.ca_file = folder_.write("root.pem", root_.cert_pem());
    sources_.hosts_file = folder_.write("hosts", "127.0.0.1 loopback-site.test\n");
    sources_.connect_test_url = stub_.base_url() + "/connecttest.txt";
    // Reports nothing on the way, whatever the machine that runs the tests has set up.
    sources_.on_the_way = [] { return app_lib::site_check::OnTheWayFindings{}; };
    sources_.now = [] { return site_check_test::now_seconds(); };
    sources_.zone = date::locate_zone("UTC");
    stub_.reply("GET", "/connecttest.txt", StubReply::text(200, "Microsoft Connect Test"));
    // The maker's server tells its time in the Date header of every answer.
    stub_.on("GET", "/up", [](const app_lib::test_support::StubRequest&) {
      // The reply is built for each request, so its time is fresh. The 404 does not matter: the
      // clock is compared from the Date header alone.
      StubReply reply = StubReply::text(404, "");
      // Cut to whole seconds because %S would otherwise print a fraction, which an HTTP date does
      // not have.
      const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      reply.headers = {{"Date", date::format("%a, %d %b %Y %H:%M:%S GMT", now)}};
      return reply;
    });
    auto client = app_lib::api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    // A fatal failure here keeps the test body from running, so the tests can use client_ without
    // checking it.
    ASSERT_TRUE(client.has_value());
    client_ = *client;
  }

  // Goes straight to the facts, without reading a typed address or explaining the result. The
  // default host is an address literal, which the leaf certificates must list under ip_addresses
  // to match.
  SiteFacts gather(std::uint16_t port, std::string host = "127.0.0.1") {
    return gather_facts(client_, SiteAddress{std::move(host), port}, sources_);
  }

  app_lib::test_support::TempFolder folder_;
  ApiStub stub_;
  std::shared_ptr<app_lib::api::ApiClient> client_;
  MadeCertificate root_;
  CheckSources sources_;
};

TEST_F(SiteDriverTest, TrustedLoopbackSiteEndToEnd) {
  auto leaf = make_certificate(
      {.common_name = "loopback", .organization = "Loopback Site", .ip_addresses = {"127.0.0.1"}}, &root_);
  LoopbackSite site(LoopbackSite::Mode::Tls, &leaf);
  auto result =
      check_website(client_, "https://127.0.0.1:" + std::to_string(site.port()) + "/page", sources_);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The path is dropped, but the port stays because it is not the usual one for https.
  EXPECT_EQ(result->site, "127.0.0.1:" + std::to_string(site.port()));
  EXPECT_EQ(result->cause, SiteVerdict::Fine) << result->title;
  EXPECT_EQ(result->title, "Nothing is wrong with " + result->site);
  ASSERT_FALSE(result->facts.empty());
  EXPECT_EQ(result->facts[0].first, "Certificate here");
  // The organization of the signer comes first, its common name in brackets.
  EXPECT_NE(result->facts[0].second.find("made by Driver Test (Driver Test Root)"), std::string::npos);
  // The loopback site staples no status answer: whether it was withdrawn is not known.
  EXPECT_NE(result->facts[0].second.find("; trusted (whether it was withdrawn is not known)"), std::string::npos);
  // An address on another port asks the server only for its time.
  ASSERT_EQ(stub_.requests_to("/up").size(), 1u);
  EXPECT_TRUE(stub_.requests_to("/api/v1/desktop/website-certificate").empty());

  EXPECT_EQ(check_website(client_, "  ", sources_).error(), kNothingTyped);
}

TEST_F(SiteDriverTest, CertificatesAreReadAndJudged) {
  const std::int64_t now = site_check_test::now_seconds();
  // Good from 40 days ago until yesterday. The address and the signer are right, so only the dates
  // can be refused.
  auto expired = make_certificate(
      {.ip_addresses = {"127.0.0.1"}, .not_before = now - 40 * 86400, .not_after = now - 86400}, &root_);
  auto wrong_name = make_certificate({.dns_names = {"elsewhere.test"}}, &root_);
  auto self_signed = make_certificate({.common_name = "Self", .ip_addresses = {"127.0.0.1"}});
  // The check knows only the root, so below can be trusted only if the site sends middle along.
  // That is what the last case tests.
  auto middle = make_certificate({.common_name = "Driver Middle", .authority = true}, &root_);
  auto below = make_certificate({.ip_addresses = {"127.0.0.1"}}, &middle);
  struct Case {
    const char* what;
    const MadeCertificate* leaf;
    std::vector<MadeCertificate> chain;
    std::optional<TrustProblem> problem;
  };
  const Case cases[] = {
      {"expired", &expired, {}, TrustProblem::Dates},
      {"wrong name", &wrong_name, {}, TrustProblem::Name},
      {"self-signed", &self_signed, {}, TrustProblem::Chain},
      {"with its intermediate", &below, {middle}, std::nullopt},
  };
  for (const auto& c : cases) {
    LoopbackSite site(LoopbackSite::Mode::Tls, c.leaf, c.chain);
    SiteFacts found = gather(site.port());
    // A refused certificate is still a CertificateSeen, with its problem set. NoCertificate is for
    // connections that gave none.
    const auto* seen = std::get_if<CertificateSeen>(&found.certificate);
    ASSERT_NE(seen, nullptr) << c.what;
    EXPECT_EQ(seen->problem, c.problem) << c.what;
    EXPECT_EQ(seen->certificate.sha256, sha256_hex(c.leaf->der())) << c.what;
    EXPECT_TRUE(found.online) << c.what;
    ASSERT_TRUE(found.clock_offset) << c.what;
    // The Date header has whole seconds and the request takes time, so a few seconds of difference
    // are allowed.
    EXPECT_LE(std::llabs(*found.clock_offset), 5) << c.what;
    EXPECT_EQ(found.dns_addresses, std::vector{asio::ip::make_address("127.0.0.1")}) << c.what;
  }
}

TEST_F(SiteDriverTest, ConnectionFailuresBecomeReasons) {
  {
    LoopbackSite site(LoopbackSite::Mode::CloseAfterHello);
    // std::get throws if a certificate was seen after all, which fails the test too.
    EXPECT_EQ(std::get<NoCertificate>(gather(site.port()).certificate), NoCertificate::CutOff);
  }
  {
    LoopbackSite site(LoopbackSite::Mode::PlainHttp);
    EXPECT_EQ(std::get<NoCertificate>(gather(site.port()).certificate), NoCertificate::TlsFailed);
  }
  const auto closed = static_cast<std::uint16_t>(ApiStub::closed_port());
  SiteFacts refused = gather(closed);
  EXPECT_EQ(std::get<NoCertificate>(refused.certificate), NoCertificate::NoConnection);
  // An address literal is its own answer; no look-up is made.
  EXPECT_EQ(dns_probe(SiteAddress{"[2001:db8::1]", 443}), std::vector{asio::ip::make_address("2001:db8::1")});
  // The hosts file names the host.
  SiteFacts named = gather(closed, "loopback-site.test");
  ASSERT_TRUE(named.hosts_entry);
  EXPECT_EQ(named.hosts_entry->to_string(), "127.0.0.1");
}

TEST_F(SiteDriverTest, ServerViewIsRead) {
  stub_.reply(
      "POST", "/api/v1/desktop/website-certificate",
      StubReply::json(200, R"({"data":{"state":"seen","addresses":["93.184.216.34","nope"],)"
                           R"("at":"2026-01-01T00:00:00Z","certificate":{"sha256":"AB","issuer":"Maker",)"
                           R"("problem":"revoked"}}})"));
  auto check = ask_server(*client_, std::string("example.com"));
  EXPECT_TRUE(check.answered);
  EXPECT_EQ(check.server_time, 1767225600);
  EXPECT_EQ(check.saw.state, SiteState::Seen);
  ASSERT_TRUE(check.saw.certificate);
  EXPECT_EQ(check.saw.certificate->sha256, "ab");
  // "revoked" is not a problem this reader tells apart, so it becomes Other instead of being
  // dropped.
  EXPECT_EQ(check.saw.certificate->problem, CertificateProblem::Other);
  // Two addresses were sent. "nope" does not parse and is left out without spoiling the rest of
  // the answer.
  ASSERT_EQ(check.addresses.size(), 1u);
  auto sent = stub_.requests_to("/api/v1/desktop/website-certificate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"host":"example.com"})");
  EXPECT_FALSE(sent[0].header("Authorization"));

  // A 404 still counts as an answer. Its body holds no time, so the time comes from the Date
  // header, and the state stays Unknown.
  StubReply missing = StubReply::json(404, "{}");
  missing.headers = {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  stub_.reply("POST", "/api/v1/desktop/website-certificate", missing);
  auto not_found = ask_server(*client_, std::string("example.com"));
  EXPECT_TRUE(not_found.answered);
  EXPECT_EQ(not_found.server_time, 784111777);
  EXPECT_EQ(not_found.saw.state, SiteState::Unknown);

  auto gone = app_lib::api::ApiClient::create(
      std::nullopt, false, {.base_url = "http://127.0.0.1:" + std::to_string(ApiStub::closed_port())});
  ASSERT_TRUE(gone.has_value());
  auto unanswered = ask_server(**gone, std::nullopt);
  EXPECT_FALSE(unanswered.answered);
  // A refused connection is not a refused certificate; the two are kept apart.
  EXPECT_FALSE(unanswered.certificate_refused);
}

TEST_F(SiteDriverTest, ConnectTestJudgesTheAnswer) {
  StubReply dated = StubReply::text(200, "Microsoft Connect Test\n");
  dated.headers = {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  stub_.reply("GET", "/connecttest.txt", dated);
  // The .invalid ending is reserved and never resolves, so reached must come from the connect
  // test's own text. The line break at its end does no harm.
  auto expected = connect_test("https://api.invalid", stub_.base_url() + "/connecttest.txt");
  EXPECT_TRUE(expected.reached);
  EXPECT_FALSE(expected.intercepted);
  EXPECT_EQ(expected.server_date, 784111777);

  // A redirect counts as interception, and the network as not reached.
  StubReply portal = StubReply::text(302, "");
  portal.headers = {{"Location", "http://portal.test/"}};
  stub_.reply("GET", "/connecttest.txt", portal);
  auto intercepted = connect_test(stub_.base_url(), stub_.base_url() + "/connecttest.txt");
  EXPECT_TRUE(intercepted.intercepted);
  EXPECT_FALSE(intercepted.reached);

  // A base that is not https skips the second request.
  stub_.reply("GET", "/connecttest.txt", StubReply::text(404, ""));
  const auto before = stub_.requests().size();
  auto other = connect_test(stub_.base_url(), stub_.base_url() + "/connecttest.txt");
  EXPECT_FALSE(other.reached);
  EXPECT_EQ(stub_.requests().size(), before + 1);
}

}  // namespace site_driver_test
