#include "engine/site_check/facts.h"

#include "engine/site_check/address.h"

#include <chrono>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app_lib::engine::site_check {

namespace facts_detail {

constexpr std::string_view kVerdictWords[] = {
    "fine",    "offline",    "clock",          "sign_in",        "own_device", "hosts_file",
    "blocked", "opened",     "opened_trusted", "elsewhere",      "makers_old", "website",
    "proxy",   "on_the_way", "no_such_site",   "not_found_here", "down",       "not_known"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Years 1 to 9999.
constexpr std::int64_t kEarliest = -62135596800;
constexpr std::int64_t kLatest = 253402300799;

struct LocalTime {
  int year;
  unsigned month, day, hour, minute;
};

std::optional<LocalTime> local_time(std::int64_t seconds, const date::time_zone* zone) {
  if (seconds < kEarliest || seconds > kLatest) return std::nullopt;
  const date::sys_seconds instant{std::chrono::seconds(seconds)};
  date::local_seconds local;
  try {
    if (zone == nullptr) zone = date::current_zone();
    local = zone->to_local(instant);
  } catch (...) {
    local = date::local_seconds{instant.time_since_epoch()};
  }
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  if (!ymd.ok()) return std::nullopt;
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  return LocalTime{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), static_cast<unsigned>(clock.hours().count()),
                   static_cast<unsigned>(clock.minutes().count())};
}

std::string day_of(const LocalTime& t) {
  return fmt::format("{:02}-{}-{:04}", t.day, kMonthNames[t.month - 1], t.year);
}

std::string address_text(const asio::ip::address& address) {
  return address.to_string();
}

}  // namespace facts_detail

std::string_view verdict_word(SiteVerdict verdict) {
  return facts_detail::kVerdictWords[static_cast<int>(verdict)];
}
std::string_view place_word(Place place) {
  return codec::EnumInfo<Place>::words[static_cast<int>(place)].second;
}

std::string SiteCheckResult::to_json() const {
  nlohmann::ordered_json out;
  out["site"] = site;
  out["cause"] = verdict_word(cause);
  out["status"] = codec::EnumInfo<HealthStatus>::words[static_cast<int>(status)].second;
  out["title"] = title;
  out["why"] = why;
  out["steps"] = nlohmann::ordered_json::array();
  for (const auto& step : steps) out["steps"].push_back(step);
  out["facts"] = nlohmann::ordered_json::array();
  for (const auto& [label, value] : facts) out["facts"].push_back({label, value});
  out["place"] = place ? nlohmann::ordered_json(place_word(*place)) : nlohmann::ordered_json();
  return out.dump();
}

json::Value SiteCheckResult::to_value() const {
  return json::Value::parse(to_json());
}

std::string day_text(std::int64_t seconds, const date::time_zone* zone) {
  auto t = facts_detail::local_time(seconds, zone);
  return t ? facts_detail::day_of(*t) : "an unknown day";
}

std::string time_text(std::int64_t seconds, const date::time_zone* zone) {
  auto t = facts_detail::local_time(seconds, zone);
  if (!t) return "an unknown time";
  const unsigned hour12 = t->hour % 12 == 0 ? 12 : t->hour % 12;
  return fmt::format("{}, {}:{:02} {}", facts_detail::day_of(*t), hour12, t->minute,
                     t->hour < 12 ? "am" : "pm");
}

std::string names_text(const std::vector<std::string>& names) {
  if (names.empty()) return "another address";
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + " and " + names[1];
  return fmt::format("{} and {} more", names[0], names.size() - 1);
}

std::string made_by_text(std::string_view name, std::optional<std::int64_t> until,
                         const date::time_zone* zone) {
  std::string out = "made by ";
  out += name.empty() ? std::string_view("somebody who gives no name") : name;
  if (until) out += ", until " + day_text(*until, zone);
  return out;
}

std::string clock_difference_text(std::int64_t offset) {
  const std::uint64_t m =
      offset < 0 ? static_cast<std::uint64_t>(-(offset + 1)) + 1 : static_cast<std::uint64_t>(offset);
  if (m < 300) return "right";
  std::uint64_t n = 0;
  std::string_view unit;
  if (m < 3600) {
    n = m / 60;
    unit = "minute";
  } else if (m < 172800) {
    n = (m + 1800) / 3600;
    unit = "hour";
  } else if (m < 63072000) {
    n = (m + 43200) / 86400;
    unit = "day";
  } else {
    n = (m + 15768000) / 31536000;
    unit = "year";
  }
  return fmt::format("{} {}{} {}", n, unit, n == 1 ? "" : "s", offset > 0 ? "ahead" : "behind");
}

bool is_private_address(const asio::ip::address& address) {
  auto v4_private = [](const asio::ip::address_v4& v4) {
    const auto b = v4.to_bytes();
    return v4.to_uint() == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xC0) == 64);
  };
  if (address.is_v4()) return v4_private(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return v4_private(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  const auto b = v6.to_bytes();
  return v6.is_unspecified() || v6.is_loopback() || (b[0] & 0xFE) == 0xFC ||
         (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

std::vector<ProxyRoute> proxy_routes(const std::vector<app_lib::site_check::ProxyFinding>& proxies) {
  using app_lib::site_check::ProxyKind;
  std::vector<ProxyRoute> routes;
  for (const auto& finding : proxies) {
    switch (finding.kind) {
      case ProxyKind::Program: {
        const std::string name = finding.name.value_or("");
        if (name.starts_with("a program at port ")) {
          routes.push_back({ProxyRoute::Kind::MissingProgram, name});
        } else {
          routes.push_back({ProxyRoute::Kind::LocalProgram, name});
        }
        break;
      }
      case ProxyKind::Named:
        routes.push_back({ProxyRoute::Kind::Proxy, finding.name.value_or("")});
        break;
      case ProxyKind::Unnamed:
        break;
    }
  }
  return routes;
}

std::vector<Fact> facts(const SiteFacts& found, const date::time_zone* zone) {
  std::vector<Fact> out;
  const CertificateSeen* here = std::get_if<CertificateSeen>(&found.certificate);
  if (here == nullptr) {
    switch (std::get<NoCertificate>(found.certificate)) {
      case NoCertificate::TlsFailed:
        out.emplace_back("Certificate here", "none: no secure connection");
        break;
      case NoCertificate::CutOff:
        out.emplace_back("Certificate here", "none: the connection was broken off");
        break;
      case NoCertificate::NoConnection:
        out.emplace_back("Certificate here", "none: no answer");
        break;
      case NoCertificate::NotResolved:
        out.emplace_back("Certificate here", "none: the name is not found");
        break;
    }
  } else {
    const SiteCertificate& c = here->certificate;
    std::string maker = c.issuer;
    if (!c.issuer_common_name.empty() && c.issuer_common_name != c.issuer)
      maker += " (" + c.issuer_common_name + ")";
    std::string_view trusted = "trusted";
    if (here->problem == TrustProblem::Dates) {
      // Its maker is trusted: only its dates do not hold.
      trusted = found.now < c.not_before ? "not valid yet" : "ended";
    } else if (here->problem == TrustProblem::Name) {
      // Its maker is trusted: the certificate is for other names.
      trusted = "not for this name";
    } else if (here->problem == TrustProblem::Revoked) {
      trusted = "withdrawn";
    } else if (here->problem) {
      trusted = "not trusted";
    } else if (here->revocation == Revocation::NotKnown) {
      trusted = "trusted (whether it was withdrawn is not known)";
    }
    out.emplace_back("Certificate here", made_by_text(maker, c.not_after, zone) + "; " + std::string(trusted));
  }

  std::string server;
  switch (found.saw.state) {
    case SiteState::NoAddress:
      server = "the name is not found";
      break;
    case SiteState::Private:
      server = "it leads into a private network";
      break;
    case SiteState::NoAnswer:
      server = "no answer";
      break;
    case SiteState::NotSecure:
      server = "no secure connection";
      break;
    case SiteState::Unknown:
      server = "not asked";
      break;
    case SiteState::Seen: {
      const SeenCertificate seen = found.saw.certificate.value_or(SeenCertificate{});
      if (here != nullptr && here->certificate.sha256 == seen.sha256) {
        server = "the same one";
      } else {
        if (here != nullptr) server = "another one, ";
        server += made_by_text(seen.issuer, seen.until, zone);
        server += seen.problem == CertificateProblem::None ? "; good" : "; not good either";
      }
      break;
    }
  }
  out.emplace_back("At our server", server);

  if (!address_literal(found.host) && !found.dns_addresses.empty()) {
    std::string where;
    for (std::size_t i = 0; i < found.dns_addresses.size() && i < 3; ++i) {
      if (i) where += ", ";
      where += facts_detail::address_text(found.dns_addresses[i]);
    }
    if (found.hosts_entry) where += " (from the hosts file)";
    out.emplace_back("Its address here", where);
  }

  out.emplace_back("This computer's clock", found.clock_offset ? clock_difference_text(*found.clock_offset)
                                                               : "says " + time_text(found.now, zone));
  for (const auto& route : proxy_routes(found.proxies)) {
    switch (route.kind) {
      case ProxyRoute::Kind::LocalProgram:
        out.emplace_back("Web traffic goes through", route.name + ", on this computer");
        break;
      case ProxyRoute::Kind::MissingProgram:
        out.emplace_back("Web traffic goes through", "a program on this computer that is not there");
        break;
      case ProxyRoute::Kind::Proxy:
        out.emplace_back("Web traffic goes through", route.name);
        break;
    }
  }
  if (!found.added_roots.empty()) {
    std::string names;
    for (std::size_t i = 0; i < found.added_roots.size(); ++i) {
      if (i) names += ", ";
      names += found.added_roots[i];
    }
    out.emplace_back("Makers added to this computer", names);
  }
  return out;
}

}  // namespace app_lib::engine::site_check
