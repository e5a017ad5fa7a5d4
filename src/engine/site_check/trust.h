// The system's verdict on the chain a website served: trusted for the host at
// the time given, or why not. It judges against this computer's certificate
// store (or the roots a company or a test names) and blocks while it reads
// the store, so it runs on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site_check/facts.h"
#include "net/api/tls.h"

namespace app_lib::engine::site_check {

// The certificates a website presented, as DER copies.
struct ServedChain {
  std::vector<std::vector<std::uint8_t>> intermediates;  // in the order sent, after its own
  std::vector<std::uint8_t> ocsp_response;               // empty when none was stapled
  std::vector<std::uint8_t> end_entity;
  bool operator==(const ServedChain&) const = default;
};

struct TrustVerdict {
  // None when the chain is trusted for the host at `now`, or when the host
  // cannot be a TLS server name (nothing is checked then).
  std::optional<TrustProblem> problem;
  // What the stapled answer says of a chain otherwise trusted; a withdrawn
  // certificate is the problem `Revoked`.
  Revocation revocation = Revocation::NotKnown;
  bool operator==(const TrustVerdict&) const = default;
};

// The chain judged for the host at `now`; then, when it is trusted, the
// stapled answer of its maker: it counts only when it is a successful answer
// signed by the certificate's issuer (or a responder the issuer named for
// it), about this very certificate, and current at `now` (five minutes either
// way are allowed for clocks). Any other staple, like none, leaves withdrawal
// not known: it never makes a trusted chain untrusted.
TrustVerdict trust_check(const ServedChain& chain, std::int64_t not_before,
                                        std::int64_t not_after, std::string_view host, std::int64_t now,
                                        const api::tls::Config& trust);

}  // namespace app_lib::engine::site_check
