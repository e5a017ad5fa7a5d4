// The site check's decision: which one trouble a site has, as seen from the
// gathered facts, with a title, a paragraph, the steps to take, the colour the
// page shows and the system page that helps. A pure function of its input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/site_check/facts.h"
#include "engine/site_check/names.h"

namespace app_lib::engine::site_check {

struct Explanation {
  std::string title;
  std::string why;
  std::vector<std::string> steps;
  HealthStatus status = HealthStatus::Warning;
  std::optional<Place> place;
  SiteVerdict cause = SiteVerdict::Fine;

  static Explanation make(SiteVerdict cause, std::string title, std::string why,
                          std::vector<std::string> steps);
  void add_step(std::string step) { steps.push_back(std::move(step)); }
};

// What is wrong with a certificate, for this computer's and the server's view.
enum class ProblemKind { Ended, Early, Name, Chain, Maker };

struct ProblemTexts {
  std::string title;
  std::string why;
  std::string owner_phrase;
};

ProblemTexts certificate_problem_texts(std::string_view site, const SiteCertificate& certificate,
                                       ProblemKind kind, const date::time_zone* zone = nullptr);
// The sentence (with its leading blank) about where web traffic goes, or empty.
std::string proxy_sentence(const std::vector<ProxyRoute>& routes);

// Decides and explains; `zone` is where dates are written (this computer's
// when none).
SiteCheckResult explain(const SiteFacts& found, const date::time_zone* zone = nullptr);

}  // namespace app_lib::engine::site_check
