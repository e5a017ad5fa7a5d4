// What the maker's server saw of a website, as the site check shows it beside
// this computer's own findings: whether the name resolved there, and which
// certificate the site gave the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::site_check {

// The certificate the server was given, as its answer writes it.
struct Certificate {
  std::string sha256;
  std::optional<std::string> until;  // RFC 3339
  std::optional<std::string> issuer;
  std::optional<std::string> problem;
  bool operator==(const Certificate&) const = default;
};

// The server's answer about one site (the `data` of its reply), tagged by
// `state`: "seen", "no_address", "private", "no_answer" or "not_secure".
struct ServerAnswer {
  std::string state;
  std::vector<std::string> addresses;  // absent means empty
  std::optional<std::string> at;       // the server's time, RFC 3339
  std::optional<Certificate> certificate;
  bool operator==(const ServerAnswer&) const = default;
};

enum class SiteState { Seen, NoAddress, Private, NoAnswer, NotSecure, Unknown };

// What the server's check of the certificate found wrong with it. `Other` is a
// word this program does not know.
enum class CertificateProblem { None, Ended, Early, Name, Chain, Other };

struct SeenCertificate {
  std::string sha256;                 // ASCII letters lower-cased
  std::optional<std::int64_t> until;  // Unix seconds, when the text reads as RFC 3339
  std::string issuer;                 // at most 80 characters; empty when absent
  CertificateProblem problem = CertificateProblem::None;
  bool operator==(const SeenCertificate&) const = default;
};

// The server's view of a site. Only the state "seen" carries a certificate.
struct ServerView {
  SiteState state = SiteState::Unknown;
  std::optional<SeenCertificate> certificate;
  bool operator==(const ServerView&) const = default;
};

// Maps the answer by its state word. "seen" without a certificate, and any
// word not listed, give the unknown view.
ServerView server_view(const ServerAnswer& answer);

}  // namespace app_lib::engine::site_check

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::site_check::Certificate> {
  using T = app_lib::engine::site_check::Certificate;
  static constexpr std::string_view name = "Certificate";
  static constexpr auto fields = std::tuple{field("sha256", &T::sha256), field("until", &T::until),
                                            field("issuer", &T::issuer), field("problem", &T::problem)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::site_check::ServerAnswer> {
  using T = app_lib::engine::site_check::ServerAnswer;
  static constexpr std::string_view name = "Said";
  static constexpr auto fields =
      std::tuple{field("state", &T::state), field("addresses", &T::addresses, kDefault), field("at", &T::at),
                 field("certificate", &T::certificate)};
};
