// TLS to the stand-in server with certificates made here: the client trusts a
// server whose certificate chains to a root it trusts and refuses any other,
// and a refusal is the certificate sentence with its reference.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "net/api/client.h"
#include "net/api/log_capture.h"
#include "net/api/pinned_dns.h"
#include "net/api/plain.h"
#include "net/api/threat.h"
#include "support/api_stub.h"
#include "support/test_ca.h"

namespace app_lib::api {
namespace {

namespace fs = std::filesystem;
using test_support::ApiStub;
using test_support::CertificateOptions;
using test_support::KeyUse;
using test_support::TestCa;

class ApiTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("corvantis-tls-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    root_.certificate().write_cert_pem(dir_ / "root.pem");
    other_root_.certificate().write_cert_pem(dir_ / "other-root.pem");
  }
  void TearDown() override {
    pinned_dns::set_pins(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static CertificateOptions server(int valid_days = 365, std::vector<std::string> names = {"api.tls.test"}) {
    CertificateOptions o;
    o.common_name = "Corvantis test server";
    o.use = KeyUse::ServerAuth;
    o.dns_names = std::move(names);
    o.ip_addresses = {"127.0.0.1"};
    o.valid_days = valid_days;
    return o;
  }

  std::shared_ptr<ApiClient> client(const std::string& base, std::optional<fs::path> ca) {
    auto made = ApiClient::create(std::nullopt, true, {.base_url = base, .ca_file = std::move(ca)});
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }

  fs::path dir_;
  TestCa root_ = TestCa::make("Corvantis Test Root");
  TestCa other_root_ = TestCa::make("Someone Else's Root");
};

TEST_F(ApiTls, AcceptsAServerThatChainsToTheTrustedRoot) {
  ApiStub stub(ApiStub::Options{root_.issue(server())});
  auto facts = threat::health(*client(stub.base_url(), dir_ / "root.pem"));
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->signatures, 1234567u);

  // Over https the sign-in token goes to any host, here a pinned name.
  pinned_dns::set_pins(pinned_dns::Pins{{"api.tls.test", {asio::ip::make_address("127.0.0.1")}}});
  auto named = client("https://api.tls.test:" + std::to_string(stub.port()), dir_ / "root.pem");
  named->set_token("tok");
  auto verdicts = threat::lookup(*named, std::vector<std::string>{"h"});
  ASSERT_TRUE(verdicts) << verdicts.error();
  EXPECT_EQ(stub.requests().back().header("Authorization"), "Bearer tok");
}

TEST_F(ApiTls, RefusesAnyOtherCertificate) {
  struct Case {
    const char* name;
    test_support::TestCertificate certificate;
    std::optional<fs::path> trusted;
    const char* logged;  // a part of the warning's chain
  };
  const Case cases[] = {
      {"root the computer does not trust", root_.issue(server()), std::nullopt, "SSL certificate problem"},
      {"root of someone else", root_.issue(server()), dir_ / "other-root.pem", "SSL certificate problem"},
      {"expired", root_.issue(server(-1)), dir_ / "root.pem", "expired"},
      {"issued for another name", root_.issue(server(365, {"elsewhere.test"})), dir_ / "root.pem",
       "no alternative certificate subject name matches"},
  };
  pinned_dns::set_pins(pinned_dns::Pins{{"api.tls.test", {asio::ip::make_address("127.0.0.1")}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ApiStub stub(ApiStub::Options{c.certificate});
    // The certificates name 127.0.0.1 too, so the host-name case goes by name.
    auto got = threat::health(*client("https://api.tls.test:" + std::to_string(stub.port()), c.trusted));
    ASSERT_FALSE(got);
    static const std::regex tail("(.*) Reference ([0-9A-F]{6})\\.");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got.error(), m, tail)) << got.error();
    EXPECT_EQ(m[1].str(), kCertificateText);
    const auto warnings = log.starting("warning app_lib::api::plain ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(
        warnings[0].starts_with(m[2].str() + " threat database: error sending request for url (https://"))
        << warnings[0];
    EXPECT_NE(warnings[0].find(c.logged), std::string::npos) << warnings[0];
    EXPECT_TRUE(stub.requests().empty());
  }
}

}  // namespace
}  // namespace app_lib::api
