/*
 * Runs one website check by starting the probes on threads of their own, collecting each result by
 * a deadline and merging them into SiteFacts for explain. A probe that fails or runs late yields
 * its fallback, so gather_facts always has a value to work with. The trust check starts only after
 * the HTTPS probe has delivered a certificate that can be read, since it needs that chain and its
 * dates.
 */
#include "engine/site_check/driver.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "engine/site_check/probes.h"
#include "platform/process/thread.h"

namespace app_lib::engine::site_check {

namespace driver_detail {

// Keeps whole checks one at a time across the process.
std::mutex& check_lock() {
  static std::mutex lock;
  return lock;
}

using Clock = std::chrono::steady_clock;

// Runs `work` on a thread of its own; the value, or `fallback` when the thread
// could not start, failed, or is not done by `deadline` (a late value is
// dropped with the thread's state).
template <class T>
class Probe {
 public:
  // The thread starts at once. If it cannot, future_ stays invalid and take returns the fallback.
  // The work may still be running after the check has returned, so it must own what it uses; the
  // lambdas below capture by value for that reason.
  Probe(std::string name, std::function<T()> work, T fallback) : fallback_(std::move(fallback)) {
    auto started = platform::thread::run_on_own_thread<T>(std::move(name), std::move(work));
    if (started) future_ = std::move(*started);
  }
  T take(Clock::time_point deadline) {
    // Call this once per probe: get empties the future, so a second call would return the
    // fallback. A deadline already past still yields a result that is ready.
    if (!future_.valid() || future_.wait_until(deadline) != std::future_status::ready) return fallback_;
    try {
      return future_.get();
    } catch (...) {
      return fallback_;
    }
  }

 private:
  std::future<T> future_;
  T fallback_;
};

bool usable_for_server(const SiteAddress& site) {
  return site.port == 443 && site.host.find('.') != std::string::npos && !address_literal(site.host);
}

}  // namespace driver_detail

// The hosts path is fixed when this is built, but the clock and the on-the-way probe are
// functions, so they run during the check itself.
CheckSources CheckSources::this_computer() {
  CheckSources sources;
  sources.trust = api::tls::client_config();
  sources.connect_test_url = site_check::connect_test_url();
  sources.hosts_file = hosts_file_path();
  sources.on_the_way = [] { return app_lib::site_check::local_probe(); };
  sources.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return sources;
}

SiteFacts gather_facts(std::shared_ptr<const api::ApiClient> client, const SiteAddress& site,
                       const CheckSources& sources) {
  using driver_detail::Clock;
  using driver_detail::Probe;
  // Without a usable host the server is still asked, with no host, because its view also supplies
  // the time and whether it answered.
  const std::optional<std::string> server_host =
      driver_detail::usable_for_server(site) ? std::optional(site.host) : std::nullopt;
  // Taken before any probe starts, so all deadlines below count from one instant and the waits
  // overlap instead of adding up.
  const auto start = Clock::now();
  const std::string base = client ? client->base_url() : std::string();

  Probe<HttpsOutcome> https(
      "site-https", [site] { return https_probe(site); }, HttpsOutcome(HttpsFailure::Other));
  Probe<ServerCheck> server(
      "site-server",
      [client, server_host]() { return client ? ask_server(*client, server_host) : ServerCheck{}; },
      ServerCheck{});
  Probe<ConnectTestResult> connect(
      "site-connect", [base, url = sources.connect_test_url] { return connect_test(base, url); },
      ConnectTestResult{});
  Probe<std::vector<asio::ip::address>> dns("site-dns", [site] { return dns_probe(site); }, {});
  auto on_the_way_source = sources.on_the_way;
  Probe<app_lib::site_check::OnTheWayFindings> on_the_way(
      "site-on-the-way",
      [on_the_way_source] {
        return on_the_way_source ? on_the_way_source() : app_lib::site_check::OnTheWayFindings{};
      },
      {});

  // A moment past each probe's own limit, so that its own time-out is what
  // ends it; the connect test may make two requests.
  const auto margin = std::chrono::seconds(1);
  HttpsOutcome outcome = https.take(start + kHttpsLimit + margin);
  ServerCheck view = server.take(start + kServerViewLimit + margin);
  ConnectTestResult connected = connect.take(start + 2 * kConnectRequestLimit + margin);
  // No margin here: a lookup unfinished at its limit counts as no addresses, which affects the
  // NotResolved choice below.
  std::vector<asio::ip::address> addresses = dns.take(start + kDnsLimit);
  auto between = on_the_way.take(start + kOnTheWayLimit);

  SiteFacts found;
  found.now = sources.now ? sources.now() : 0;
  // The server's time is preferred and the connect test's date is the stand-by. A positive offset
  // means this computer is ahead: now 1000 against 940 gives 60.
  if (view.server_time) {
    found.clock_offset = found.now - *view.server_time;
  } else if (connected.server_date) {
    found.clock_offset = found.now - *connected.server_date;
  }
  found.saw = view.saw;
  found.site = site.port == 443 ? site.host : site.host + ":" + std::to_string(site.port);
  found.host = site.host;
  found.dns_addresses = addresses;
  found.server_addresses = view.addresses;
  found.proxies = between.proxies;
  found.added_roots = between.added_roots;
  found.intercepted = connected.intercepted;
  // A refused certificate counts as online too, because something had to answer in order to
  // present it.
  found.online = connected.reached || view.answered || view.certificate_refused;
  found.api_certificate_refused = view.certificate_refused;

  if (const auto* chain = std::get_if<ServedChain>(&outcome)) {
    auto certificate = der::read_certificate(chain->end_entity);
    if (!certificate) {
      // A chain whose first certificate cannot be read is reported like a failed handshake, and no
      // trust check is run.
      found.certificate = NoCertificate::TlsFailed;
    } else {
      Probe<TrustVerdict> trust(
          "site-trust",
          [chain = *chain, nb = certificate->not_before, na = certificate->not_after, host = site.host,
           now = found.now, roots = sources.trust] { return trust_check(chain, nb, na, host, now, roots); },
          TrustVerdict{TrustProblem::Other, Revocation::NotKnown});
      // This deadline counts from now, not from start, because the earlier waits may have used up
      // that time.
      const auto verdict = trust.take(Clock::now() + kTrustLimit);
      found.certificate = CertificateSeen{*certificate, verdict.problem, verdict.revocation};
    }
  } else {
    switch (std::get<HttpsFailure>(outcome)) {
      case HttpsFailure::Tls:
        found.certificate = NoCertificate::TlsFailed;
        break;
      case HttpsFailure::Cut:
        found.certificate = NoCertificate::CutOff;
        break;
      case HttpsFailure::Other:
        // An HTTPS probe that timed out also lands here through its fallback, and the DNS result
        // decides which of the two is reported.
        found.certificate = addresses.empty() ? NoCertificate::NotResolved : NoCertificate::NoConnection;
        break;
    }
  }
  if (auto text = read_hosts_file(sources.hosts_file)) found.hosts_entry = hosts_entry_for(*text, site.host);
  return found;
}

std::expected<SiteCheckResult, std::string> check_website(std::shared_ptr<const api::ApiClient> client,
                                                          std::string_view typed,
                                                          const CheckSources& sources) {
  auto site = parse_address(typed);
  if (!site) return std::unexpected(site.error());
  // Taken after parsing, so a mistyped address is answered without waiting for a running check. It
  // is held through explain; calling gather_facts directly does not take it.
  std::lock_guard lock(driver_detail::check_lock());
  return explain(gather_facts(std::move(client), *site, sources), sources.zone);
}

}  // namespace app_lib::engine::site_check
