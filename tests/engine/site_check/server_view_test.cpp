/*
 * Reads JSON text into a ServerAnswer and checks the ServerView that server_view makes of it. The
 * tests cover the mapping of state words, the tidying of certificate fields, and the texts that
 * must fail to read at all. Bad values inside a well-formed answer soften to Unknown, Other or an
 * empty field, whereas a missing required key or a repeated key makes the whole read fail.
 */
#include "engine/site_check/server_view.h"

#include <gtest/gtest.h>

#include "base/records/record.h"

namespace {

using namespace app_lib::engine::site_check;

// A text that does not read is recorded as a failure without stopping the test. The caller then
// gets a default ServerView, so its own checks still run.
ServerView view_of(std::string_view text) {
  auto answer = app_lib::codec::from_text<ServerAnswer>(text);
  EXPECT_TRUE(answer.has_value()) << text;
  return answer ? server_view(*answer) : ServerView{};
}

TEST(ServerViewTest, StateWordsMapToViews) {
  struct Case {
    std::string_view text;
    SiteState state;
  };
  // State words match by exact case, so "SEEN" is Unknown even with a certificate beside it, and
  // that certificate is not passed on.
  const Case cases[] = {
      {R"({"state":"no_address"})", SiteState::NoAddress},
      {R"({"state":"private","addresses":["10.0.0.1"]})", SiteState::Private},
      {R"({"state":"no_answer"})", SiteState::NoAnswer},
      {R"({"state":"not_secure"})", SiteState::NotSecure},
      {R"({"state":"seen"})", SiteState::Unknown},  // seen without a certificate
      {R"({"state":"SEEN","certificate":{"sha256":"ab"}})", SiteState::Unknown},
      {R"({"state":"moon"})", SiteState::Unknown},
  };
  for (const Case& c : cases) {
    const ServerView view = view_of(c.text);
    EXPECT_EQ(view.state, c.state) << c.text;
    EXPECT_FALSE(view.certificate) << c.text;
  }
}

TEST(ServerViewTest, SeenCertificateIsCleanedUp) {
  const std::string issuer(90, 'i');
  const ServerView view =
      view_of(R"({"state":"seen","certificate":{"sha256":"AB12CDÉ","until":"2027-01-02T03:04:05Z",)"
              R"("issuer":")" +
              issuer + R"(","problem":"chain"},"unknown_key":1})");
  // These two are ASSERTs because the lines below dereference the certificate.
  ASSERT_EQ(view.state, SiteState::Seen);
  ASSERT_TRUE(view.certificate);
  EXPECT_EQ(view.certificate->sha256, "ab12cdÉ");  // ASCII letters only
  // 2027-01-02T00:00:00Z is 1798848000, and 03:04:05 adds 11045 seconds.
  EXPECT_EQ(view.certificate->until, 1798859045);
  EXPECT_EQ(view.certificate->issuer, std::string(80, 'i'));
  EXPECT_EQ(view.certificate->problem, CertificateProblem::Chain);

  struct Case {
    std::string_view certificate;
    CertificateProblem problem;
    std::optional<std::int64_t> until;
  };
  // An absent problem is None, but a word outside the known ones is Other. An unreadable "until"
  // only empties that field and the certificate is kept.
  const Case cases[] = {
      {R"({"sha256":"a"})", CertificateProblem::None, std::nullopt},
      {R"({"sha256":"a","problem":"ended","until":"not a time"})", CertificateProblem::Ended, std::nullopt},
      {R"({"sha256":"a","problem":"early"})", CertificateProblem::Early, std::nullopt},
      {R"({"sha256":"a","problem":"name"})", CertificateProblem::Name, std::nullopt},
      {R"({"sha256":"a","problem":"revoked"})", CertificateProblem::Other, std::nullopt},
  };
  for (const Case& c : cases) {
    const ServerView seen =
        view_of(std::string(R"({"state":"seen","certificate":)") + std::string(c.certificate) + "}");
    ASSERT_TRUE(seen.certificate) << c.certificate;
    EXPECT_EQ(seen.certificate->problem, c.problem) << c.certificate;
    EXPECT_EQ(seen.certificate->until, c.until) << c.certificate;
    EXPECT_EQ(seen.certificate->issuer, "");
  }
}

TEST(ServerViewTest, AnswerWithoutStateOrTwiceGivenKeyDoesNotRead) {
  EXPECT_FALSE(app_lib::codec::from_text<ServerAnswer>(R"({"addresses":[]})"));
  EXPECT_FALSE(app_lib::codec::from_text<ServerAnswer>(R"({"state":"seen","state":"private"})"));
  // A certificate needs its sha256. Without it the whole answer is refused, not just the
  // certificate.
  EXPECT_FALSE(app_lib::codec::from_text<ServerAnswer>(R"({"state":"seen","certificate":{"issuer":"x"}})"));
}

}  // namespace
