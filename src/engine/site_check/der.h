// A small reader of DER-encoded X.509 certificates: only the fields the site
// check shows (fingerprint, issuer, names, dates, whether it issued itself).
// Anything it cannot walk gives nothing; it never reads past its input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::engine::site_check {

// What a website's own certificate says.
struct SiteCertificate {
  std::string sha256;              // 64 lower-case hex digits of the whole certificate
  std::string issuer;              // organizationName, else commonName, else empty
  std::string issuer_common_name;  // commonName, else organizationName, else empty
  std::vector<std::string> names;  // the dNSNames (at most 20), else the subject's commonName
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  bool self_issued = false;
  bool operator==(const SiteCertificate&) const = default;
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);

namespace der {

using Bytes = std::span<const std::uint8_t>;

struct Element {
  std::uint8_t tag = 0;
  Bytes content;
};

// A position in the content being walked.
struct Cursor {
  Bytes rest;
};

// The next element, the cursor moved past it; none (cursor unchanged) when no
// well-formed element follows.
std::optional<Element> next_element(Cursor& cursor);
// The next element's content when it is a SEQUENCE; for another tag none, the
// cursor still moved past it.
std::optional<Bytes> next_sequence(Cursor& cursor);
// Seconds since 1970 of a UTCTime (0x17) or GeneralizedTime (0x18).
std::optional<std::int64_t> read_time(std::uint8_t tag, Bytes content);
// The first usable value of the attribute (a 3-byte OID) in a Name's content.
std::optional<std::string> name_attribute(Bytes name, std::span<const std::uint8_t, 3> oid);
// The dNSNames of the subjectAltName extensions in what follows the subject.
std::vector<std::string> dns_names(Bytes rest);
// BMPString content as 16-bit big-endian units, a last odd byte dropped.
std::vector<std::uint16_t> bmp_units(Bytes content);

std::optional<SiteCertificate> read_certificate(Bytes certificate);

}  // namespace der

}  // namespace app_lib::engine::site_check
