/*
 * Turns the facts gathered about one website into a single verdict with a title, a reason and
 * steps to take. explain() builds a Reading over the facts, and decide() tries its rules on it in
 * a fixed order, where the first that applies wins, so moving a rule changes the answers. What no
 * early rule takes goes to connection_trouble() without a certificate, to trusted_here() with one
 * this computer accepts, or to refused_here() with one it does not. The last two compare the
 * certificate seen here with the one our server was given. The builders only word a cause already
 * chosen, and rely on the checks made before they are called.
 */
#include "engine/site_check/explain.h"

#include <algorithm>
#include <cstdlib>

#include "engine/site_check/address.h"

namespace app_lib::engine::site_check {

// Sets the cause and the texts only. status and place keep the defaults of the type, so a builder
// that wants Ok, Failing or a place to open sets it on the returned value.
Explanation Explanation::make(SiteVerdict cause, std::string title, std::string why,
                              std::vector<std::string> steps) {
  Explanation e;
  e.cause = cause;
  e.title = std::move(title);
  e.why = std::move(why);
  e.steps = std::move(steps);
  return e;
}

namespace explain_detail {

// This computer's verdict on the certificate, in the words of the decision.
enum class LocalProblem { Dates, MakerNotTrusted, Name, Revoked, Other };

// There is no default label, so a compiler that warns about unhandled enum values can point here
// when TrustProblem grows. Other, and a value outside the enum, reach the return after the switch.
LocalProblem local_problem(TrustProblem problem) {
  switch (problem) {
    case TrustProblem::Dates:
      return LocalProblem::Dates;
    case TrustProblem::Chain:
      return LocalProblem::MakerNotTrusted;
    case TrustProblem::Name:
      return LocalProblem::Name;
    case TrustProblem::Revoked:
      return LocalProblem::Revoked;
    case TrustProblem::Other:
      break;
  }
  return LocalProblem::Other;
}

// The default also takes CertificateProblem::None, which would be told as an unknown maker.
// Callers therefore deal with None first and come here only with a real problem.
ProblemKind kind_of(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::Ended:
      return ProblemKind::Ended;
    case CertificateProblem::Early:
      return ProblemKind::Early;
    case CertificateProblem::Name:
      return ProblemKind::Name;
    case CertificateProblem::Chain:
      return ProblemKind::Chain;
    default:
      return ProblemKind::Maker;
  }
}

// Shared by several explanations as a whole step, so a change of wording here shows in each of
// them.
const std::string kTypeNoPassword = "Do not go on past the warning, and type no password there.";
const std::string kOtherNetwork =
    "Open it on another network, such as your phone's hotspot. If the warning is gone there, it is the "
    "network: "
    "tell whoever runs it.";
// Ends without a space. clock_rule() puts one before it, and another after it where more text
// follows.
const std::string kClockReason =
    "A certificate is good between two dates, so with a wrong clock browsers refuse good websites.";

// Common to the cases where something else seems to answer in the website's place. The order
// narrows the cause down: first no harm is done, then another network tells whether this network
// or this computer is behind it.
std::vector<std::string> interceptor_steps() {
  return {kTypeNoPassword, kOtherNetwork,
          "If it is still there, it is something on this computer: the page Watching lists what can "
          "read its "
          "web traffic. Then run a full scan."};
}

std::vector<std::string> clock_steps() {
  return {
      "Open Settings, then Date & Time, and switch on “Automatic Date & Time” and “Automatic Time Zone” (in "
      "a terminal: “timedatectl set-ntp true”).",
      "Then open the website again.",
      "If the clock is wrong again each time the computer was off, the small battery on its main board is "
      "empty. "
      "A repair shop changes it in minutes."};
}

bool unspecified_or_loopback(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return address.to_v4().to_uint() == 0 || b[0] == 127;
  }
  return address.is_unspecified() || address.is_loopback();
}

// A name without a dot, such as “printer”, is taken as local. An IPv6 address has no dot either,
// so own_device_rule() tries the host as an address before it asks here.
bool looks_local(std::string_view host) {
  if (host.find('.') == std::string_view::npos) return true;
  // Each ending begins with its dot, so “nas.lan” matches and “shop.mylan” does not. The
  // comparison is exact, capitals included.
  static constexpr std::string_view kLocal[] = {".local",    ".lan",         ".home",      ".internal",
                                                ".intranet", ".localdomain", ".home.arpa", ".corp"};
  return std::any_of(std::begin(kLocal), std::end(kLocal),
                     [&](std::string_view s) { return host.ends_with(s); });
}

// The reading of the facts that every rule shares.
struct Reading {
  // Held by reference, and here and server point into the same object. The facts must therefore
  // outlive the Reading and stay unchanged while it is in use.
  const SiteFacts& found;
  const date::time_zone* zone;
  // Null when no certificate came. found.certificate then holds the NoCertificate reason instead,
  // which connection_trouble() reads.
  const CertificateSeen* here = nullptr;
  const SeenCertificate* server = nullptr;  // the certificate our server saw
  // Worked out once from found.proxies in explain(), since several explanations look at the
  // routes.
  std::vector<ProxyRoute> routes;
  std::string site;

  // Having no certificate is not fine, so !fine_here() covers both a refused certificate and none
  // at all. Rules that use the negation must still test here before they read it.
  bool fine_here() const { return here != nullptr && !here->problem; }
  // An offset of zero is a known clock. Only a missing value means that the clock could not be
  // compared.
  bool clock_known() const { return found.clock_offset.has_value(); }
  // Two certificates are the same when their SHA-256 fingerprints are equal. With one side missing
  // the answer is false, so !same() alone does not prove that two different certificates were
  // seen: check here and server too.
  bool same() const {
    return here != nullptr && server != nullptr && server->sha256 == here->certificate.sha256;
  }
  bool server_no_address_or_private() const {
    // Tells that our server found no public website under this name. A private or loopback answer
    // here is then no sign of blocking.
    return found.saw.state == SiteState::NoAddress || found.saw.state == SiteState::Private;
  }
  // The hosts file leads the name to an address our server does not see.
  bool hosts_elsewhere() const {
    // When our server has no addresses to compare, the search finds nothing and any hosts entry
    // counts as leading elsewhere. An entry that repeats one of the server's addresses changes
    // nothing for the visitor and is not reported.
    return found.hosts_entry && std::find(found.server_addresses.begin(), found.server_addresses.end(),
                                          *found.hosts_entry) == found.server_addresses.end();
  }
  // A certificate of a maker this computer trusts answers here, with a fault
  // of its own (its dates, or withdrawn): whatever leads the name here, that
  // fault is what the browser shows.
  bool trusted_maker_fault() const {
    // Name, Chain and Other are left out on purpose: a certificate for another name, or from a
    // maker not trusted here, fits a wrong destination, while bad dates or a withdrawal are faults
    // in their own right.
    return here != nullptr && here->problem &&
           (*here->problem == TrustProblem::Dates || *here->problem == TrustProblem::Revoked);
  }
  // The hosts file's line is the cause: nothing answers where it leads, or
  // our server is given the website's own good certificate and here another
  // comes (not one of a trusted maker with a fault of its own). Elsewhere a
  // certificate answers where the line leads, and its own fault is what the
  // browser shows: the line is then told beside it.
  bool hosts_is_cause() const {
    // The null test below must come before the comparison, because !same() is also true without a
    // certificate. With one, all three signs are needed: our server's certificate is good, this
    // one differs from it, and its fault is not one of dates or withdrawal.
    if (!hosts_elsewhere()) return false;
    if (here == nullptr) return true;
    return server != nullptr && !same() && server->problem == CertificateProblem::None &&
           !trusted_maker_fault();
  }
};

// The sentence that says where the hosts file leads the name, when it does.
std::string hosts_sentence(const Reading& r) {
  // The sentence starts with a space so that it can be appended to other text, and is empty when
  // there is nothing to tell. Callers that cut the space with substr(1) test hosts_elsewhere()
  // first, since substr(1) on an empty string throws.
  if (!r.hosts_elsewhere()) return "";
  return " This computer's hosts file, /etc/hosts, leads " + r.found.host + " to " +
         r.found.hosts_entry->to_string() + ", and the certificate is the one given there.";
}

// decide() reuses the part after the first colon and its space in a sentence of its own. Keep that
// “: ” in place, and put no other colon before it.
const std::string kTakeHostsLineOut =
    "To take the line out: in a terminal, run “sudoedit /etc/hosts”, delete the line, and save.";

// The common name is tried first and the full issuer only when it gives no match, so a match on
// the common name wins when both would name a product.
std::optional<Interceptor> interceptor_of(const SiteCertificate& certificate) {
  if (auto found = known_interceptor(certificate.issuer_common_name)) return found;
  return known_interceptor(certificate.issuer);
}

// ---- The explanations of connection and certificate trouble ----

Explanation website_problem(const Reading& r, const SiteCertificate& certificate, ProblemKind kind) {
  // The kind picks the texts, and only the day or the names in them come from the certificate. So
  // the caller has to pass a certificate to which the kind applies.
  auto texts = certificate_problem_texts(r.site, certificate, kind, r.zone);
  // The closing sentence depends on the evidence. With a certificate from our server the website
  // is blamed outright; without one, a hosts line that leads elsewhere is told, and failing that
  // only the weaker “Nothing points to this computer.” is said.
  std::string why = texts.why + " " +
                    (r.server != nullptr ? "Nothing is wrong with this computer: our server is given the same, "
                                           "and so is everybody else."
                     : r.hosts_elsewhere() ? hosts_sentence(r).substr(1)
                                           : "Nothing points to this computer.");
  return Explanation::make(SiteVerdict::Website, texts.title, why,
                           {"There is nothing to repair here. Until the owner has put it right, type no "
                            "password there and pay nothing.",
                            "If you know the owner, tell them: “" + texts.owner_phrase + ".”"});
}

// For a website whose servers disagree: one certificate is good and the other is not. The bad one
// may be the one seen here or the one our server got, so the caller passes whichever is at fault.
Explanation one_server_out_of_date(const Reading& r, const SiteCertificate& certificate, ProblemKind kind) {
  auto texts = certificate_problem_texts(r.site, certificate, kind, r.zone);
  return Explanation::make(
      SiteVerdict::Website, "One of " + r.site + "'s servers gives a bad certificate",
      "The website answers from more than one server, and one of them is not up to date. " + texts.why +
          " So the warning comes and goes, and nothing is wrong with this computer.",
      {"Try again in a while: another of its servers may answer.",
       "If you know the owner, tell them: “on one of your servers, " + texts.owner_phrase + ".”"});
}

// The certificate only our server was given, completed with what was seen here.
SiteCertificate server_certificate(const Reading& r) {
  // Needs r.server. Its record is put over a copy of the certificate seen here, so the names, the
  // first valid day and self_issued still come from this computer's copy, or stay at their
  // defaults when there was none.
  SiteCertificate made;
  if (r.here != nullptr) made = r.here->certificate;
  made.sha256 = r.server->sha256;
  made.issuer = r.server->issuer;
  // The server's single issuer text fills both issuer fields, so that the maker's name does not
  // stay behind from the local certificate.
  made.issuer_common_name = r.server->issuer;
  // Without an end date from our server, the one of the certificate seen here stays.
  if (r.server->until) made.not_after = *r.server->until;
  return made;
}

// Words the case where something between the website and this computer signs certificates itself.
// server_sentence may be true only when our server was given a good certificate, because the added
// sentence calls that one real and clears the website.
Explanation something_opens(const Reading& r, const SiteCertificate& certificate,
                            const std::optional<Interceptor>& interceptor, bool server_sentence) {
  const std::string& issuer = certificate.issuer_common_name;
  const std::string tail = server_sentence ? " Nothing is wrong with " + r.site +
                                                 " itself: our server is given its real certificate."
                                           : "";
  // With no known product the text states that our server got a different certificate. Callers may
  // therefore pass an empty interceptor only when there is one to compare, as refused_here() does.
  // tail is not used here, since the text already tells of both certificates.
  if (!interceptor) {
    return Explanation::make(
        SiteVerdict::Opened, "Something opens this computer's secure connections",
        r.site + " gives our server one certificate, and this computer gets another, made by “" + issuer +
            "”, which it does not trust. Something in between answers in the website's place: an "
            "antivirus, a company's filter, or somebody reading along." +
            proxy_sentence(r.routes),
        interceptor_steps());
  }
  const std::string& name = interceptor->name;
  // The kind decides who has to act: the owner of the program, the network's IT, or the person at
  // the computer. Each case returns, so a new kind needs a case of its own.
  switch (interceptor->kind) {
    case InterceptorKind::Antivirus:
      return Explanation::make(SiteVerdict::Opened, name + " opens this computer's secure connections",
                               "To look for threats or advertisements it shows every website with a "
                               "certificate of its own, made by “" +
                                   issuer + "”, and this computer does not trust that one." + tail,
                               {"In " + name +
                                    "'s settings, switch off its scanning of secure (HTTPS) connections, and "
                                    "open the website again. "
                                    "Switching it on again normally puts its certificate in order.",
                                "If the warning comes back, repair or update " + name + "."});
    case InterceptorKind::NetworkFilter:
      return Explanation::make(
          SiteVerdict::Opened, "Your network opens secure connections",
          "A filter shows every website with a certificate of its own, made by “" + issuer +
              "” (it looks like " + name +
              "), and this computer does not trust that one. Companies, schools and hotels use such filters, "
              "and they "
              "can read what you open." +
              tail,
          {"On your company's or school's network: ask its IT to put their certificate on this computer.",
           "On any other network: do not go on past the warning, and type no password. Use your phone's "
           "hotspot."});
    case InterceptorKind::DeveloperTool:
      return Explanation::make(
          SiteVerdict::Opened, name + " reads this computer's web traffic",
          "It is a tool for people who build and test websites, and shows every website with a certificate "
          "of its "
          "own, made by “" +
              issuer + "”." + tail,
          {"If you use " + name + ", close it, or have this computer trust its certificate while you work.",
           "If you do not know it, somebody may be reading along: type no password, look at the page "
           "Watching, and run a full scan."});
    case InterceptorKind::UnsafeRoot: {
      auto e = Explanation::make(
          SiteVerdict::Opened, name + " makes this computer unsafe",
          "It came with other software, and shows every website with a certificate of its own, made by “" +
              issuer +
              "”. Since 2015 it is known that others can use it to pass for any website on this computer.",
          {kTypeNoPassword,
           "Uninstall it, take its certificate out on the page Watching, and run a full scan."});
      // Set here because the product itself is the danger, whichever website was being checked.
      // trusted_here() does the same when this computer accepts such a certificate.
      e.status = HealthStatus::Failing;
      return e;
    }
  }
  // Reached only by a kind without a case above. The result has no title, reason or steps.
  return Explanation{};
}

Explanation not_trusted(const Reading& r, const SiteCertificate& certificate) {
  // self_issued decides the wording, since naming the maker as a third party would mislead when
  // the certificate vouches for itself.
  const std::string made = certificate.self_issued ? "It vouches for itself, as “" + certificate.issuer + "”."
                                                   : "It was made by “" + certificate.issuer + "”.";
  // Unknown is the state in which no answer came from our server, and only then is that given as
  // the reason for the doubt. In the other states the server did answer, but that did not settle
  // the question.
  const std::string which = r.found.saw.state == SiteState::Unknown
                                ? "Our server could not be asked just now, so which of the two is not known."
                                : "Which of the two is not known.";
  return Explanation::make(
      SiteVerdict::NotKnown, "This computer does not trust " + r.site + "'s certificate",
      made +
          " Either the website has a bad certificate, or something between it and this computer "
          "answers in its place. " +
          which,
      {kTypeNoPassword, "Check it here once more in a few minutes.", kOtherNetwork});
}

// Used when this computer gets a certificate for other names while our server gets a good one.
// Only the first address is shown, even when the name leads to several.
Explanation leads_elsewhere(const Reading& r, const std::vector<std::string>& names) {
  const auto& here = r.found.dns_addresses;
  std::string lead;
  // Must be tested first: front() is undefined on an empty list, and all_of() is true for one, so
  // the next branch would be taken with nothing to show.
  if (here.empty()) {
    lead = "Here its name leads to another place.";
  } else if (std::all_of(here.begin(), here.end(), [](const auto& a) { return is_private_address(a); })) {
    lead = "On this network its name leads to " + here.front().to_string() +
           ", a machine of the network itself.";
  } else {
    lead = "Here its name leads to " + here.front().to_string() + ".";
  }
  return Explanation::make(SiteVerdict::Elsewhere, "Another server answers in " + r.site + "'s place",
                           lead + " What answers there has a certificate for " + names_text(names) +
                               ". Our server reaches the real website, and its certificate is good.",
                           interceptor_steps());
}

// A certificate of a maker this computer trusts, given here only, whose dates
// do not hold, while our server is given a good one.
Explanation given_out_of_date(const Reading& r, const SiteCertificate& certificate) {
  // Only two wordings exist, because the caller has already found that the dates do not hold: if
  // the certificate is not still to begin, it has ended. At exactly not_before it has begun.
  const bool early = r.found.now < certificate.not_before;
  const std::string dates = early ? "is only good from " + day_text(certificate.not_before, r.zone)
                                  : "ended on " + day_text(certificate.not_after, r.zone);
  return Explanation::make(
      SiteVerdict::Elsewhere, "Another server answers in " + r.site + "'s place",
      "Here " + r.site + " comes with a certificate made by “" + certificate.issuer +
          "”, whom this computer trusts, and it " + dates +
          ". Our server is given another one, which is good: here the name leads to another server than "
          "the website's, or something in between answers in its place." +
          hosts_sentence(r),
      interceptor_steps());
}

// Says nothing about our server, so it serves with or without a certificate from there.
// refused_here() uses it whenever this computer reports the certificate as revoked.
Explanation withdrawn(const Reading& r, const SiteCertificate& certificate) {
  return Explanation::make(
      SiteVerdict::Website, r.site + "'s certificate was withdrawn",
      "“" + certificate.issuer +
          "”, who made it, has declared it invalid. That is done when one was stolen, given to the "
          "wrong person, or replaced.",
      {"Do not open the website until its owner has a new one.", "If you know the owner, tell them."});
}

// Explains why no certificate came, from the reason found here and the state our server reports.
// The tests run from the most specific cause to the least, and later ones count on the earlier
// having returned: after the NotResolved block, for example, the name is known to have led
// somewhere.
Explanation connection_trouble(const Reading& r) {
  // std::get throws when the facts hold a certificate. decide() comes here only with r.here null,
  // which means that they hold the reason.
  const auto reason = std::get<NoCertificate>(r.found.certificate);
  const auto state = r.found.saw.state;
  const auto& site = r.site;
  // Comes before the rest because a proxy that does not answer stops many websites at once. The
  // other reasons may be mere effects of it and would send the reader to look in the wrong place.
  if (std::any_of(r.routes.begin(), r.routes.end(),
                  [](const ProxyRoute& route) { return route.kind == ProxyRoute::Kind::MissingProgram; })) {
    auto e = Explanation::make(SiteVerdict::Proxy,
                               "This computer sends its web traffic to a program that is not there",
                               "The system's proxy setting names a program on this computer, and nothing "
                               "answers there. A removed program often "
                               "leaves that behind. Neither " +
                                   site + " nor many other websites can be reached that way.",
                               {"Open Settings, then Network, then Network Proxy, and set it to “Disabled”. "
                                "The page Watching can take it out too.",
                                "If your company set it, ask its IT first."});
    // Names the settings page that goes with the first step.
    e.place = Place::Proxy;
    return e;
  }
  // Here our server's view decides between a network that hides the name and a name that does not
  // exist. The three states in the first test all mean that the server found an address, even if
  // no secure page came from it.
  if (reason == NoCertificate::NotResolved) {
    if (state == SiteState::Seen || state == SiteState::NoAnswer || state == SiteState::NotSecure) {
      return Explanation::make(
          SiteVerdict::NotFoundHere, "This network does not find " + site,
          "Our server finds it by its name, and this computer does not: this network's directory "
          "of names (DNS) does not know it, or leaves it out on purpose.",
          {"Restart the computer, and the router if it is yours.",
           "Open it on another network, such as your phone's hotspot. If it opens there, this "
           "network leaves it out."});
    }
    if (state == SiteState::NoAddress || state == SiteState::Private) {
      return Explanation::make(
          SiteVerdict::NoSuchSite, "There is no website at " + site,
          "Nobody has put a website at that name, as far as this computer and our server can see.",
          {"Check how it is written, letter by letter. Fake websites live one letter beside the "
           "real ones, so look twice before you type a password."});
    }
    // Left for the states not tested above, such as Unknown. Without a second opinion both causes
    // are offered, and the verdict stays with this computer.
    return Explanation::make(
        SiteVerdict::NotFoundHere, "This computer does not find " + site,
        "Either there is no website at that name, or this network does not know it. Our server "
        "could not be asked.",
        {"Check how it is written, letter by letter.",
         "Open it on another network, such as your phone's hotspot."});
  }
  // The website works for our server, so the fault lies between it and this computer. The reason
  // only refines the guess: an answer that is not secure, a connection cut off, or none at all.
  if (state == SiteState::Seen) {
    std::string why;
    if (reason == NoCertificate::TlsFailed) {
      why =
          "Something else answers in its place, and makes no secure connection. The network or the internet "
          "provider does that with websites it blocks.";
    } else if (reason == NoCertificate::CutOff) {
      why =
          "The connection is made, and then broken off before the website can answer. A firewall, the "
          "network or "
          "the internet provider does that with websites it blocks.";
    } else {
      why =
          "A firewall or antivirus here, the network or the internet provider may block it. The website may "
          "also "
          "turn away this network's address.";
    }
    return Explanation::make(SiteVerdict::OnTheWay, site + " answers our server, but not this computer",
                             why + proxy_sentence(r.routes),
                             {"Open it on another network, such as your phone's hotspot. If it opens there, "
                              "it is this network or its "
                              "provider.",
                              "If you use a VPN, switch it off, or on, and look again."});
  }
  // An answer without TLS is put down to the website when our server saw the same, and also when
  // the server could not be asked. Had the server seen a secure page, the block above would have
  // returned.
  if (reason == NoCertificate::TlsFailed && (state == SiteState::NotSecure || state == SiteState::Unknown)) {
    return Explanation::make(
        SiteVerdict::Website, site + " has no secure page",
        "It answers, and makes no secure (HTTPS) connection: what you type there could be read on "
        "the way.",
        {"Type no password there, and pay nothing.",
         "If you know the owner, tell them. A certificate costs nothing at Let's Encrypt."});
  }
  // Both sides failed, so “Nothing is wrong here” can be said. The last return below cannot say
  // it, since it has only this computer's view to go by.
  if (state == SiteState::NoAddress || state == SiteState::NoAnswer || state == SiteState::NotSecure) {
    return Explanation::make(
        SiteVerdict::Down, site + " answers nobody at the moment",
        "Neither this computer nor our server gets its secure page. Nothing is wrong here.",
        {"Try again later. If you know the owner, tell them."});
  }
  // The claim that this computer reaches the internet rests on decide(), which has already
  // returned Offline for a missing certificate without a connection.
  return Explanation::make(
      SiteVerdict::Down, site + " does not answer",
      "This computer reaches the internet, and gets no answer from this website. Our server could "
      "not be asked whether it gets one." +
          proxy_sentence(r.routes),
      {"Try again later, or on another network, such as your phone's hotspot."});
}

// ---- The explanations of the decision itself ----

Explanation fine(const Reading& r) {
  // Three strengths of evidence, strongest first: the same certificate as our server, another one,
  // or no comparison. The middle text calls the server's certificate good too, so trusted_here()
  // comes here only when the server has none or one without a problem.
  std::string why;
  if (r.same()) {
    why = "This computer is given the website's real certificate, the same as our server, and trusts it.";
  } else if (r.server != nullptr) {
    why =
        "This computer trusts the certificate it is given. Our server is given another one, which is good "
        "too: "
        "large websites have several.";
  } else {
    why = "This computer trusts the certificate it is given. Our server could not be asked, to compare.";
  }
  std::vector<std::string> steps = {
      "Open the website again. If the warning came from a Wi-Fi's sign-in page, or the owner has just "
      "renewed the "
      "certificate, it is gone."};
  // Only the first known interceptor among the added makers gets a step. It is a hint and not a
  // finding: this check met a good certificate, but a product may filter browsers alone.
  for (const auto& added : r.found.added_roots) {
    if (auto interceptor = known_interceptor(added)) {
      steps.push_back(
          interceptor->name +
          " is on this computer, and may open the connections of browsers only, which this check is not. "
          "Switch off its scanning of secure (HTTPS) connections, and look again.");
      break;
    }
  }
  // Both of the last steps begin with “Still there?” and follow on from the steps before them, so
  // a new step has to fit into that order.
  steps.push_back(
      "Still there? Try another browser. If only one shows it, switch off what was added to that browser "
      "(its "
      "extensions), one by one.");
  steps.push_back(
      "Still there? On the warning, press “Advanced”: the short code there, such as "
      "NET::ERR_CERT_DATE_INVALID, says "
      "what the browser did not like. Send it to our support with this result.");
  auto e = Explanation::make(SiteVerdict::Fine, "Nothing is wrong with " + r.site + " from here", why, steps);
  // make() does not set a status. Without this line the verdict Fine would carry whatever the type
  // starts with.
  e.status = HealthStatus::Ok;
  return e;
}

// A certificate of a maker this computer was told to trust, which browsers
// elsewhere do not know.
Explanation fine_on_this_computer(const Reading& r, const SiteCertificate& c) {
  // Leaves the steps empty, as there is nothing to do on this computer. The reason still tells
  // that others see a warning, because the maker is trusted here by a local decision.
  auto e =
      Explanation::make(SiteVerdict::Fine, r.site + " is fine on this computer",
                        "Its certificate was made by “" + c.issuer +
                            "”, whom this computer was told to trust. Browsers on other computers show the "
                            "warning.",
                        {});
  e.status = HealthStatus::Ok;
  return e;
}

Explanation trusted_here(const Reading& r) {
  // Needs a certificate here that this computer accepts; decide() checks that with fine_here().
  // Being accepted is not enough for a clean answer, since an added maker or our server's view may
  // still show trouble.
  const SiteCertificate& c = r.here->certificate;
  const auto interceptor = interceptor_of(c);
  const auto& added = r.found.added_roots;
  // Either form of the maker's name may match an entry among the added ones, so both are looked
  // up.
  const bool is_added = std::find(added.begin(), added.end(), c.issuer_common_name) != added.end() ||
                        std::find(added.begin(), added.end(), c.issuer) != added.end();
  // The same certificate at our server shows that nothing in between replaced it, even when its
  // maker was added here. Otherwise the block is only for makers that were neither added nor known
  // as interceptors; the rest is handled below as possible interception.
  if (r.same() || (!is_added && !interceptor)) {
    if (r.server == nullptr || r.server->problem == CertificateProblem::None) return fine(r);
    const ProblemKind kind = kind_of(r.server->problem);
    // Stands apart from the other kinds because accepting the certificate here proves little: some
    // programs find the missing part by themselves. The website is named whether or not the two
    // certificates are the same.
    if (kind == ProblemKind::Chain) return website_problem(r, c, ProblemKind::Chain);
    if (kind == ProblemKind::Maker) {
      // Our server does not know the maker and this computer accepts the very same certificate, so
      // the trust is a local matter. With two different certificates it is the server's copy that
      // gets the blame.
      if (r.same()) return fine_on_this_computer(r, c);
      return one_server_out_of_date(r, server_certificate(r), ProblemKind::Maker);
    }
    // For the kinds that remain, one and the same certificate puts the fault on the whole website,
    // and two different ones on just one of its servers.
    if (r.same()) return website_problem(r, c, kind);
    return one_server_out_of_date(r, server_certificate(r), kind);
  }
  // A maker added to this computer's trusted ones, and no certificate of our
  // server's to compare: nothing says that another answers in the website's
  // place. A company's or a developer's own sites are made so.
  if (r.server == nullptr && !interceptor) return fine_on_this_computer(r, c);
  // The product is named only when the maker's name was recognised. Otherwise the maker is merely
  // one added to this computer, so the usual possibilities are listed.
  const std::string who = interceptor ? "It looks like " + interceptor->name + "."
                                      : "An antivirus, a company's filter or a developer's tool does that.";
  auto e = Explanation::make(SiteVerdict::OpenedTrusted, "Something opens this computer's secure connections",
                             r.site + " comes here with a certificate made by “" + c.issuer_common_name +
                                 "”, and not with its own. " + who +
                                 " This computer trusts it, so most browsers show nothing. Firefox and some apps "
                                 "keep a list of their own, and show "
                                 "the warning.",
                             {"If you know it, and only one browser or app shows the warning: switch off its "
                              "scanning of secure (HTTPS) "
                              "connections, or use another browser.",
                              "If you do not know it, type no password. The page Watching lists who "
                              "can read this computer's web "
                              "traffic."});
  // Being trusted does not soften this: such a maker can pass for any website precisely because
  // this computer accepts it.
  if (interceptor && interceptor->kind == InterceptorKind::UnsafeRoot) e.status = HealthStatus::Failing;
  return e;
}

// Handles a certificate that this computer refused, and reads both here and its problem without a
// test, so decide() must have ruled out the other cases. It splits three ways: no certificate from
// our server, a different one, or the same one. Each way reads the same local problem differently.
Explanation refused_here(const Reading& r) {
  const SiteCertificate& c = r.here->certificate;
  const LocalProblem problem = local_problem(*r.here->problem);
  const auto interceptor = interceptor_of(c);
  if (r.server == nullptr) {
    // A recognised product explains the refusal better than the problem itself does. false,
    // because there is no server certificate with which to clear the website.
    if (interceptor) return something_opens(r, c, interceptor, false);
    // Every case returns, and the code after this block relies on that, since it reads r.server
    // without a null test. A new LocalProblem needs a case that returns too.
    switch (problem) {
      case LocalProblem::Name: {
        auto e = website_problem(r, c, ProblemKind::Name);
        // Where the hosts file leads the name, that line is told instead.
        if (!r.hosts_elsewhere()) {
          e.add_step(
              "If the website opens on another network, such as your phone's hotspot, it is this network "
              "that leads its name to the wrong place.");
        }
        return e;
      }
      case LocalProblem::Revoked:
        return withdrawn(r, c);
      case LocalProblem::Dates: {
        // The maker is trusted: only the dates do not hold. With the clock
        // not compared (a clock that is wrong in the other direction is the
        // clock rule's), the certificate is said to be out of date, and the
        // clock named as the other cause.
        auto e = website_problem(r, c, r.found.now < c.not_before ? ProblemKind::Early : ProblemKind::Ended);
        // When the clock was compared, clock_rule() has already looked at it and passed, so this
        // hint would only distract.
        if (!r.clock_known()) {
          e.add_step("This computer's clock says " + time_text(r.found.now, r.zone) +
                     ", and could not be compared just now. If that is wrong, set it right, and check again.");
        }
        return e;
      }
      case LocalProblem::MakerNotTrusted:
      case LocalProblem::Other:
        return not_trusted(r, c);
    }
  }
  // From here on our server has a certificate as well, so !same() now does mean two different
  // ones.
  if (!r.same()) {
    // The website is in order as seen from outside, so what differs here is the cause. Each path
    // in this block returns, and the code below it can count on a server certificate with a
    // problem.
    if (r.server->problem == CertificateProblem::None) {
      if (interceptor) return something_opens(r, c, interceptor, true);
      switch (problem) {
        case LocalProblem::Name:
          return leads_elsewhere(r, c.names);
        case LocalProblem::Revoked:
          return withdrawn(r, c);
        case LocalProblem::Dates:
          // The same maker on both sides suggests an old copy on one of the website's own servers.
          // Another maker, or a hosts line that leads elsewhere, points to a different server,
          // which given_out_of_date() tells.
          if (c.issuer == r.server->issuer && !r.hosts_elsewhere())
            return one_server_out_of_date(r, c, ProblemKind::Ended);
          return given_out_of_date(r, c);
        case LocalProblem::MakerNotTrusted:
        case LocalProblem::Other:
          // Chain and Other end up here without a known product. The last argument has no effect,
          // as it only matters for texts with an interceptor.
          return something_opens(r, c, std::nullopt, false);
      }
    }
    // Still the interceptor's case, but the sentence that clears the website is held back: our
    // server was given a bad certificate too.
    if (interceptor) return something_opens(r, c, interceptor, false);
    // Both certificates are bad and no product is recognised, so the website is named, with the
    // texts filled from what our server saw.
    return website_problem(r, server_certificate(r), kind_of(r.server->problem));
  }
  if (r.server->problem == CertificateProblem::None) {
    // One certificate, accepted by our server and refused here for its maker alone: the difference
    // can only lie in what each side trusts, so neither the website nor the network is blamed.
    if (problem == LocalProblem::MakerNotTrusted) {
      auto e =
          Explanation::make(SiteVerdict::MakersOld, "This computer's list of trusted makers is out of date",
                            r.site + "'s certificate was made by “" + c.issuer +
                                "”, whom our server knows and this computer does not. The system's updates "
                                "bring that list (the ca-certificates package) up to date, unless they are "
                                "switched off or held back.",
                            {"Install the system's updates (in a terminal: “sudo apt update && sudo apt "
                             "upgrade”), and restart.",
                             "Until then, use your phone or another computer for this website."});
      e.place = Place::WindowsUpdate;
      return e;
    }
    if (problem == LocalProblem::Revoked) return withdrawn(r, c);
    // Name, Dates and Other remain, where both sides saw the same certificate and disagree without
    // a clear reason. The answer stays open.
    return not_trusted(r, c);
  }
  return website_problem(r, c, kind_of(r.server->problem));
}

// Claims the case only when the certificate was refused for its dates and the clock can explain
// that. An empty problem also compares unequal to Dates, so an accepted certificate leaves at the
// first test.
std::optional<Explanation> clock_rule(const Reading& r) {
  if (r.here == nullptr || r.here->problem != TrustProblem::Dates) return std::nullopt;
  const SiteCertificate& c = r.here->certificate;
  const std::int64_t now = r.found.now;
  if (r.clock_known()) {
    const std::int64_t offset = *r.found.clock_offset;
    // The offset is this clock minus the real time, so a positive one means that the clock is
    // ahead. With now 5000 and an offset of 4000 the real time is 1000: a certificate good from
    // 900 to 2000 is refused at 5000 but holds at 1000, and the clock is to blame.
    const std::int64_t real = now - offset;
    // Both conditions are needed. A clock that is off is not the cause if the certificate would be
    // refused at the real time too. The first instant of the period counts as valid and the last
    // does not.
    if (std::llabs(offset) >= 60 && c.not_before <= real && real < c.not_after) {
      auto e =
          Explanation::make(SiteVerdict::Clock, "This computer's clock is wrong",
                            "It says " + time_text(now, r.zone) + ", and it is " + time_text(real, r.zone) +
                                ". " + kClockReason + " " + r.site + " is most likely fine.",
                            clock_steps());
      e.place = Place::DateTime;
      return e;
    }
    // The clock was compared and does not explain the refusal, so the guess below, meant for an
    // unknown offset, must not run.
    return std::nullopt;
  }
  // Without a comparison two signs are accepted: a certificate that seems to start in the future,
  // or our own service's certificate being refused as well. One that merely seems to have ended is
  // not enough, since owners do forget to renew; refused_here() then mentions the clock as a
  // second cause.
  if (now < c.not_before || r.found.api_certificate_refused) {
    auto e = Explanation::make(
        SiteVerdict::Clock, "This computer's clock is probably wrong",
        "It says " + time_text(now, r.zone) + ". By that, the website's certificate, good from " +
            day_text(c.not_before, r.zone) + " to " + day_text(c.not_after, r.zone) + ", " +
            (now < c.not_before ? "is not valid yet" : "has ended") + ". " + kClockReason,
        clock_steps());
    e.place = Place::DateTime;
    return e;
  }
  return std::nullopt;
}

// Recognises a host that belongs to a private network, where a warning is normal. An address typed
// as such is judged by its range, a name by its form, and any other name by where it leads.
std::optional<Explanation> own_device_rule(const Reading& r) {
  const std::string bare = trim_two_chars(r.found.host);
  bool own = false;
  // A literal settles the matter either way. A public IPv6 address has no dot, and looks_local()
  // would take it for a local name if it were asked first.
  if (auto literal = address_literal(bare)) {
    own = is_private_address(*literal);
  } else if (looks_local(bare)) {
    own = true;
  } else {
    const auto& here = r.found.dns_addresses;
    own = !here.empty() && std::all_of(here.begin(), here.end(), [](const auto& a) {
      return is_private_address(a) && !unspecified_or_loopback(a);
    }) && r.server_no_address_or_private();
  }
  if (!own) return std::nullopt;
  if (r.here == nullptr) {
    return Explanation::make(
        SiteVerdict::NotFoundHere, r.site + " does not answer",
        "It is a device on a network of its own and not a website on the internet, so only a "
        "computer on that network can open it.",
        {"Check that the device is on, and that this computer is on the same network. For a "
         "company's own machine, that may need its VPN."});
  }
  // Has to come before the last return, which takes every refused certificate as the expected
  // warning, whatever its problem.
  if (r.fine_here()) {
    auto e = Explanation::make(
        SiteVerdict::Fine, "Nothing is wrong with " + r.site,
        "It is a device on your own network, and this computer trusts its certificate.", {});
    e.status = HealthStatus::Ok;
    return e;
  }
  return Explanation::make(
      SiteVerdict::OwnDevice, r.site + " is a device on your own network",
      "Routers, printers, cameras and a company's own machines make their certificates themselves, "
      "and no browser knows those. So the warning is expected there.",
      {"If it is your own device and you typed its address yourself, you can go on past the "
       "warning.",
       "If a message or a website sent you there, do not."});
}

Explanation decide(const Reading& r) {
  const SiteFacts& f = r.found;
  // Comes first because a wrong clock makes good certificates fail on any network and any device,
  // and the later rules would blame something else for it.
  if (auto clock = clock_rule(r)) return *clock;
  // An accepted certificate shows that the sign-in page did not get in the way of this website, so
  // the rule is skipped then.
  if (f.intercepted && !r.fine_here()) {
    auto e = Explanation::make(
        SiteVerdict::SignIn, "This network wants you to sign in first",
        "It answers with a page of its own in the place of every website, as the Wi-Fi of hotels, airports "
        "and cafés "
        "does. Browsers show the warning rather than let that page pass for the website you asked for.",
        {"Open the network's sign-in page, and sign in or accept its terms.",
         "Then open the website again. If the warning is still there, check it here once more."});
    e.place = Place::SignIn;
    return e;
  }
  // Stands after the sign-in rule, so a network that intercepts and lets nothing through is told
  // as one that wants a sign-in. A certificate seen here rules this out, since something did
  // answer.
  if (r.here == nullptr && !f.online) {
    return Explanation::make(
        SiteVerdict::Offline, "This computer does not reach the internet",
        "Neither " + r.site + " nor anything else answered it just now.",
        {"Check the Wi-Fi or the cable, and whether another device on the same network gets "
         "through.",
         "Then check the website again."});
  }
  // Comes before the hosts and blocker rules, so a local name that is listed in the hosts file is
  // still told as a device and not as a redirection.
  if (auto own = own_device_rule(r)) return *own;
  // A hosts line names the cause where it is the cause; elsewhere the
  // certificate's own fault is named, with the line beside it.
  if (!r.fine_here() && r.hosts_is_cause()) {
    const bool loopback = unspecified_or_loopback(*f.hosts_entry);
    const std::string where = r.here == nullptr ? (loopback ? "where no website is" : "another server")
                                                : (loopback ? "this computer itself, where a program answers"
                                                            : "another server");
    return Explanation::make(
        SiteVerdict::HostsFile, "This computer's hosts file sends " + r.site + " somewhere else",
        "This computer's hosts file, /etc/hosts, has a line that leads " + f.host + " to " +
            f.hosts_entry->to_string() + ", " + where +
            ". A program that blocks advertisements, a developer or a company may have put it "
            "there. So may malware.",
        {"If you did not put it there, and know nobody who did, run a full scan first.", kTakeHostsLineOut});
  }
  // A loopback answer is a blocker's, unless a website answers there with a
  // certificate of a trusted maker and a fault of its own, or the hosts file
  // gives that address (its line is told beside the certificate's fault).
  if (!r.fine_here() && !r.trusted_maker_fault() && !r.hosts_elsewhere() && !f.dns_addresses.empty() &&
      std::all_of(f.dns_addresses.begin(), f.dns_addresses.end(), unspecified_or_loopback) &&
      !r.server_no_address_or_private()) {
    return Explanation::make(
        SiteVerdict::Blocked, r.site + " is blocked on this computer or this network",
        "Its name leads to " + f.dns_addresses.front().to_string() +
            " here, which is how a blocker answers: Web Protection in Corvantis, a program that "
            "blocks advertisements, or the network's own filter.",
        {"If Web Protection is on, its page lists what it blocked, and why. Think twice before you "
         "allow it.",
         "Open it on another network, such as your phone's hotspot: if it opens there, this "
         "network blocks it."});
  }
  // Past this line r.here is not null, which trusted_here() and refused_here() both need.
  if (r.here == nullptr) return connection_trouble(r);
  auto e = r.fine_here() ? trusted_here(r) : refused_here(r);
  // Applies to accepted certificates as well: a line that leads elsewhere is told even when
  // nothing was refused, because it may explain what the reader sees.
  if (r.hosts_elsewhere()) {
    // The hosts line as a second finding.
    const std::string sentence = hosts_sentence(r);
    // website_problem() and given_out_of_date() may have put the sentence in already. The search
    // leaves out the leading space, so it finds the sentence whatever stands before it.
    if (e.why.find(sentence.substr(1)) == std::string::npos) e.why += sentence;
    // The +2 skips the colon and the space after it, so the step goes on with “in a terminal, run
    // …”.
    e.add_step("If you did not put the hosts file's line there, take it out: " +
               kTakeHostsLineOut.substr(kTakeHostsLineOut.find(':') + 2));
  }
  return e;
}

}  // namespace explain_detail

// Gives the title, the reason and the phrase for the owner, in that order, as the return lists are
// positional. The phrase has no closing full stop and no capital of its own making, because
// callers set it inside a quoted sentence and end it themselves.
ProblemTexts certificate_problem_texts(std::string_view site_view, const SiteCertificate& certificate,
                                       ProblemKind kind, const date::time_zone* zone) {
  const std::string site(site_view);
  switch (kind) {
    case ProblemKind::Ended: {
      const std::string day = day_text(certificate.not_after, zone);
      return {site + "'s certificate has ended",
              "It was good until " + day + ", and the website's owner has not renewed it.",
              "the certificate of " + site + " ended on " + day};
    }
    case ProblemKind::Early: {
      const std::string day = day_text(certificate.not_before, zone);
      return {site + "'s certificate is not valid yet", "It is good from " + day + ".",
              "the certificate of " + site + " is only good from " + day};
    }
    case ProblemKind::Name: {
      const std::string names = names_text(certificate.names);
      return {"The website has no certificate for " + site, "The one it gives is for " + names + ".",
              site + " answers with a certificate for " + names};
    }
    case ProblemKind::Chain:
      return {site + " gives only half of its certificate",
              "The part that links it to its maker is missing. Some browsers find that part by themselves; "
              "others, and "
              "most apps, show the warning.",
              site + " gives its certificate without its maker's (the “chain”)"};
    // Shares the return after the switch, so a value without a case is also told as an unknown
    // maker.
    case ProblemKind::Maker:
      break;
  }
  return {"Browsers do not know who made " + site + "'s certificate",
          certificate.self_issued ? "The website made it for itself."
                                  : "It was made by “" + certificate.issuer + "”.",
          "the certificate of " + site + " is not from a maker that browsers know"};
}

// Starts with a space so that it can be added to a finished sentence, and is empty when there is
// no route to tell. Only the first usable route is named.
std::string proxy_sentence(const std::vector<ProxyRoute>& routes) {
  for (const auto& route : routes) {
    // A program that is not there carries no traffic, so the sentence would be untrue for it.
    // connection_trouble() gives that case an explanation of its own.
    if (route.kind == ProxyRoute::Kind::MissingProgram) continue;
    if (route.kind == ProxyRoute::Kind::LocalProgram)
      return " This computer's web traffic goes through " + route.name + ".";
    return " This computer's web traffic goes through a proxy, " + route.name + ".";
  }
  return "";
}

// Ties the steps together: it fills the Reading, takes the decision, adds a remark on the clock
// and moves the texts into the result. The Reading borrows from found and does not leave this
// function.
SiteCheckResult explain(const SiteFacts& found, const date::time_zone* zone) {
  explain_detail::Reading r{found, zone};
  // get_if gives null when the facts hold a NoCertificate, and that null is what the rules test
  // for.
  r.here = std::get_if<CertificateSeen>(&found.certificate);
  // Both tests count: a certificate recorded under another state is ignored, so server is set only
  // when our server saw the website.
  if (found.saw.state == SiteState::Seen && found.saw.certificate) r.server = &*found.saw.certificate;
  r.routes = proxy_routes(found.proxies);
  r.site = found.site;
  Explanation e = explain_detail::decide(r);
  // The bar is higher than the 60 in clock_rule(), because here the clock did not cause the
  // trouble. An offset of 100 goes unmentioned and one of 400 adds a step. When the verdict is
  // Clock its own steps already cover it.
  if (found.clock_offset && std::llabs(*found.clock_offset) >= 300 && e.cause != SiteVerdict::Clock) {
    e.add_step("This computer's clock is " + clock_difference_text(*found.clock_offset) +
               ". Set it right too: with a wrong clock browsers refuse good websites.");
    // A place chosen by the decision goes with the main cause and must not be replaced by this
    // side remark.
    if (!e.place) e.place = Place::DateTime;
  }
  SiteCheckResult result;
  result.site = found.site;
  result.cause = e.cause;
  result.status = e.status;
  // Moves the texts out of e, so anything that adds to them, such as the clock step, has to run
  // before this.
  result.title = std::move(e.title);
  result.why = std::move(e.why);
  result.steps = std::move(e.steps);
  // Built from the same facts and not from the decision, so this list does not change with the
  // verdict.
  result.facts = facts(found, zone);
  result.place = e.place;
  return result;
}

}  // namespace app_lib::engine::site_check
