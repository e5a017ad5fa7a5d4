/*
 * Translates the server's worded answer into the enums and Unix times of a ServerView, starting
 * from the unknown view and changing it only for a state word it recognises.
 */
#include "engine/site_check/server_view.h"

#include <string_view>

#include "base/shared.h"

namespace app_lib::engine::site_check {
namespace {

CertificateProblem problem_of(const std::optional<std::string>& word) {
  // No word means no problem was reported, while an unfamiliar word, even an empty one, becomes
  // Other and so is not lost.
  if (!word) return CertificateProblem::None;
  if (*word == "ended") return CertificateProblem::Ended;
  if (*word == "early") return CertificateProblem::Early;
  if (*word == "name") return CertificateProblem::Name;
  if (*word == "chain") return CertificateProblem::Chain;
  return CertificateProblem::Other;
}

}  // namespace

ServerView server_view(const ServerAnswer& answer) {
  ServerView view;
  const std::string& state = answer.state;
  if (state == "seen") {
    // Returns before the state is set, so Seen always comes with a certificate.
    if (!answer.certificate) return view;
    const Certificate& given = *answer.certificate;
    SeenCertificate seen;
    seen.sha256 = text::ascii_lower(given.sha256);
    // A date that cannot be read leaves until empty; the certificate is still shown.
    if (given.until) seen.until = time::rfc3339_seconds(*given.until);
    seen.issuer = text::first_chars(given.issuer.value_or(""), 80);
    seen.problem = problem_of(given.problem);
    view.state = SiteState::Seen;
    view.certificate = std::move(seen);
  } else if (state == "no_address") {
    view.state = SiteState::NoAddress;
  } else if (state == "private") {
    view.state = SiteState::Private;
  } else if (state == "no_answer") {
    view.state = SiteState::NoAnswer;
  } else if (state == "not_secure") {
    view.state = SiteState::NotSecure;
  }
  return view;
}

}  // namespace app_lib::engine::site_check
