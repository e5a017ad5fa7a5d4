/*
 * Reads a DER certificate by sliding a cursor over the bytes it was given, without copying or
 * building a tree. Elements handed out are views into that input, so the certificate's bytes must
 * outlive them. next_element does the bounds checking, and the other readers are built on it.
 * read_certificate walks the fields in their fixed order, then passes the names and the remaining
 * bytes to the helpers that search inside them. A break in the main structure gives no
 * certificate, while missing names leave fields empty.
 */
#include "engine/site_check/der.h"

#include <openssl/sha.h>

#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/site_check/names.h"

namespace app_lib::engine::site_check {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return text::hex(digest);
}

namespace der {

namespace der_detail {

// These hold only the content bytes of each identifier, without tag and length, because same_oid
// compares them with an element's content.
constexpr std::uint8_t kCommonName[3] = {0x55, 0x04, 0x03};
constexpr std::uint8_t kOrganization[3] = {0x55, 0x04, 0x0A};
constexpr std::uint8_t kSubjectAltName[3] = {0x55, 0x1D, 0x11};

// Tag 0x1E is BMPString, two bytes per unit. Every other tag is read as UTF-8 with invalid bytes
// replaced, so an odd string type still gives some text.
std::string decode_value(const Element& value) {
  if (value.tag == 0x1E) {
    std::u16string units;
    for (auto unit : bmp_units(value.content)) units.push_back(static_cast<char16_t>(unit));
    return text::utf16_lossy(units);
  }
  return text::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(value.content.data()), value.content.size()));
}

bool same_oid(Bytes content, std::span<const std::uint8_t, 3> oid) {
  return content.size() == 3 && content[0] == oid[0] && content[1] == oid[1] && content[2] == oid[2];
}

}  // namespace der_detail

std::optional<Element> next_element(Cursor& cursor) {
  Bytes in = cursor.rest;
  if (in.size() < 2) return std::nullopt;
  const std::uint8_t tag = in[0];
  std::size_t length = in[1];
  std::size_t header = 2;
  // With the high bit set, the low seven bits count the length bytes that follow. For 30 82 01 F4,
  // n is 2, the length is 0x01F4 = 500 and the header is 4 bytes. A count of 0 is the indefinite
  // form, which DER forbids, and more than 4 is refused so that the shifts fit.
  if (length >= 0x80) {
    const std::size_t n = length & 0x7F;
    if (n < 1 || n > 4 || in.size() < 2 + n) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | in[2 + i];
    header += n;
  }
  // The header is already known to fit, so this subtraction cannot wrap, whereas adding the header
  // to a huge length could overflow where size_t is 32 bits.
  if (length > in.size() - header) return std::nullopt;
  Element element{tag, in.subspan(header, length)};
  // The cursor moves only here, after every check has passed. Each success consumes at least two
  // bytes, which is why the loops below may skip an element with continue and still end.
  cursor.rest = in.subspan(header + length);
  return element;
}

std::optional<Bytes> next_sequence(Cursor& cursor) {
  auto element = next_element(cursor);
  if (!element || element->tag != 0x30) return std::nullopt;
  return element->content;
}

std::vector<std::uint16_t> bmp_units(Bytes content) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < content.size(); i += 2) {
    units.push_back(static_cast<std::uint16_t>((content[i] << 8) | content[i + 1]));
  }
  return units;
}

std::optional<std::int64_t> read_time(std::uint8_t tag, Bytes content) {
  std::string_view raw(reinterpret_cast<const char*>(content.data()), content.size());
  if (!text::decode_utf8(raw)) return std::nullopt;
  std::string value(raw);
  if (tag == 0x17) {
    if (value.size() < 2 || value[0] < '0' || value[0] > '9' || value[1] < '0' || value[1] > '9')
      return std::nullopt;
    const int yy = (value[0] - '0') * 10 + (value[1] - '0');
    // Two-digit years from 50 up belong to 19xx and the rest to 20xx, so "491231235959Z" becomes
    // "20491231235959Z". Both tags then share one 15-character form and the checks below.
    value = (yy >= 50 ? "19" : "20") + value;
  } else if (tag != 0x18) {
    return std::nullopt;
  }
  // YYYYMMDDHHMMSSZ exactly.
  if (value.size() != 15 || value[14] != 'Z') return std::nullopt;
  int parts[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int p = 0; p < 6; ++p) {
    for (int i = 0; i < widths[p]; ++i, ++at) {
      if (value[at] < '0' || value[at] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (value[at] - '0');
    }
  }
  const int year = parts[0], month = parts[1], day = parts[2], hour = parts[3], minute = parts[4],
            second = parts[5];
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes kDays. February is allowed 29 days here, and the
  // leap-year test below rejects the 29th in other years: 2000 passes, 2100 does not.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  return DateTime::from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                              static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                              static_cast<unsigned>(second))
      .seconds;
}

// A Name is a run of sets, each holding attributes made of an OID and a value. A broken set ends
// the search with none, a broken attribute ends only its own set, and a value that cleans to
// nothing lets the search go on.
std::optional<std::string> name_attribute(Bytes name, std::span<const std::uint8_t, 3> oid) {
  Cursor sets{name};
  while (!sets.rest.empty()) {
    auto set = next_element(sets);
    if (!set) return std::nullopt;
    Cursor attributes{set->content};
    while (!attributes.rest.empty()) {
      auto attribute = next_element(attributes);
      if (!attribute) break;
      if (attribute->tag != 0x30 || attribute->content.size() < 2) continue;
      Cursor inside{attribute->content};
      auto type = next_element(inside);
      if (!type || type->tag != 0x06 || !der_detail::same_oid(type->content, oid)) continue;
      if (inside.rest.size() < 2) return std::nullopt;
      auto value = next_element(inside);
      if (!value) return std::nullopt;
      std::string cleaned = cut_80_chars(der_detail::decode_value(*value));
      if (!cleaned.empty()) return cleaned;
    }
  }
  return std::nullopt;
}

// The input still holds the public key and perhaps unique identifiers, so elements are skipped
// until the 0xA3 wrapper around the extension list.
std::vector<std::string> dns_names(Bytes rest) {
  std::vector<std::string> names;
  Cursor walk{rest};
  while (!walk.rest.empty()) {
    auto element = next_element(walk);
    if (!element) break;
    if (element->tag != 0xA3) continue;
    Cursor wrapper{element->content};
    auto extensions = next_element(wrapper);
    if (!extensions || extensions->tag != 0x30) continue;
    Cursor each{extensions->content};
    while (!each.rest.empty()) {
      auto extension = next_element(each);
      if (!extension) break;
      if (extension->content.size() < 2) continue;
      Cursor inside{extension->content};
      auto oid = next_element(inside);
      if (!oid || oid->tag != 0x06 || !der_detail::same_oid(oid->content, der_detail::kSubjectAltName) ||
          inside.rest.empty())
        continue;
      std::optional<Element> octets;
      // An optional "critical" BOOLEAN may stand between the OID and the OCTET STRING, so elements
      // are passed over until tag 0x04.
      while (!inside.rest.empty()) {
        auto next = next_element(inside);
        if (!next) break;
        if (next->tag == 0x04) {
          octets = next;
          break;
        }
      }
      if (!octets) continue;
      // The octet string's content is DER again: a SEQUENCE of general names, in which tag 0x82
      // marks a DNS name. Other kinds, such as IP addresses, are skipped.
      Cursor general_names_outer{octets->content};
      auto general_names = next_sequence(general_names_outer);
      if (!general_names) continue;
      Cursor entries{*general_names};
      // The cap counts names kept across all matching extensions; entries that clean to nothing do
      // not use it up.
      while (!entries.rest.empty() && names.size() < 20) {
        auto entry = next_element(entries);
        if (!entry) break;
        if (entry->tag != 0x82) continue;
        std::string cleaned = cut_80_chars(text::lossy_utf8(
            std::string_view(reinterpret_cast<const char*>(entry->content.data()), entry->content.size())));
        if (!cleaned.empty()) names.push_back(std::move(cleaned));
      }
    }
  }
  return names;
}

std::optional<SiteCertificate> read_certificate(Bytes certificate) {
  Cursor outer{certificate};
  auto whole = next_element(outer);
  if (!whole || whole->tag != 0x30 || whole->content.size() < 2) return std::nullopt;
  Cursor in_cert{whole->content};
  auto tbs = next_element(in_cert);
  if (!tbs || tbs->tag != 0x30 || tbs->content.size() < 2) return std::nullopt;
  Cursor walk{tbs->content};
  auto element = next_element(walk);
  // The version is wrapped in tag 0xA0 and is absent from version 1 certificates, where the serial
  // number comes first. Either way, element must be the serial's INTEGER after this line.
  if (element && element->tag == 0xA0) element = next_element(walk);
  if (!element || element->tag != 0x02 || walk.rest.size() < 2) return std::nullopt;
  auto algorithm = next_element(walk);
  if (!algorithm || algorithm->tag != 0x30) return std::nullopt;
  auto issuer = next_element(walk);
  if (!issuer || issuer->tag != 0x30 || walk.rest.size() < 2) return std::nullopt;
  auto validity = next_element(walk);
  if (!validity || validity->tag != 0x30) return std::nullopt;
  Cursor dates{validity->content};
  auto not_before = next_element(dates);
  if (!not_before) return std::nullopt;
  auto not_after = next_element(dates);
  if (!not_after) return std::nullopt;
  auto start = read_time(not_before->tag, not_before->content);
  auto end = read_time(not_after->tag, not_after->content);
  if (!start || !end) return std::nullopt;
  // This step leaves walk just past the subject, which is where dns_names expects to start, so it
  // must stay ahead of that call.
  auto subject = next_sequence(walk);
  if (!subject) return std::nullopt;

  // From here on nothing makes the read fail.
  SiteCertificate read;
  auto issuer_cn = name_attribute(issuer->content, der_detail::kCommonName);
  read.names = dns_names(walk.rest);
  if (read.names.empty()) {
    if (auto cn = name_attribute(*subject, der_detail::kCommonName)) read.names.push_back(*cn);
  }
  read.sha256 = sha256_hex(certificate);
  auto issuer_org = name_attribute(issuer->content, der_detail::kOrganization);
  // The two issuer fields prefer opposite attributes and fall back to each other, so both are
  // empty only when the issuer has neither.
  read.issuer = issuer_org ? *issuer_org : issuer_cn.value_or("");
  read.issuer_common_name = issuer_cn ? *issuer_cn : issuer_org.value_or("");
  read.not_before = *start;
  read.not_after = *end;
  // Sizes are compared first because std::equal would otherwise read past a shorter subject. This
  // compares names only; no signature is checked.
  read.self_issued = issuer->content.size() == subject->size() &&
                     std::equal(issuer->content.begin(), issuer->content.end(), subject->begin());
  return read;
}

}  // namespace der

}  // namespace app_lib::engine::site_check
