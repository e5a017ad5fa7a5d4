/*
 * Checks how gathered facts become a verdict with its title, reason, steps and place, and how each
 * piece of wording is built. No network or real clock is used: the facts are made by hand around
 * the fixed moment kNow. A test starts from public_site(), sets the certificate given on this
 * computer with here() and the one our server was given with server_saw(), then passes the facts
 * to run(). Equal hashes mean that both sides were given the same certificate, and many verdicts
 * turn on that. Whole sentences are compared, so a change of wording in the explanations has to be
 * made here too.
 */
#include "engine/site_check/explain.h"

#include <date/tz.h>
#include <gtest/gtest.h>

namespace site_explain_test {

using namespace app_lib::engine::site_check;
using app_lib::site_check::ProxyFinding;
using app_lib::site_check::ProxyKind;

// A fixed zone keeps the expected days and times the same on every machine.
const date::time_zone* utc() {
  return date::locate_zone("UTC");
}

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

// make_address throws on a malformed address, so a typing mistake in a test fails at once.
asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

// A certificate for example.com good from 02-Dec-2025 to 02-Mar-2026, so kNow lies inside its
// dates. The hash is just a label to compare with the server's.
SiteCertificate certificate(std::string sha = "aa", std::string maker = "Good Makers") {
  SiteCertificate c;
  c.sha256 = std::move(sha);
  c.issuer = maker;
  // maker is used twice, so it is copied into issuer above and not moved.
  c.issuer_common_name = maker + " CA";
  c.names = {"example.com"};
  c.not_before = kNow - 30 * kDay;
  c.not_after = kNow + 60 * kDay;
  return c;
}

// A site with a public address here and at the server, the clock right.
SiteFacts public_site() {
  // The certificate and the server's view are left for here() and server_saw(). The result is a
  // fresh value, so a case can change its facts without touching another's.
  SiteFacts f;
  f.site = "example.com";
  f.host = "example.com";
  f.now = kNow;
  f.clock_offset = 0;
  f.online = true;
  f.dns_addresses = {ip("93.184.216.34")};
  f.server_addresses = {ip("93.184.216.34")};
  return f;
}

// Takes the same end date as certificate(), so that only the hash, the maker or the problem makes
// the two sides differ.
void server_saw(SiteFacts& f, std::string sha, CertificateProblem problem = CertificateProblem::None,
                std::string issuer = "Good Makers") {
  f.saw.state = SiteState::Seen;
  SeenCertificate seen;
  seen.sha256 = std::move(sha);
  seen.issuer = std::move(issuer);
  seen.until = kNow + 60 * kDay;
  seen.problem = problem;
  f.saw.certificate = seen;
}

// Replaces whatever certificate was set before. No problem means that this computer trusts the
// certificate.
void here(SiteFacts& f, SiteCertificate c, std::optional<TrustProblem> problem = std::nullopt,
          Revocation revocation = Revocation::NotKnown) {
  f.certificate = CertificateSeen{std::move(c), problem, revocation};
}

SiteCheckResult run(const SiteFacts& f) {
  return explain(f, utc());
}

// Several rules could fit some of these facts, so the cases also fix the order of the rules. Each
// differs from public_site() only in the facts that should decide it.
TEST(SiteExplainTest, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* what;
    SiteFacts facts;
    SiteVerdict cause;
    std::string title;
  };
  std::vector<Case> cases;
  {
    SiteFacts f = public_site();
    here(f, certificate());
    server_saw(f, "aa");
    cases.push_back({"fine", f, SiteVerdict::Fine, "Nothing is wrong with example.com from here"});
  }
  {
    SiteFacts f = public_site();
    // Being offline comes before everything that could be said of the website, about which nothing
    // was found out.
    f.online = false;
    f.saw = {};
    cases.push_back({"offline", f, SiteVerdict::Offline, "This computer does not reach the internet"});
  }
  {
    SiteFacts f = public_site();
    f.intercepted = true;
    // An untrusted certificate from another maker could also pass for something opening
    // connections, but a network that intercepts is named first.
    here(f, certificate("bb", "Hotel Wifi"), TrustProblem::Chain);
    cases.push_back({"sign-in", f, SiteVerdict::SignIn, "This network wants you to sign in first"});
  }
  {
    SiteFacts f = public_site();
    f.intercepted = true;  // not blamed when the certificate is trusted
    here(f, certificate());
    cases.push_back({"sign-in trusted", f, SiteVerdict::Fine, "Nothing is wrong with example.com from here"});
  }
  {
    SiteFacts f = public_site();
    // An address that leads nowhere, while the server found a public one, means blocking. The
    // server getting no answer from the website does not change that.
    f.dns_addresses = {ip("0.0.0.0")};
    f.saw.state = SiteState::NoAnswer;
    f.certificate = NoCertificate::NoConnection;
    cases.push_back(
        {"blocked", f, SiteVerdict::Blocked, "example.com is blocked on this computer or this network"});
  }
  {
    SiteFacts f = public_site();
    f.dns_addresses = {ip("0.0.0.0")};
    // The same dead address as in the case before, but the server finds no address either, so
    // nothing here is blamed.
    f.saw.state = SiteState::NoAddress;
    f.certificate = NoCertificate::NoConnection;
    cases.push_back(
        {"not blocked: server finds none", f, SiteVerdict::Down, "example.com answers nobody at the moment"});
  }
  {
    SiteFacts f = public_site();
    // The line differs from the address the server found, and nothing answers there, so the line
    // is the cause.
    f.hosts_entry = ip("127.0.0.1");
    f.certificate = NoCertificate::NoConnection;
    cases.push_back({"hosts file", f, SiteVerdict::HostsFile,
                     "This computer's hosts file sends example.com somewhere else"});
  }
  {
    SiteFacts f = public_site();
    f.hosts_entry = ip("93.184.216.34");  // what the server sees too: not blamed
    f.certificate = NoCertificate::NoConnection;
    f.saw.state = SiteState::NoAnswer;
    cases.push_back({"hosts file agrees", f, SiteVerdict::Down, "example.com answers nobody at the moment"});
  }
  {
    SiteFacts f = public_site();
    f.proxies = {ProxyFinding{ProxyKind::Program, "a program at port 8888"}};
    // The name is not resolved either, yet the program that is not there is the cause: the proxy
    // is judged before the missing name.
    f.certificate = NoCertificate::NotResolved;
    f.dns_addresses.clear();
    cases.push_back({"missing proxy", f, SiteVerdict::Proxy,
                     "This computer sends its web traffic to a program that is not there"});
  }
  {
    SiteFacts f = public_site();
    f.certificate = NoCertificate::NotResolved;
    f.dns_addresses.clear();
    // Not resolved here and only a private address at the server: for the public there is no such
    // site.
    f.saw.state = SiteState::Private;
    cases.push_back({"no such site", f, SiteVerdict::NoSuchSite, "There is no website at example.com"});
  }
  {
    SiteFacts f = public_site();
    f.certificate = NoCertificate::NotResolved;
    f.dns_addresses.clear();
    // The server was given a certificate, so the site exists and only this network fails to find
    // it.
    server_saw(f, "aa");
    cases.push_back(
        {"not found here", f, SiteVerdict::NotFoundHere, "This network does not find example.com"});
  }
  {
    SiteFacts f = public_site();
    // The name resolves and the server gets through, but the connection from here is cut, so the
    // fault lies between the two.
    f.certificate = NoCertificate::CutOff;
    server_saw(f, "aa");
    cases.push_back(
        {"on the way", f, SiteVerdict::OnTheWay, "example.com answers our server, but not this computer"});
  }
  {
    SiteFacts f = public_site();
    f.certificate = NoCertificate::TlsFailed;
    f.saw.state = SiteState::NotSecure;
    cases.push_back({"no secure page", f, SiteVerdict::Website, "example.com has no secure page"});
    // push_back copied f, so the case above keeps its server view. Without one, the failed
    // handshake here is enough for the same verdict.
    f.saw = {};
    cases.push_back(
        {"no secure page, server not asked", f, SiteVerdict::Website, "example.com has no secure page"});
  }
  {
    SiteFacts f = public_site();
    // Another certificate than the server's, from a maker not trusted here. The maker is not in
    // the table of known interceptors, so the title names nobody.
    here(f, certificate("bb", "Odd Maker"), TrustProblem::Chain);
    server_saw(f, "aa");
    cases.push_back({"unnamed interceptor", f, SiteVerdict::Opened,
                     "Something opens this computer's secure connections"});
  }
  {
    SiteFacts f = public_site();
    // The hashes differ as in the case before. The maker is trusted this time and only the name is
    // wrong, which points to another server and not to an interceptor.
    here(f, certificate("bb", "Odd Maker"), TrustProblem::Name);
    server_saw(f, "aa");
    cases.push_back(
        {"elsewhere", f, SiteVerdict::Elsewhere, "Another server answers in example.com's place"});
  }
  {
    SiteFacts f = public_site();
    // Both sides were given the same certificate and the server finds no fault with it, so the
    // fault is in this computer's list of makers.
    here(f, certificate("aa"), TrustProblem::Chain);
    server_saw(f, "aa");
    cases.push_back(
        {"makers old", f, SiteVerdict::MakersOld, "This computer's list of trusted makers is out of date"});
  }
  {
    SiteFacts f = public_site();
    here(f, certificate("aa"), TrustProblem::Revoked);
    f.saw = {};
    cases.push_back({"withdrawn", f, SiteVerdict::Website, "example.com's certificate was withdrawn"});
  }
  {
    SiteFacts f = public_site();
    here(f, certificate("aa"), TrustProblem::Other);
    f.saw = {};
    cases.push_back(
        {"not known", f, SiteVerdict::NotKnown, "This computer does not trust example.com's certificate"});
  }
  {
    SiteFacts f = public_site();
    here(f, certificate("aa"));
    // The server objects to the same certificate that is trusted here. The verdict stays Fine, but
    // the title promises it for this computer only.
    server_saw(f, "aa", CertificateProblem::Other);
    cases.push_back({"fine on this computer", f, SiteVerdict::Fine, "example.com is fine on this computer"});
  }
  {
    SiteFacts f = public_site();
    here(f, certificate("aa"));
    // The hash differs and the server's copy has ended, while the one given here is good: the
    // website has several servers and one of them is at fault.
    server_saw(f, "cc", CertificateProblem::Ended);
    cases.push_back(
        {"one server", f, SiteVerdict::Website, "One of example.com's servers gives a bad certificate"});
  }
  for (const auto& c : cases) {
    auto result = run(c.facts);
    EXPECT_EQ(result.cause, c.cause) << c.what << ": " << result.title;
    EXPECT_EQ(result.title, c.title) << c.what;
  }
}

TEST(SiteExplainTest, ClockRules) {
  SiteFacts f = public_site();
  auto c = certificate();
  c.not_after = kNow - kDay;  // ended by this computer's clock
  here(f, c, TrustProblem::Dates);
  f.clock_offset = 3 * 3600;  // 3 hours ahead: the real time is inside the dates
  // This clock says midnight and runs 3 hours ahead, so the real time is 9 pm. The certificate
  // ends at 11 pm: over by this clock, still good in truth.
  c.not_after = kNow - 3600;
  here(f, c, TrustProblem::Dates);
  auto wrong = run(f);
  EXPECT_EQ(wrong.cause, SiteVerdict::Clock);
  EXPECT_EQ(wrong.title, "This computer's clock is wrong");
  EXPECT_EQ(wrong.place, Place::DateTime);
  EXPECT_EQ(wrong.steps.size(), 3u);  // no extra clock step
  EXPECT_EQ(wrong.why,
            "It says 01-Jan-2026, 12:00 am, and it is 31-Dec-2025, 9:00 pm. A certificate is good between "
            "two dates, "
            "so with a wrong clock browsers refuse good websites. example.com is most likely fine.");

  // With 30 seconds of difference the real time is 11:59:30 pm, still after the end at 11 pm. The
  // clock cannot explain the refusal, so the website is at fault.
  f.clock_offset = 30;
  auto ended = run(f);
  EXPECT_EQ(ended.cause, SiteVerdict::Website);
  EXPECT_EQ(ended.title, "example.com's certificate has ended");

  // The clock not compared: the certificate of a trusted maker is out of
  // date, and the clock is named as the other cause.
  f.clock_offset.reset();
  auto not_compared = run(f);
  EXPECT_EQ(not_compared.cause, SiteVerdict::Website);
  EXPECT_EQ(not_compared.title, "example.com's certificate has ended");
  ASSERT_FALSE(not_compared.steps.empty());
  EXPECT_EQ(not_compared.steps.back(),
            "This computer's clock says 01-Jan-2026, 12:00 am, and could not be compared just now. If that is "
            "wrong, set it right, and check again.");
  // Our own server's certificate was refused as well. With two refusals and no time to compare,
  // the clock becomes the likely cause, and the title says only probably.
  f.api_certificate_refused = true;
  auto probably = run(f);
  EXPECT_EQ(probably.cause, SiteVerdict::Clock);
  EXPECT_EQ(probably.title, "This computer's clock is probably wrong");
}

// Where a website answers with a certificate, its own fault is the cause,
// whatever leads the name to where it answers; a hosts file's line that does
// is told beside it, in the why and as the last step. The line is the cause
// only where nothing answers, or where our server is given the website's good
// certificate and here another comes. No advice names Windows' tools or paths.
TEST(SiteExplainTest, ACertificateFaultWhereAWebsiteAnswersIsNamed) {
  auto made = [](std::string sha, std::string maker) {
    auto c = certificate(std::move(sha), std::move(maker));
    c.names = {"trial.test"};
    return c;
  };
  // Ended two days before kNow, on 30-Dec-2025, the day the expected sentences name.
  auto ended = made("ee", "Trial Sites");
  ended.not_before = kNow - 90 * kDay;
  ended.not_after = kNow - 2 * kDay;
  auto other_name = made("ef", "Trial Sites");
  other_name.names = {"other.test"};
  auto own = made("f0", "trial.test");
  // Marks a certificate that is its own maker, for which the reason says that it vouches for
  // itself.
  own.self_issued = true;
  // The name leads to this computer with or without the hosts line, so the line is the only
  // difference. The clock is not compared and the server has seen nothing unless a case adds it.
  auto local = [&](bool hosts_line) {
    SiteFacts f;
    f.site = f.host = "trial.test";
    f.now = kNow;
    f.online = true;
    f.dns_addresses = {ip("127.0.0.1")};
    if (hosts_line) f.hosts_entry = ip("127.0.0.1");
    return f;
  };
  // The sentence that tells of the hosts line beside another cause. It names the file by this
  // system's path.
  const std::string kLine =
      "This computer's hosts file, /etc/hosts, leads trial.test to 127.0.0.1, and the certificate is the one "
      "given there.";
  struct Case {
    const char* what;
    SiteFacts facts;
    SiteVerdict cause;
    std::string title;
    // Only a part of the reason has to match, so a case can pick the sentence that matters to it.
    std::string why_holds;
  };
  std::vector<Case> cases;
  {
    SiteFacts f = local(true);
    here(f, ended, TrustProblem::Dates);
    cases.push_back({"hosts line, ended certificate", f, SiteVerdict::Website,
                     "trial.test's certificate has ended", kLine});
  }
  {
    SiteFacts f = local(false);
    here(f, ended, TrustProblem::Dates);
    cases.push_back({"loopback answer, ended certificate", f, SiteVerdict::Website,
                     "trial.test's certificate has ended", "It was good until 30-Dec-2025"});
  }
  {
    SiteFacts f = local(true);
    here(f, other_name, TrustProblem::Name);
    cases.push_back({"hosts line, a certificate for another name", f, SiteVerdict::Website,
                     "The website has no certificate for trial.test",
                     "The one it gives is for other.test. " + kLine});
  }
  {
    SiteFacts f = local(true);
    here(f, own, TrustProblem::Chain);
    cases.push_back({"hosts line, a certificate that vouches for itself", f, SiteVerdict::NotKnown,
                     "This computer does not trust trial.test's certificate",
                     "It vouches for itself, as “trial.test”."});
  }
  {
    SiteFacts f = local(true);
    here(f, made("ff", "Own Blocker"), TrustProblem::Chain);
    cases.push_back({"hosts line, a maker not trusted", f, SiteVerdict::NotKnown,
                     "This computer does not trust trial.test's certificate", kLine});
  }
  {
    SiteFacts f = local(true);
    auto good = made("f1", "Office Sites");
    good.issuer_common_name = "Office Sites CA";
    here(f, good);
    // The added root is matched with the maker's common name. The certificate counts as good here,
    // but the reason warns that browsers elsewhere do not know this maker.
    f.added_roots = {"Office Sites CA"};
    cases.push_back(
        {"hosts line, a good certificate of a maker added here", f, SiteVerdict::Fine,
         "trial.test is fine on this computer",
         "whom this computer was told to trust. Browsers on other computers show the warning. " + kLine});
  }
  {
    SiteFacts f = local(true);
    // The clock is right and the server has a good certificate, so the ended one must come from
    // another server. Its maker is trusted here, and so the hosts line is not made the cause.
    f.clock_offset = 0;
    here(f, ended, TrustProblem::Dates);
    server_saw(f, "aa");
    f.server_addresses = {ip("93.184.216.34")};
    cases.push_back({"hosts line, our server given a good one, an ended one here", f, SiteVerdict::Elsewhere,
                     "Another server answers in trial.test's place",
                     "made by “Trial Sites”, whom this computer trusts, and it ended on 30-Dec-2025"});
  }
  {
    SiteFacts f = local(true);
    // Differs from the case above only in the certificate: this maker is not trusted, and that
    // makes the hosts line the cause.
    here(f, made("ff", "Own Blocker"), TrustProblem::Chain);
    server_saw(f, "aa");
    f.server_addresses = {ip("93.184.216.34")};
    cases.push_back({"hosts line, our server given a good one, an untrusted one here", f,
                     SiteVerdict::HostsFile, "This computer's hosts file sends trial.test somewhere else",
                     "to 127.0.0.1, this computer itself, where a program answers."});
  }
  {
    SiteFacts f = local(true);
    f.certificate = NoCertificate::NoConnection;
    cases.push_back({"hosts line, nothing answers", f, SiteVerdict::HostsFile,
                     "This computer's hosts file sends trial.test somewhere else", "where no website is."});
  }
  for (const auto& c : cases) {
    const auto result = run(c.facts);
    EXPECT_EQ(result.cause, c.cause) << c.what << ": " << result.title;
    EXPECT_EQ(result.title, c.title) << c.what;
    EXPECT_NE(result.why.find(c.why_holds), std::string::npos) << c.what << ": " << result.why;
    // This wording belongs to the verdict that blames the hosts file. It must not slip into a
    // reason that names another cause.
    if (c.cause != SiteVerdict::HostsFile) {
      EXPECT_EQ(result.why.find("where a program answers"), std::string::npos)
          << c.what << ": " << result.why;
    }
    for (const auto& step : result.steps) {
      for (const char* word : {"Windows", "Notepad", "C:\\", "System32"})
        EXPECT_EQ(step.find(word), std::string::npos) << c.what << ": " << step;
    }
    // Whatever the verdict, even Fine, a hosts line is followed by advice on how to change it, and
    // that advice comes last.
    if (c.facts.hosts_entry) {
      ASSERT_FALSE(result.steps.empty()) << c.what;
      EXPECT_NE(result.steps.back().find("“sudoedit /etc/hosts”"), std::string::npos) << c.what;
    }
  }
}

// The advice of every explanation is in this computer's words: no Windows
// tool, setting or path.
TEST(SiteExplainTest, AdviceNamesThisComputersOwnTools) {
  // Four sets of facts whose advice depends on the system: a wrong clock, a missing proxy program,
  // an old list of makers and a maker added to this computer.
  std::vector<SiteFacts> all;
  {
    SiteFacts f = public_site();
    f.clock_offset = 3 * 3600;
    auto c = certificate();
    c.not_after = kNow - 3600;
    here(f, c, TrustProblem::Dates);
    all.push_back(f);
  }
  {
    SiteFacts f = public_site();
    f.proxies = {ProxyFinding{ProxyKind::Program, "a program at port 8888"}};
    f.certificate = NoCertificate::NotResolved;
    f.dns_addresses.clear();
    all.push_back(f);
  }
  {
    SiteFacts f = public_site();
    here(f, certificate("aa"), TrustProblem::Chain);
    server_saw(f, "aa");
    all.push_back(f);
  }
  {
    SiteFacts f = public_site();
    // The certificate is trusted through this added root but differs from the server's, as happens
    // when a program on the computer opens connections.
    f.added_roots = {"Odd Root"};
    auto c = certificate("bb", "Odd Root");
    c.issuer_common_name = "Odd Root";
    here(f, c);
    server_saw(f, "aa");
    all.push_back(f);
  }
  for (const auto& f : all) {
    const auto result = run(f);
    // Title, reason and steps are joined into one text, so one search covers everything the user
    // reads.
    std::string text = result.title + " " + result.why;
    for (const auto& step : result.steps) text += " " + step;
    for (const char* word : {"Windows", "Notepad", "Sync now", "Use a proxy server"})
      EXPECT_EQ(text.find(word), std::string::npos) << result.title << ": " << text;
  }
}

TEST(SiteExplainTest, ClockStepJoinsAtFiveMinutes) {
  SiteFacts f = public_site();
  f.certificate = NoCertificate::NotResolved;
  f.dns_addresses.clear();
  f.saw.state = SiteState::NoAddress;
  // 300 seconds is the first difference that counts as a wrong clock. 299 seconds, tested below,
  // adds no step.
  f.clock_offset = 300;
  auto off = run(f);
  ASSERT_FALSE(off.steps.empty());
  EXPECT_EQ(
      off.steps.back(),
      "This computer's clock is 5 minutes ahead. Set it right too: with a wrong clock browsers refuse good "
      "websites.");
  // The place follows the added clock step, although the clock is not why the website was not
  // found.
  EXPECT_EQ(off.place, Place::DateTime);
  f.clock_offset = 299;
  auto right = run(f);
  EXPECT_EQ(right.steps.size(), 1u);
  EXPECT_EQ(right.place, std::nullopt);
}

TEST(SiteExplainTest, OwnDevices) {
  // The certificate is always an untrusted one from another maker, so the host, its addresses and
  // the server's view decide whether this is a device of one's own.
  auto device = [](std::string host, std::vector<asio::ip::address> addresses, SiteState state) {
    SiteFacts f = public_site();
    f.site = f.host = std::move(host);
    f.dns_addresses = std::move(addresses);
    f.saw.state = state;
    here(f, certificate("dd", "Printer"), TrustProblem::Chain);
    return f;
  };
  // A name without a dot and the endings .local and .home.arpa belong to a home network. That is
  // enough, even with a public address that the server saw.
  for (const char* host : {"printer", "nas.local", "router.home.arpa"}) {
    auto result = run(device(host, {ip("93.184.216.34")}, SiteState::Seen));
    EXPECT_EQ(result.cause, SiteVerdict::OwnDevice) << host;
  }
  // An ordinary name with a private address counts as a device only if the server says it has no
  // public one. If the server's view is unknown, as in the next check, the verdict stays open.
  EXPECT_EQ(run(device("box.example", {ip("10.0.0.5")}, SiteState::NoAddress)).cause, SiteVerdict::OwnDevice);
  EXPECT_EQ(run(device("box.example", {ip("10.0.0.5")}, SiteState::Unknown)).cause, SiteVerdict::NotKnown);
  // A private address typed directly needs no word from the server.
  EXPECT_EQ(run(device("192.168.1.1", {ip("192.168.1.1")}, SiteState::Unknown)).cause,
            SiteVerdict::OwnDevice);
  // With a trusted certificate the same kind of host is simply fine, and there is nothing to do or
  // open.
  SiteFacts trusted = device("printer", {}, SiteState::Unknown);
  here(trusted, certificate());
  auto fine = run(trusted);
  EXPECT_EQ(fine.cause, SiteVerdict::Fine);
  EXPECT_EQ(fine.status, HealthStatus::Ok);
  EXPECT_TRUE(fine.steps.empty());
  EXPECT_EQ(fine.place, std::nullopt);
}

TEST(SiteExplainTest, InterceptorsAreNamed) {
  SiteFacts f = public_site();
  auto c = certificate("bb", "DO_NOT_TRUST_FiddlerRoot");
  c.issuer_common_name = "DO_NOT_TRUST_FiddlerRoot";
  here(f, c);
  server_saw(f, "aa");
  // The certificate is trusted only because this root was added here, which gives the milder
  // verdict of a trusted opener.
  f.added_roots = {"DO_NOT_TRUST_FiddlerRoot"};
  auto trusted = run(f);
  EXPECT_EQ(trusted.cause, SiteVerdict::OpenedTrusted);
  EXPECT_NE(trusted.why.find("It looks like Fiddler."), std::string::npos) << trusted.why;

  // The facts are reused, so the server's view and the added root still stand. This certificate is
  // refused, and its maker is one of those rated as failing and not just as a warning.
  auto unsafe = certificate("bb", "Superfish, Inc.");
  here(f, unsafe, TrustProblem::Chain);
  auto failing = run(f);
  EXPECT_EQ(failing.cause, SiteVerdict::Opened);
  EXPECT_EQ(failing.status, HealthStatus::Failing);
  EXPECT_EQ(failing.title, "Superfish makes this computer unsafe");

  auto av = certificate("bb", "Avast Web/Mail Shield Root");
  here(f, av, TrustProblem::Chain);
  auto antivirus = run(f);
  // The title uses the short name from the table, not the full name in the certificate.
  EXPECT_EQ(antivirus.title, "Avast opens this computer's secure connections");
  EXPECT_EQ(antivirus.status, HealthStatus::Warning);
  EXPECT_NE(antivirus.why.find("our server is given its real certificate."), std::string::npos);
}

TEST(SiteExplainTest, KnownInterceptorTable) {
  struct Case {
    const char* name;
    std::optional<std::string> shown;
  };
  // A longer word that merely begins with a known name must not match, but an underscore after the
  // name may follow. The two gateway rows share their words and only one matches, so finding the
  // words anywhere in the name is not enough.
  const Case cases[] = {
      {"Avast Web/Mail Shield Root", "Avast"},
      {"AVG Technologies CZ, s.r.o.", "AVG"},
      {"AVGas Root CA", std::nullopt},
      {"Fortinet_CA_SSL", "Fortinet"},
      {"Gateway CA - Cloudflare Managed", std::nullopt},
      {"Gateway CA Cloudflare", "Cloudflare Gateway"},
      {"DO_NOT_TRUST_FiddlerRoot", "Fiddler"},
      {"Dr.Web Root", "Dr.Web"},
  };
  for (const auto& c : cases) {
    auto found = known_interceptor(c.name);
    // Two empty values compare equal, so a row without a name passes only if nothing was found.
    EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.shown) << c.name;
  }
}

TEST(SiteExplainTest, ProxySentenceSkipsMissingPrograms) {
  std::vector<ProxyRoute> routes = {{ProxyRoute::Kind::MissingProgram, "a program at port 1"},
                                    {ProxyRoute::Kind::Proxy, "10.0.0.1:8080"}};
  // The sentence begins with a space because it is added after other text. A program that is not
  // there carries no traffic and is left out.
  EXPECT_EQ(proxy_sentence(routes), " This computer's web traffic goes through a proxy, 10.0.0.1:8080.");
  // Without routes the result is empty, so it can be added to a text without a check.
  EXPECT_EQ(proxy_sentence({}), "");
}

TEST(SiteExplainTest, WebsiteProblemSaysTheServerSawTheSame) {
  SiteFacts f = public_site();
  auto c = certificate("aa");
  // Starts two days after kNow, on 03-Jan-2026. The server was given the same hash and finds it
  // too early as well, which clears this computer.
  c.not_before = kNow + 2 * kDay;
  here(f, c, TrustProblem::Dates);
  server_saw(f, "aa", CertificateProblem::Early);
  f.clock_offset = 0;
  auto result = run(f);
  EXPECT_EQ(result.cause, SiteVerdict::Website);
  EXPECT_EQ(result.why,
            "It is good from 03-Jan-2026. Nothing is wrong with this computer: our server is given the same, "
            "and so "
            "is everybody else.");
  // The last step gives the user a sentence to pass on to the owner, with the same day as in the
  // reason.
  EXPECT_EQ(
      result.steps.back(),
      "If you know the owner, tell them: “the certificate of example.com is only good from 03-Jan-2026.”");
}

TEST(SiteExplainTest, ResultWritesItsMembersInOrder) {
  SiteFacts f = public_site();
  here(f, certificate());
  auto text = run(f).to_json();
  // Finding the text at position 0 fixes both the first members and their order, not just their
  // presence.
  EXPECT_EQ(text.find("{\"site\":\"example.com\",\"cause\":\"fine\",\"status\":\"ok\",\"title\":"), 0u)
      << text;
  // An absent place is written as null and not left out. The closing brace in the pattern shows
  // that it is the last member.
  EXPECT_NE(text.find("\"place\":null}"), std::string::npos);
  EXPECT_NE(text.find("[\"This computer's clock\",\"right\"]"), std::string::npos);
}

TEST(SiteWordingTest, ClockDifferences) {
  // A positive offset is ahead. Minutes stay below 60, so 3599 seconds gives 59 minutes. Hours go
  // to the nearest: 5399 seconds is just under an hour and a half and gives 1, 5400 gives 2.
  const std::pair<std::int64_t, const char*> cases[] = {
      {299, "right"},
      {-299, "right"},
      {300, "5 minutes ahead"},
      {3599, "59 minutes ahead"},
      {5399, "1 hour ahead"},
      {5400, "2 hours ahead"},
      {-3600, "1 hour behind"},
      {-172800, "2 days behind"},
      {63072000, "2 years ahead"},
      {86400 * 3, "3 days ahead"},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(clock_difference_text(offset), text) << offset;
}

TEST(SiteWordingTest, NamesDaysAndMakers) {
  EXPECT_EQ(names_text({}), "another address");
  EXPECT_EQ(names_text({"a"}), "a");
  EXPECT_EQ(names_text({"a", "b"}), "a and b");
  // With four names only the first is shown and the other three are counted, which keeps the
  // sentence short.
  EXPECT_EQ(names_text({"a", "b", "c", "d"}), "a and 3 more");
  EXPECT_EQ(day_text(1772723220, utc()), "05-Mar-2026");
  EXPECT_EQ(time_text(1772723220, utc()), "05-Mar-2026, 3:07 pm");
  // The hour after midnight is written as 12 am, not as 0.
  EXPECT_EQ(time_text(1772671620, utc()), "05-Mar-2026, 12:47 am");
  // Kiritimati is 14 hours ahead of UTC, so 3:07 pm on the 5th is already 5:07 am on the 6th
  // there.
  EXPECT_EQ(day_text(1772723220, date::locate_zone("Pacific/Kiritimati")), "06-Mar-2026");
  // About 35 million years away, beyond the years the date library can hold. The result is words
  // and not a wrapped, wrong date.
  EXPECT_EQ(day_text(std::int64_t{1} << 50, utc()), "an unknown day");
  EXPECT_EQ(time_text(-(std::int64_t{1} << 50), utc()), "an unknown time");
  EXPECT_EQ(made_by_text("", 1772723220, utc()), "made by somebody who gives no name, until 05-Mar-2026");
  // Without an end date the "until" part is left out altogether.
  EXPECT_EQ(made_by_text("Maker", std::nullopt, utc()), "made by Maker");
}

TEST(SiteWordingTest, PrivateAddresses) {
  for (const char* yes :
       {"0.0.0.0", "10.1.2.3", "127.0.0.1", "169.254.1.1", "172.16.0.1", "172.31.255.255", "192.168.1.10",
        "100.64.0.0", "::", "::1", "fd00::5", "fe80::1", "::ffff:192.168.1.10"}) {
    EXPECT_TRUE(is_private_address(ip(yes))) << yes;
  }
  for (const char* no : {"192.0.2.1", "8.8.8.8", "172.32.0.1", "100.63.255.255", "100.128.0.0", "2001:db8::1",
                         "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(is_private_address(ip(no))) << no;
  }
}

TEST(SiteWordingTest, FactsListWhatWasSeen) {
  SiteFacts f = public_site();
  here(f, certificate("aa"));
  // Another hash than the one given here, so the line for the server begins with "another one".
  server_saw(f, "zz");
  // Five addresses, of which the list shows the first three.
  f.dns_addresses = {ip("1.1.1.1"), ip("1.1.1.2"), ip("1.1.1.3"), ip("1.1.1.4"), ip("1.1.1.5")};
  f.hosts_entry = ip("1.1.1.1");
  // A program gets the words "on this computer", a named proxy stands alone, and each has a line
  // of its own.
  f.proxies = {ProxyFinding{ProxyKind::Program, "Tool"}, ProxyFinding{ProxyKind::Named, "proxy.corp:3128"}};
  f.added_roots = {"Root A", "Root B"};
  // The whole vectors are compared, so the order of the lines and the absence of further ones are
  // checked too.
  const std::vector<Fact> expected = {
      {"Certificate here",
       "made by Good Makers (Good Makers CA), until 02-Mar-2026; trusted (whether it was withdrawn is not known)"},
      {"At our server", "another one, made by Good Makers, until 02-Mar-2026; good"},
      {"Its address here", "1.1.1.1, 1.1.1.2, 1.1.1.3 (from the hosts file)"},
      {"This computer's clock", "right"},
      {"Web traffic goes through", "Tool, on this computer"},
      {"Web traffic goes through", "proxy.corp:3128"},
      {"Makers added to this computer", "Root A, Root B"},
  };
  EXPECT_EQ(facts(f, utc()), expected);

  // Trusted is said plainly only when the stapled answer said it was not withdrawn.
  const std::pair<Revocation, std::string> said[] = {
      {Revocation::Good, "made by Good Makers (Good Makers CA), until 02-Mar-2026; trusted"},
      {Revocation::NotKnown,
       "made by Good Makers (Good Makers CA), until 02-Mar-2026; trusted (whether it was withdrawn is not known)"},
  };
  for (const auto& [revocation, text] : said) {
    here(f, certificate("aa"), std::nullopt, revocation);
    // The extra parentheses keep the macro from splitting the braces at their comma.
    EXPECT_EQ(facts(f, utc())[0], (Fact{"Certificate here", text}));
  }
  // A refusal says what was refused: the maker is trusted for a certificate
  // that is for other names or withdrawn.
  const std::pair<TrustProblem, std::string> refused[] = {
      {TrustProblem::Name, "not for this name"},
      {TrustProblem::Revoked, "withdrawn"},
      {TrustProblem::Chain, "not trusted"},
      {TrustProblem::Other, "not trusted"},
  };
  for (const auto& [problem, text] : refused) {
    here(f, certificate("aa"), problem);
    EXPECT_EQ(facts(f, utc())[0],
              (Fact{"Certificate here", "made by Good Makers (Good Makers CA), until 02-Mar-2026; " + text}));
  }
  // A trusted maker's certificate whose dates do not hold says which.
  auto ended = certificate("aa");
  // Ended on 31-Dec-2025, one day before kNow. The problem given is just Dates; whether it says
  // "ended" or "not valid yet" comes from comparing the dates with the time.
  ended.not_after = kNow - kDay;
  here(f, ended, TrustProblem::Dates);
  EXPECT_EQ(facts(f, utc())[0],
            (Fact{"Certificate here", "made by Good Makers (Good Makers CA), until 31-Dec-2025; ended"}));
  auto early = certificate("aa");
  early.not_before = kNow + kDay;
  here(f, early, TrustProblem::Dates);
  EXPECT_TRUE(facts(f, utc())[0].second.ends_with("; not valid yet")) << facts(f, utc())[0].second;
}

}  // namespace site_explain_test
