// The one record a site check gathers (what this computer and the maker's
// server found out about the site), the result the person is shown, and the
// plain wording both are written in: days and times, lists of names,
// certificate makers, clock differences, and which addresses are private.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/ip/address.hpp>

#include "base/json/error.h"
#include "base/records/health_status.h"
#include "base/records/record.h"
#include "engine/openers.h"
#include "engine/site_check/der.h"
#include "engine/site_check/local_probe.h"
#include "engine/site_check/server_view.h"

namespace date {
class time_zone;
}

namespace app_lib::engine::site_check {

using device_health::HealthStatus;
using ServerSaw = ServerView;

// Why the system's certificate check refused the chain here.
enum class TrustProblem : std::uint8_t { Dates = 0, Chain = 1, Name = 2, Revoked = 3, Other = 4 };

// Why no certificate was got here.
enum class NoCertificate : std::uint8_t {
  TlsFailed,     // something answered without TLS, or the certificate did not read
  CutOff,        // the connection was broken off
  NoConnection,  // the name has an address, nothing answered there
  NotResolved,   // the name was not found
};

// What the maker's signed answer stapled to the connection says of the
// certificate: not withdrawn, withdrawn, or not known (none was stapled, or
// the one stapled does not hold: a wrong signer, another certificate, stale).
enum class Revocation : std::uint8_t { NotKnown = 0, Good = 1, Revoked = 2 };

struct CertificateSeen {
  SiteCertificate certificate;
  std::optional<TrustProblem> problem;  // none: trusted here (or the host could not be checked)
  Revocation revocation = Revocation::NotKnown;
  bool operator==(const CertificateSeen&) const = default;
};

using CertificateFacts = std::variant<CertificateSeen, NoCertificate>;

// Everything a site check found, in memory only.
struct SiteFacts {
  std::optional<std::int64_t> clock_offset;  // this computer minus the true time
  ServerSaw saw;
  std::string site;
  std::string host;
  std::vector<asio::ip::address> dns_addresses;
  std::vector<asio::ip::address> server_addresses;
  std::vector<app_lib::site_check::ProxyFinding> proxies;
  std::vector<std::string> added_roots;
  CertificateFacts certificate = NoCertificate::NotResolved;
  std::int64_t now = 0;
  bool intercepted = false;  // the network put a page of its own in place of the test page
  bool online = false;
  bool api_certificate_refused = false;
  std::optional<asio::ip::address> hosts_entry;
};

enum class SiteVerdict : std::uint8_t {
  Fine,
  Offline,
  Clock,
  SignIn,
  OwnDevice,
  HostsFile,
  Blocked,
  Opened,
  OpenedTrusted,
  Elsewhere,
  MakersOld,
  Website,
  Proxy,
  OnTheWay,
  NoSuchSite,
  NotFoundHere,
  Down,
  NotKnown,
};

// The system page that helps, as the page opens it (`open_for_website`).
using Place = commands::openers::Place;

using Fact = std::pair<std::string, std::string>;

struct SiteCheckResult {
  std::string site;
  SiteVerdict cause = SiteVerdict::Fine;
  HealthStatus status = HealthStatus::Ok;
  std::string title;
  std::string why;
  std::vector<std::string> steps;
  std::vector<Fact> facts;
  std::optional<Place> place;
  bool operator==(const SiteCheckResult&) const = default;

  // The object with its members in the order site, cause, status, title, why,
  // steps, facts, place.
  std::string to_json() const;
  json::Value to_value() const;
};

std::string_view verdict_word(SiteVerdict verdict);
std::string_view place_word(Place place);

// ---- Wording ----

// "05-Mar-2026" in the zone (this computer's when none); "an unknown day".
std::string day_text(std::int64_t seconds, const date::time_zone* zone = nullptr);
// "05-Mar-2026, 3:07 pm"; "an unknown time".
std::string time_text(std::int64_t seconds, const date::time_zone* zone = nullptr);
// "another address", "a", "a and b", "a and 2 more".
std::string names_text(const std::vector<std::string>& names);
// "made by {who}, until {day}".
std::string made_by_text(std::string_view name, std::optional<std::int64_t> until,
                         const date::time_zone* zone = nullptr);
// "right", "7 minutes ahead", "1 hour behind" ...
std::string clock_difference_text(std::int64_t offset);
bool is_private_address(const asio::ip::address& address);

// ---- Routes of web traffic, as the explanations speak of them ----

struct ProxyRoute {
  enum class Kind { LocalProgram, MissingProgram, Proxy } kind = Kind::Proxy;
  std::string name;  // the program, or the proxy's host and port
  bool operator==(const ProxyRoute&) const = default;
};

// The routes of the proxies found: a program found serving the proxy is a
// local program, a port of this computer where nothing listens a missing one,
// a proxy elsewhere by its address. A proxy switched on without a server
// leads nowhere to name and is left out.
std::vector<ProxyRoute> proxy_routes(const std::vector<app_lib::site_check::ProxyFinding>& proxies);

// The plain facts under a result.
std::vector<Fact> facts(const SiteFacts& found, const date::time_zone* zone = nullptr);

}  // namespace app_lib::engine::site_check
