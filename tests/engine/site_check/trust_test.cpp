// The system's verdict on a served chain and what the stapled status answer
// adds to it: only a current answer about this very certificate, signed by its
// issuer or a responder the issuer named, says whether it was withdrawn.
#include "engine/site_check/trust.h"

#include <gtest/gtest.h>

#include "engine/site_check/site_certs.h"
#include "support/temp_folder.h"

namespace site_trust_test {

using namespace app_lib::engine::site_check;
using site_check_test::make_certificate;
using site_check_test::MadeCertificate;
using site_check_test::StapledStatus;
using site_check_test::status_answer;

// Each case sends the same valid leaf with a different staple, so any change in the verdict comes
// from the staple alone.
TEST(TrustCheck, TheStapledAnswerSaysWhetherTheCertificateWasWithdrawn) {
  // Read once and used both to date the staples and as the time of the check, so the margins
  // cannot drift while the test runs.
  const std::int64_t now = site_check_test::now_seconds();
  const auto root = make_certificate({.common_name = "Trust Test Root", .authority = true});
  const auto leaf = make_certificate({.common_name = "site.example", .dns_names = {"site.example"}}, &root);
  const auto other_leaf = make_certificate({.common_name = "other.example", .dns_names = {"other.example"}}, &root);
  // Issued by the same root as other_leaf, but its extended key usage is OCSPSigning where
  // other_leaf has serverAuth. That difference decides which of the two may speak for the issuer.
  const auto responder = make_certificate({.common_name = "Trust Test Responder", .ocsp_signing = true}, &root);
  const auto stranger_root = make_certificate({.common_name = "Stranger Root", .authority = true});
  app_lib::test_support::TempFolder folder;
  app_lib::api::tls::Config roots;
  // Only this root goes into the CA file. stranger_root stays out, so its signature carries no
  // weight.
  roots.ca_file = folder.write("root.pem", root.cert_pem());

  struct Case {
    std::string what;
    std::vector<std::uint8_t> staple;
    TrustVerdict verdict;
  };
  // The id is always built with root as the issuer. Passing about therefore changes just the
  // serial the answer speaks of, while the signature stays valid.
  const auto answer = [&](StapledStatus status, std::int64_t made, std::optional<std::int64_t> next,
                          const MadeCertificate* signer = nullptr, const MadeCertificate* about = nullptr) {
    return status_answer(about ? *about : leaf, root, status, made, next, signer);
  };
  const TrustVerdict not_known{std::nullopt, Revocation::NotKnown};
  // The two dated cases miss by an hour on either side: one has a next update at now - 3600, the
  // other is made at now + 3600. The responder case has no next update at all and still counts. A
  // staple that is not accepted gives the same verdict as none, so it neither refuses the chain
  // nor vouches for it.
  const Case cases[] = {
      {"none stapled", {}, not_known},
      {"good, from the issuer", answer(StapledStatus::Good, now - 3600, now + 86400), {std::nullopt, Revocation::Good}},
      {"withdrawn, from the issuer", answer(StapledStatus::Revoked, now - 3600, now + 86400),
       {TrustProblem::Revoked, Revocation::Revoked}},
      {"withdrawn, from a responder the issuer named", answer(StapledStatus::Revoked, now - 60, std::nullopt, &responder),
       {TrustProblem::Revoked, Revocation::Revoked}},
      {"the issuer does not know it", answer(StapledStatus::Unknown, now - 60, now + 86400), not_known},
      {"withdrawn, signed by a stranger", answer(StapledStatus::Revoked, now - 60, now + 86400, &stranger_root),
       not_known},
      {"withdrawn, signed by another site of the issuer",
       answer(StapledStatus::Revoked, now - 60, now + 86400, &other_leaf), not_known},
      {"withdrawn, but past its next update", answer(StapledStatus::Revoked, now - 7200, now - 3600), not_known},
      {"withdrawn, made later than now", answer(StapledStatus::Revoked, now + 3600, now + 86400), not_known},
      {"withdrawn, about another certificate",
       answer(StapledStatus::Revoked, now - 60, now + 86400, nullptr, &other_leaf), not_known},
      {"not an answer at all", {0x30, 0x03, 0x0a, 0x01, 0x00}, not_known},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so no staple carries over. The end entity is enough by itself
    // because root issued it directly.
    ServedChain chain;
    chain.end_entity = leaf.der();
    chain.ocsp_response = c.staple;
    EXPECT_EQ(trust_check(chain, now - 86400, now + 86400, "site.example", now, roots), c.verdict) << c.what;
  }

  // A chain refused for another reason stays refused for it, whatever was stapled.
  ServedChain wrong_name;
  // The leaf lists only "site.example", so asking for "elsewhere.example" fails on the name. The
  // Good staple is then not reported either: the revocation stays NotKnown.
  wrong_name.end_entity = leaf.der();
  wrong_name.ocsp_response = answer(StapledStatus::Good, now - 60, now + 86400);
  EXPECT_EQ(trust_check(wrong_name, now - 86400, now + 86400, "elsewhere.example", now, roots),
            (TrustVerdict{TrustProblem::Name, Revocation::NotKnown}));
}

}  // namespace site_trust_test
