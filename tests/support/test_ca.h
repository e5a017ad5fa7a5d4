// A small certificate authority for tests: a self-signed root, intermediates,
// leaf certificates for code signing or TLS, and detached CMS signatures of
// files. Everything is made in memory with OpenSSL (P-256 keys, SHA-256);
// failures throw std::runtime_error, which fails the test that asked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace app_lib::test_support {

enum class KeyUse {
  CodeSigning,   // extended key usage: code signing
  ServerAuth,    // extended key usage: TLS server
  ClientAuth,    // extended key usage: TLS client
  Unrestricted,  // no extended key usage extension
};

struct CertificateOptions {
  std::string common_name;
  std::string organizational_unit;
  std::string organization;
  std::string email;  // subject e-mail address
  KeyUse use = KeyUse::CodeSigning;
  // Subject alternative names, for TLS: host names and IP addresses.
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  // Validity around now, in days; a negative `valid_days` makes a certificate
  // that has already expired.
  int valid_days = 365;
};

// A certificate with its private key (shared: copies are cheap).
class TestCertificate {
 public:
  X509* cert() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string cert_pem() const;
  std::string key_pem() const;
  void write_cert_pem(const std::filesystem::path& path) const;
  void write_key_pem(const std::filesystem::path& path) const;

 private:
  friend class TestCa;
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

class TestCa {
 public:
  // A new self-signed root authority.
  static TestCa make(const std::string& common_name);

  // A leaf certificate issued by this authority.
  TestCertificate issue(const CertificateOptions& options) const;
  // An intermediate authority issued by this one; its chain() holds it and
  // every intermediate above it.
  TestCa issue_intermediate(const std::string& common_name) const;

  const TestCertificate& certificate() const { return self_; }
  // The intermediates from this authority up to (not including) the root.
  const std::vector<TestCertificate>& chain() const { return chain_; }

 private:
  TestCertificate self_;
  std::vector<TestCertificate> chain_;
};

enum class SignatureForm { Der, Pem };

// Writes a detached CMS signature over the bytes of `file` to `file` + ".p7s",
// signed by `signer`, carrying `extra_certs` (intermediates) besides the
// signer's certificate.
void sign_detached(const std::filesystem::path& file, const TestCertificate& signer,
                   const std::vector<TestCertificate>& extra_certs = {},
                   SignatureForm form = SignatureForm::Der);

}  // namespace app_lib::test_support
