/*
 * Builds keys, X.509 certificates and signed OCSP answers in memory with OpenSSL, for tests that
 * need particular shapes. make_certificate turns a CertificateShape into a MadeCertificate, which
 * can then sign further certificates or be passed to status_answer as leaf, issuer or signer. The
 * certificate and key are held by shared_ptr, so copies of a MadeCertificate share the same
 * OpenSSL objects. Within each builder the signature comes after all the content it covers.
 */
#include "engine/site_check/site_certs.h"

#include <chrono>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace site_check_test {

namespace site_certs_detail {

// Being noreturn, it lets callers use the checked pointer straight afterwards with no further
// branch.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("site certificate: " + what);
}

// A positive size gives RSA, and zero or less gives P-256. The deleter is passed explicitly
// because an EVP_PKEY must be released by OpenSSL.
std::shared_ptr<EVP_PKEY> new_key(int rsa_bits) {
  EVP_PKEY* key = rsa_bits > 0 ? EVP_RSA_gen(static_cast<unsigned>(rsa_bits)) : EVP_EC_gen("P-256");
  if (!key) fail("key");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL which certificates are issuer and subject, for extension values that
  // are derived from them. For a self-signed certificate the caller passes the same one twice.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension " + value);
  // X509_add_ext stores its own copy, so ext still belongs to this function and is freed next. The
  // -1 appends it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO, so the text must be copied out before the caller frees
  // it.
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace site_certs_detail

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::uint8_t> MadeCertificate::der() const {
  // Starting from null makes i2d_X509 allocate the buffer itself, which is why it is released with
  // OPENSSL_free after the copy.
  unsigned char* out = nullptr;
  int n = i2d_X509(cert.get(), &out);
  if (n <= 0) site_certs_detail::fail("der");
  std::vector<std::uint8_t> bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

std::string MadeCertificate::cert_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  std::string text = site_certs_detail::bio_text(bio);
  BIO_free(bio);
  return text;
}

std::string MadeCertificate::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase the key is written unencrypted, so it can be loaded without a
  // prompt.
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::string text = site_certs_detail::bio_text(bio);
  BIO_free(bio);
  return text;
}

MadeCertificate make_certificate(const CertificateShape& shape, const MadeCertificate* issuer) {
  using namespace site_certs_detail;
  MadeCertificate made;
  made.key = new_key(shape.rsa_bits);
  X509* x = X509_new();
  // Ownership passes to made.cert at once, so a throw from any later step still frees the
  // certificate. x remains a plain alias.
  made.cert = std::shared_ptr<X509>(x, X509_free);
  X509_set_version(x, shape.version_1 ? X509_VERSION_1 : X509_VERSION_3);
  // Shared by all calls in the process, so the first certificate gets 1001 and no two share a
  // serial. Status answers rely on this: two leaves of one issuer differ in their OCSP id only by
  // serial.
  static long serial = 1000;
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
  const std::int64_t now = now_seconds();
  // Zero selects the default, so 1970-01-01T00:00:00Z itself cannot be asked for. Starting a day
  // back makes a default certificate valid already.
  ASN1_TIME_set(X509_getm_notBefore(x),
                static_cast<time_t>(shape.not_before ? shape.not_before : now - 86400));
  ASN1_TIME_set(X509_getm_notAfter(x),
                static_cast<time_t>(shape.not_after ? shape.not_after : now + 365 * 86400));
  X509_set_pubkey(x, made.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  if (!shape.organization.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(shape.organization.c_str()), -1, -1, 0);
  }
  if (!shape.common_name.empty()) {
    if (shape.bmp_common_name) {
      ASN1_STRING* bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
      std::string units;
      // BMPString holds two bytes per character, high byte first, so "A" becomes 00 41. Each input
      // byte is taken as one character, so the name should be plain ASCII.
      for (unsigned char c : shape.common_name) {
        units.push_back('\0');
        units.push_back(static_cast<char>(c));
      }
      ASN1_STRING_set(bmp, units.data(), static_cast<int>(units.size()));
      X509_NAME_ENTRY* entry = X509_NAME_ENTRY_create_by_NID(
          nullptr, NID_commonName, V_ASN1_BMPSTRING, ASN1_STRING_get0_data(bmp), ASN1_STRING_length(bmp));
      X509_NAME_add_entry(name, entry, -1, 0);
      X509_NAME_ENTRY_free(entry);
      ASN1_STRING_free(bmp);
    } else {
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(shape.common_name.c_str()), -1, -1,
                                 0);
    }
  }
  // Without an issuer the certificate signs itself, and its issuer name is copied from its own
  // subject. The subject must therefore be complete by this point.
  X509* signer_cert = issuer ? issuer->cert.get() : x;
  EVP_PKEY* signer_key = issuer ? issuer->key.get() : made.key.get();
  X509_set_issuer_name(x, X509_get_subject_name(signer_cert));
  // Extensions exist only in version 3, so a version 1 shape ignores its authority flag, DNS names
  // and addresses.
  if (!shape.version_1) {
    if (shape.authority) {
      add_extension(x, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(x, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_extension(x, signer_cert, NID_basic_constraints, "CA:FALSE");
      add_extension(x, signer_cert, NID_ext_key_usage, shape.ocsp_signing ? "OCSPSigning" : "serverAuth");
    }
    std::string san;
    for (const auto& dns : shape.dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : shape.ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!san.empty()) add_extension(x, signer_cert, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(x, signer_key, EVP_sha256())) fail("sign");
  return made;
}

std::vector<std::uint8_t> status_answer(const MadeCertificate& leaf, const MadeCertificate& issuer,
                                        StapledStatus status, std::int64_t this_update,
                                        std::optional<std::int64_t> next_update, const MadeCertificate* signer) {
  using namespace site_certs_detail;
  const MadeCertificate& by = signer ? *signer : issuer;
  std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(OCSP_BASICRESP_new(), OCSP_BASICRESP_free);
  // The id holds hashes of the issuer's name and key plus the leaf's serial, so it ties the answer
  // to one certificate whoever signs it.
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), leaf.cert.get(), issuer.cert.get());
  if (!basic || !id) fail("status answer");
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> made(ASN1_TIME_set(nullptr, static_cast<time_t>(this_update)),
                                                            ASN1_TIME_free);
  // A null pointer here leaves the next update out of the answer altogether.
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(
      next_update ? ASN1_TIME_set(nullptr, static_cast<time_t>(*next_update)) : nullptr, ASN1_TIME_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> revoked(
      ASN1_TIME_set(nullptr, static_cast<time_t>(this_update - 86400)), ASN1_TIME_free);
  const int code = status == StapledStatus::Good      ? V_OCSP_CERTSTATUS_GOOD
                   : status == StapledStatus::Revoked ? V_OCSP_CERTSTATUS_REVOKED
                                                      : V_OCSP_CERTSTATUS_UNKNOWN;
  const bool is_revoked = status == StapledStatus::Revoked;
  // The revocation time, a day before this_update, and the reason are passed only for a revoked
  // status; -1 means no reason. The call copies the id, so it has to be freed here on both paths.
  if (!OCSP_basic_add1_status(basic.get(), id, code, is_revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : -1,
                              is_revoked ? revoked.get() : nullptr, made.get(), next.get())) {
    OCSP_CERTID_free(id);
    fail("status answer entry");
  }
  OCSP_CERTID_free(id);
  // Flags of 0 make OpenSSL embed the signer's certificate, which a verifier needs when the signer
  // is a responder and not the issuer.
  if (!OCSP_basic_sign(basic.get(), by.cert.get(), by.key.get(), EVP_sha256(), nullptr, 0))
    fail("status answer signature");
  std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> response(
      OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()), OCSP_RESPONSE_free);
  if (!response) fail("status answer wrapping");
  unsigned char* out = nullptr;
  const int n = i2d_OCSP_RESPONSE(response.get(), &out);
  if (n <= 0) fail("status answer der");
  std::vector<std::uint8_t> bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

}  // namespace site_check_test
