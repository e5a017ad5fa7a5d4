/*
 * Gathers root certificates and the set of identifiers the system's trust list names. check_roots
 * walks the store folders, turns each file into a record with read_certificate, then does the same
 * for the roots added to the host's own store. Separately, authroot_list has ctl_subjects parse
 * the registry's list and falls back to the shipped roots. Thumbprints and list identifiers are
 * both written by the same upper-case hexadecimal function, so they compare as plain strings.
 * Input that does not parse is skipped or gives none; it does not throw off the rest of a listing.
 */
#include "net/certs/roots.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/devices/host_sources.h"
#include "platform/fs/fs.h"
#include "platform/fs/listing.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "platform/security/root_store.h"

namespace app_lib::certs {

namespace {

// One DER element: its tag byte and its content.
struct Element {
  std::uint8_t tag = 0;
  // A view into the bytes given to elements(), so it is valid only as long as that buffer.
  std::span<const std::uint8_t> content;
};

// The elements of a DER content, in order; none when it does not parse.
std::optional<std::vector<Element>> elements(std::span<const std::uint8_t> der) {
  std::vector<Element> out;
  std::size_t i = 0;
  while (i < der.size()) {
    if (der.size() - i < 2) return std::nullopt;
    const std::uint8_t tag = der[i++];
    if ((tag & 0x1f) == 0x1f) return std::nullopt;  // long tags are not used here
    std::size_t length = der[i++];
    // The long form: the low seven bits count the length bytes that follow, so 82 01 00 gives
    // count 2 and length 256. A count of 0 is the indefinite form, which DER forbids, and more
    // than 4 bytes is refused.
    if (length & 0x80) {
      const std::size_t count = length & 0x7f;
      if (count == 0 || count > 4 || der.size() - i < count) return std::nullopt;
      length = 0;
      for (std::size_t k = 0; k < count; ++k) length = (length << 8) | der[i++];
    }
    // Compared with the bytes left instead of adding length to i, so the sum cannot overflow. An
    // element that claims more than remains fails the whole parse.
    if (der.size() - i < length) return std::nullopt;
    out.push_back({tag, der.subspan(i, length)});
    i += length;
  }
  return out;
}

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kOctetString = 0x04;

// These deleters let a unique_ptr release the OpenSSL object on every early return.
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

std::optional<std::set<std::string>> ctl_subjects(std::span<const std::uint8_t> encoded) {
  // The size limit also keeps the cast to long below in range.
  if (encoded.empty() || encoded.size() > kCtlLimit) return std::nullopt;
  // d2i_PKCS7 advances the pointer it is given, hence a separate variable.
  const unsigned char* p = encoded.data();
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(encoded.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return std::nullopt;
  PKCS7* inner = p7->d.sign->contents;
  // The content is a union chosen by its type. Only a type OpenSSL has no number for is stored in
  // d.other, so this test must come before that member is read.
  if (OBJ_obj2nid(inner->type) != NID_undef) return std::nullopt;  // the list's own content type
  char oid[64] = {};
  // The last argument asks for the dotted numbers, never a name, which is the form the comparison
  // needs.
  OBJ_obj2txt(oid, sizeof oid, inner->type, 1);
  if (std::string_view(oid) != "1.3.6.1.4.1.311.10.1") return std::nullopt;
  const ASN1_TYPE* other = inner->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return std::nullopt;
  // For a sequence OpenSSL keeps the whole encoding, its own tag and length included. That is why
  // the next step unwraps exactly one outer sequence before it looks at the fields.
  const std::span<const std::uint8_t> list(other->value.sequence->data,
                                           static_cast<std::size_t>(other->value.sequence->length));
  auto outer = elements(list);
  if (!outer || outer->size() != 1 || (*outer)[0].tag != kSequence) return std::nullopt;
  auto fields = elements((*outer)[0].content);
  if (!fields) return std::nullopt;
  // The trusted subjects: the sequence whose items are sequences that begin
  // with the subject identifier's octet string.
  for (const auto& field : *fields) {
    // Fields of another type, and sequences that do not parse or are empty, are passed over
    // without failing the list.
    if (field.tag != kSequence) continue;
    auto subjects = elements(field.content);
    if (!subjects || subjects->empty()) continue;
    std::set<std::string> found;
    // One item of another shape rules out the whole field. An algorithm identifier, for example,
    // is a sequence that starts with an object identifier (tag 06), so it is rejected at its first
    // item.
    bool all = true;
    for (const auto& subject : *subjects) {
      auto parts = subject.tag == kSequence ? elements(subject.content) : std::nullopt;
      if (!parts || parts->empty() || (*parts)[0].tag != kOctetString) {
        all = false;
        break;
      }
      found.insert(text::hex_upper((*parts)[0].content));
    }
    // The first field that fits decides; later ones are not looked at.
    if (all) return found.empty() ? std::nullopt : std::optional(found);
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> authroot_list() {
  namespace reg = platform::registry;
  // A missing key, a missing value and a list that does not parse all fall through to the shipped
  // roots.
  if (auto key = reg::open_key(reg::Hive::LocalMachine, kAuthRootKey, reg::Access::Read))
    if (auto value = key->read_value("EncodedCtl"))
      if (auto list = ctl_subjects(value->data)) return list;
  auto shipped = platform::root_store::host_roots(platform::host_sources().system_files).shipped;
  if (shipped.empty()) return std::nullopt;
  return shipped;
}

namespace {

// Tries the common name, then the unit, the organization and the e-mail address, and takes the
// first that is present and not empty. A root with only an organization is therefore shown by
// that.
std::string display_name(const X509_NAME* name) {
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) continue;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    // A negative length means the conversion failed and allocated nothing, so there is no buffer
    // to free here.
    if (length < 0) continue;
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    if (!text.empty()) return text;
  }
  return "(no name)";
}

// Each test can only rule the certificate out; the extended key usage, looked at last, gives the
// final answer.
bool vouches_for_sites(X509* x) {
  // Basic constraints that say "not a certificate authority".
  int critical = 0;
  if (auto* bc =
          static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, &critical, nullptr))) {
    // Copied out because the structure is freed before the value is used.
    const bool ca = bc->ca != 0;
    BASIC_CONSTRAINTS_free(bc);
    if (!ca) return false;
  }
  // A key usage restricts only where it is present: one without signing
  // certificates gives false, and a certificate without the extension may sign
  // any (RFC 5280 4.2.1.3; the TLS libraries read it so).
  if ((X509_get_extension_flags(x) & EXFLAG_KUSAGE) && !(X509_get_key_usage(x) & KU_KEY_CERT_SIGN))
    return false;
  // The same for the extended key usage: only a list present without server
  // authentication or any purpose restricts (an empty one allows nothing).
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, &critical, nullptr));
  // Absent: no restriction; present but unreadable (or twice): none allowed.
  if (!eku) return critical == -1;
  bool allowed = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i));
    if (nid == NID_anyExtendedKeyUsage || nid == NID_server_auth) allowed = true;
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return allowed;
}

std::optional<std::string> day_of(const ASN1_TIME* time) {
  std::tm tm{};
  // tm_year counts from 1900, so 70 is 1970, and tm_mon counts from 0: the values 124, 0 and 5
  // give "2024-01-05".
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1 || tm.tm_year < 70) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

// The PEM marker anywhere in the bytes selects the PEM reader, so text may stand before the
// certificate; without it the bytes are read as DER. One certificate is read per call, even when a
// PEM file holds several.
std::optional<RootCertificate> read_certificate(std::span<const std::uint8_t> bytes, RootStore store) {
  std::unique_ptr<X509, X509Free> x;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
    // The BIO reads the caller's memory in place, without a copy, and is freed as soon as the
    // certificate is parsed.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    x.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
  } else {
    const unsigned char* p = bytes.data();
    x.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  }
  if (!x) return std::nullopt;
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A SHA-1 digest is 20 bytes, which makes the 40 digits of the thumbprint.
  if (X509_digest(x.get(), EVP_sha1(), sha1, &length) != 1 || length != 20) return std::nullopt;
  RootCertificate c;
  c.thumbprint = text::hex_upper({sha1, length});
  c.vouches_for_sites = vouches_for_sites(x.get());
  c.subject = display_name(X509_get_subject_name(x.get()));
  c.issuer = display_name(X509_get_issuer_name(x.get()));
  c.valid_from = day_of(X509_get0_notBefore(x.get()));
  c.store = store;
  return c;
}

std::vector<std::pair<std::filesystem::path, RootStore>> store_folders() {
  const auto base = platform::folders().root / "certs";
  // The last component of the home folder names the account: "/home/ann" gives "ann". Without a
  // home folder it is "default".
  const auto account = [] {
    auto home = platform::home_folder();
    return home ? home->filename().string() : std::string("default");
  }();
  return {{base / "current_user" / account, RootStore::CurrentUser},
          {base / "local_machine", RootStore::LocalMachine},
          {base / "group_policy_user" / account, RootStore::GroupPolicy},
          {base / "group_policy_machine", RootStore::GroupPolicy},
          {base / "enterprise", RootStore::Enterprise}};
}

std::expected<std::vector<RootCertificate>, std::string> check_roots(std::vector<std::string>* not_read) {
  std::vector<RootCertificate> out;
  // Tells "no store exists" from "the stores hold nothing": an existing folder without a readable
  // certificate gives an empty list, not an error.
  bool opened = false;
  for (const auto& [folder, store] : store_folders()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    opened = true;
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator listing(folder, ec);
    while (auto entry = platform::fs::read_dir_next_ok(listing)) {
      if (entry->is_regular_file(ec)) files.push_back(entry->path());
    }
    // A directory is listed in no set order; sorting keeps the result the same from one run to the
    // next.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // Read as a regular file of at most 1 MiB, never through a link or
      // from a fifo put there after the listing.
      constexpr std::size_t kLimit = 1u << 20;
      auto text = platform::fs::read_text_up_to(file, kLimit);
      if (!text || text->size() > kLimit) continue;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
      if (auto c = read_certificate({bytes, text->size()}, store)) out.push_back(std::move(*c));
    }
  }
  namespace rs = platform::root_store;
  const std::filesystem::path& files = platform::host_sources().system_files;
  rs::HostRoots host = rs::host_roots(files);
  std::error_code ec;
  // The test for an empty path matters: joined to it, "etc/ssl/certs" would be relative and
  // resolve against the current folder.
  opened = opened || (!files.empty() && std::filesystem::is_directory(files / "etc/ssl/certs", ec)) ||
           !host.added.empty();
  for (const rs::AddedRoot& added : host.added) {
    const bool person = added.place == rs::AddedRoot::Place::BrowserDatabase;
    auto c = read_certificate(added.der, person ? RootStore::CurrentUser : RootStore::LocalMachine);
    if (!c) continue;
    const HostPlace::Kind kind = added.place == rs::AddedRoot::Place::LocalFile   ? HostPlace::Kind::File
                                 : added.place == rs::AddedRoot::Place::ConfEntry ? HostPlace::Kind::ConfEntry
                                                                                  : HostPlace::Kind::BrowserDatabase;
    c->host = HostPlace{kind, added.file.string(), added.entry};
    out.push_back(std::move(*c));
  }
  // Handed over before the error return, so the caller learns of unread databases even when no
  // store opened.
  if (not_read) not_read->insert(not_read->end(), host.not_read.begin(), host.not_read.end());
  if (!opened) return std::unexpected(std::string("no store could be opened"));
  return out;
}

}  // namespace app_lib::certs
