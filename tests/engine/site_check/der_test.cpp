#include "engine/site_check/der.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/site_check/names.h"
#include "engine/site_check/site_certs.h"
#include "engine/site_check/trust.h"
#include "support/temp_folder.h"

namespace site_der_test {

using namespace app_lib::engine::site_check;
using site_check_test::CertificateShape;
using site_check_test::make_certificate;
using site_check_test::now_seconds;

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(SiteDerTest, MadeCertificateIsRead) {
  auto root =
      make_certificate({.common_name = "Test Root", .organization = "Test Makers", .authority = true});
  const std::int64_t start = 1700000000, end = 1800000000;
  auto leaf = make_certificate({.common_name = "ignored.test",
                                .dns_names = {"www.example.test", "example.test"},
                                .not_before = start,
                                .not_after = end},
                               &root);
  auto read = der::read_certificate(leaf.der());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->issuer, "Test Makers");
  EXPECT_EQ(read->issuer_common_name, "Test Root");
  EXPECT_EQ(read->names, (std::vector<std::string>{"www.example.test", "example.test"}));
  EXPECT_EQ(read->not_before, start);
  EXPECT_EQ(read->not_after, end);
  EXPECT_FALSE(read->self_issued);
  EXPECT_EQ(read->sha256, sha256_hex(leaf.der()));
  EXPECT_EQ(read->sha256.size(), 64u);

  auto self = der::read_certificate(root.der());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->self_issued);
  EXPECT_EQ(self->names, std::vector<std::string>{"Test Root"});  // no SAN: the subject's CN
}

TEST(SiteDerTest, NamesAndIssuersAreCleanedAndCapped) {
  CertificateShape many{.common_name = "many.test"};
  for (int i = 0; i < 25; ++i) many.dns_names.push_back("n" + std::to_string(i) + ".test");
  auto read = der::read_certificate(make_certificate(many).der());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->names.size(), 20u);
  EXPECT_EQ(read->names.back(), "n19.test");

  // A version 1 certificate, its issuer with a common name only, as BMPString.
  auto v1 = make_certificate({.common_name = "Old Maker", .bmp_common_name = true, .version_1 = true});
  auto old = der::read_certificate(v1.der());
  ASSERT_TRUE(old);
  EXPECT_EQ(old->issuer, "Old Maker");
  EXPECT_EQ(old->issuer_common_name, "Old Maker");

  auto nameless = der::read_certificate(make_certificate({.dns_names = {"x.test"}}).der());
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->issuer, "");
  EXPECT_EQ(nameless->issuer_common_name, "");

  EXPECT_EQ(cut_80_chars("  evil\u202Etxt.exe  "), "eviltxt.exe");
  EXPECT_EQ(cut_80_chars(std::string(100, 'a')), std::string(80, 'a'));
  EXPECT_EQ(without_invisible("\u202E"
                              "exe.txt",
                              80),
            "exe.txt");
  EXPECT_EQ(without_invisible("abc", 0), "");
}

TEST(SiteDerTest, TimesReadAsTheirFormsSay) {
  auto utc = [](std::string_view text) {
    return der::read_time(0x17, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  auto general = [](std::string_view text) {
    return der::read_time(0x18, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  EXPECT_EQ(utc("491231235959Z"), 2524607999);
  EXPECT_EQ(utc("500101000000Z"), -631152000);
  EXPECT_EQ(general("20250131081500Z"), 1738311300);
  EXPECT_FALSE(general("20250131081500.5Z"));
  EXPECT_FALSE(general("20250131081500+0100"));
  EXPECT_FALSE(der::read_time(0x04, {}));
}

TEST(SiteDerTest, MalformedInputGivesNothing) {
  auto good = make_certificate({.common_name = "x.test"}).der();
  // Indefinite length at the top.
  auto indefinite = good;
  indefinite[1] = 0x80;
  EXPECT_FALSE(der::read_certificate(indefinite));
  // Cut short.
  EXPECT_FALSE(der::read_certificate(std::span(good).first(good.size() / 2)));
  EXPECT_FALSE(der::read_certificate(bytes_of({0x30, 0x00})));
  EXPECT_FALSE(der::read_certificate(bytes_of({0x30, 0x85, 1, 1, 1, 1, 1})));
  // Trailing bytes after the certificate are ignored.
  auto trailing = good;
  trailing.push_back(0);
  EXPECT_TRUE(der::read_certificate(trailing));

  der::Cursor cursor{std::span<const std::uint8_t>()};
  EXPECT_FALSE(der::next_element(cursor));
  const auto two = bytes_of({0x02, 0x01, 0x05, 0x30, 0x00});
  der::Cursor walk{two};
  EXPECT_FALSE(der::next_sequence(walk));  // an INTEGER, skipped
  EXPECT_TRUE(der::next_sequence(walk));
  EXPECT_TRUE(walk.rest.empty());
}

// The chain judged against a root of the test's own.
class SiteTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        make_certificate({.common_name = "Site Test Root", .organization = "Site Test", .authority = true});
    std::ofstream(folder_.path() / "root.pem") << root_.cert_pem();
    trust_.ca_file = folder_.path() / "root.pem";
  }

  std::optional<TrustProblem> judge(const site_check_test::MadeCertificate& leaf, std::string_view host,
                                    std::int64_t now = now_seconds()) {
    auto read = der::read_certificate(leaf.der());
    EXPECT_TRUE(read);
    ServedChain chain;
    chain.end_entity = leaf.der();
    return trust_check(chain, read ? read->not_before : 0, read ? read->not_after : 0, host, now, trust_).problem;
  }

  app_lib::test_support::TempFolder folder_;
  site_check_test::MadeCertificate root_;
  app_lib::api::tls::Config trust_;
};

TEST_F(SiteTrustTest, RefusalsAreSorted) {
  const std::int64_t now = now_seconds();
  auto good = make_certificate({.common_name = "site.test", .dns_names = {"site.test"}}, &root_);
  EXPECT_EQ(judge(good, "site.test"), std::nullopt);
  EXPECT_EQ(judge(good, "other.test"), TrustProblem::Name);

  auto expired = make_certificate(
      {.dns_names = {"site.test"}, .not_before = now - 40 * 86400, .not_after = now - 86400}, &root_);
  EXPECT_EQ(judge(expired, "site.test"), TrustProblem::Dates);
  // Two days ago the root was not valid yet while the certificate's own dates
  // held that time: a date refusal that is not the certificate's own.
  EXPECT_EQ(judge(expired, "site.test", now - 2 * 86400), TrustProblem::Other);

  auto early = make_certificate(
      {.dns_names = {"site.test"}, .not_before = now + 86400, .not_after = now + 9 * 86400}, &root_);
  EXPECT_EQ(judge(early, "site.test"), TrustProblem::Dates);

  auto self_signed = make_certificate({.common_name = "site.test", .dns_names = {"site.test"}});
  EXPECT_EQ(judge(self_signed, "site.test"), TrustProblem::Chain);

  auto weak = make_certificate({.dns_names = {"site.test"}, .rsa_bits = 1024}, &root_);
  EXPECT_EQ(judge(weak, "site.test"), TrustProblem::Other);

  auto by_address = make_certificate({.ip_addresses = {"2001:db8::1"}}, &root_);
  EXPECT_EQ(judge(by_address, "[2001:db8::1]"), std::nullopt);

  ServedChain garbage;
  garbage.end_entity = {1, 2, 3};
  EXPECT_EQ(trust_check(garbage, 0, 0, "site.test", now, trust_).problem, TrustProblem::Other);
  // A host that cannot be a server name is not checked.
  EXPECT_EQ(trust_check(garbage, 0, 0, "bad host", now, trust_).problem, std::nullopt);
}

TEST_F(SiteTrustTest, IntermediatesComeFromTheServedChain) {
  auto middle = make_certificate({.common_name = "Site Test Middle", .authority = true}, &root_);
  auto leaf = make_certificate({.dns_names = {"site.test"}}, &middle);
  EXPECT_EQ(judge(leaf, "site.test"), TrustProblem::Chain);
  ServedChain chain;
  chain.end_entity = leaf.der();
  chain.intermediates.push_back(middle.der());
  auto read = der::read_certificate(leaf.der());
  ASSERT_TRUE(read);
  EXPECT_EQ(trust_check(chain, read->not_before, read->not_after, "site.test", now_seconds(), trust_).problem,
            std::nullopt);
  // The stapled answer about it comes from the intermediate that issued it.
  const auto now = now_seconds();
  chain.ocsp_response =
      site_check_test::status_answer(leaf, middle, site_check_test::StapledStatus::Revoked, now - 60, now + 3600);
  EXPECT_EQ(trust_check(chain, read->not_before, read->not_after, "site.test", now, trust_),
            (TrustVerdict{TrustProblem::Revoked, Revocation::Revoked}));
}

}  // namespace site_der_test
