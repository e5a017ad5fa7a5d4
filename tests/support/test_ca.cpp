#include "support/test_ca.h"

// cms.h declares its PEM readers and writers only when pem.h came first.
#include <openssl/pem.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace app_lib::test_support {

namespace {

[[noreturn]] void fail(const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("test CA: " + what + (code != 0 ? std::string(": ") + text : std::string()));
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::shared_ptr<EVP_PKEY> new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("could not make a key");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void add_name_entry(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return;
  // A UTF8String given directly is not held to the usual length limits, so
  // tests can make over-long names.
  if (X509_NAME_add_entry_by_txt(name, field, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1) {
    fail(std::string("could not set ") + field);
  }
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("could not make extension " + value);
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) fail("could not add extension " + value);
}

struct Shape {
  CertificateOptions options;
  bool is_ca = false;
};

std::shared_ptr<X509> build(const Shape& shape, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key) {
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  if (!cert) fail("no memory");
  X509* x = cert.get();
  X509_set_version(x, 2);
  BIGNUM* serial = BN_new();
  if (!serial || BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x))) {
    BN_free(serial);
    fail("could not make a serial number");
  }
  BN_free(serial);
  const auto& o = shape.options;
  long day = 86400;
  if (o.valid_days >= 0) {
    X509_gmtime_adj(X509_getm_notBefore(x), -day);
    X509_gmtime_adj(X509_getm_notAfter(x), day * o.valid_days);
  } else {
    X509_gmtime_adj(X509_getm_notBefore(x), day * (o.valid_days - 30));
    X509_gmtime_adj(X509_getm_notAfter(x), day * o.valid_days);
  }
  X509_set_pubkey(x, subject_key);
  X509_NAME* name = X509_get_subject_name(x);
  add_name_entry(name, "CN", o.common_name);
  add_name_entry(name, "OU", o.organizational_unit);
  add_name_entry(name, "O", o.organization);
  add_name_entry(name, "emailAddress", o.email);
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));

  add_ext(x, signer, NID_subject_key_identifier, "hash");
  add_ext(x, signer, NID_authority_key_identifier, "keyid:always");
  if (shape.is_ca) {
    add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    switch (o.use) {
      case KeyUse::CodeSigning:
        add_ext(x, signer, NID_ext_key_usage, "codeSigning");
        break;
      case KeyUse::ServerAuth:
        add_ext(x, signer, NID_ext_key_usage, "serverAuth");
        break;
      case KeyUse::ClientAuth:
        add_ext(x, signer, NID_ext_key_usage, "clientAuth");
        break;
      case KeyUse::Unrestricted:
        break;
    }
    std::string alt;
    for (const auto& dns : o.dns_names) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : o.ip_addresses) alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!alt.empty()) add_ext(x, signer, NID_subject_alt_name, alt);
  }
  if (X509_sign(x, issuer_key, EVP_sha256()) <= 0) fail("could not sign the certificate");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("test CA: could not write " + path.string());
}

}  // namespace

std::string TestCertificate::cert_pem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert_.get()) != 1) fail("could not write a certificate");
  return bio_text(bio.get());
}

std::string TestCertificate::key_pem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("could not write a key");
  }
  return bio_text(bio.get());
}

void TestCertificate::write_cert_pem(const std::filesystem::path& path) const {
  write_text(path, cert_pem());
}

void TestCertificate::write_key_pem(const std::filesystem::path& path) const {
  write_text(path, key_pem());
}

TestCa TestCa::make(const std::string& common_name) {
  TestCa ca;
  ca.self_.key_ = new_key();
  Shape shape{CertificateOptions{.common_name = common_name}, true};
  ca.self_.cert_ = build(shape, ca.self_.key_.get(), nullptr, ca.self_.key_.get());
  return ca;
}

TestCertificate TestCa::issue(const CertificateOptions& options) const {
  TestCertificate leaf;
  leaf.key_ = new_key();
  leaf.cert_ = build(Shape{options, false}, leaf.key_.get(), self_.cert(), self_.key());
  return leaf;
}

TestCa TestCa::issue_intermediate(const std::string& common_name) const {
  TestCa sub;
  sub.self_.key_ = new_key();
  Shape shape{CertificateOptions{.common_name = common_name}, true};
  sub.self_.cert_ = build(shape, sub.self_.key_.get(), self_.cert(), self_.key());
  sub.chain_.push_back(sub.self_);
  sub.chain_.insert(sub.chain_.end(), chain_.begin(), chain_.end());
  return sub;
}

void sign_detached(const std::filesystem::path& file, const TestCertificate& signer,
                   const std::vector<TestCertificate>& extra_certs, SignatureForm form) {
  Bio data(BIO_new_file(file.c_str(), "rb"));
  if (!data) fail("could not open " + file.string());
  STACK_OF(X509)* certs = sk_X509_new_null();
  for (const auto& c : extra_certs) sk_X509_push(certs, c.cert());
  CMS_ContentInfo* cms = CMS_sign(signer.cert(), signer.key(), certs, data.get(), CMS_DETACHED | CMS_BINARY);
  sk_X509_free(certs);
  if (!cms) fail("could not sign " + file.string());
  std::filesystem::path out_path = file;
  out_path += ".p7s";
  Bio out(BIO_new_file(out_path.c_str(), "wb"));
  int ok =
      out ? (form == SignatureForm::Der ? i2d_CMS_bio(out.get(), cms) : PEM_write_bio_CMS(out.get(), cms))
          : 0;
  CMS_ContentInfo_free(cms);
  if (ok != 1) fail("could not write " + out_path.string());
}

}  // namespace app_lib::test_support
