// Certificates made at test time for the site check's tests, with the shapes
// those tests need: any validity dates, a self-signed or issued leaf, names in
// the subject alternative name or only in the subject, RSA keys of any size,
// version 1 certificates and BMPString names. Failures throw, which fails the
// test that asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace site_check_test {

struct MadeCertificate {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::vector<std::uint8_t> der() const;
  std::string cert_pem() const;
  std::string key_pem() const;
};

struct CertificateShape {
  std::string common_name;
  std::string organization;
  bool bmp_common_name = false;  // the common name as a BMPString
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  std::int64_t not_before = 0;  // seconds since 1970; 0: a day ago
  std::int64_t not_after = 0;   // 0: in a year
  int rsa_bits = 0;             // 0: an EC P-256 key
  bool version_1 = false;       // no version field and no extensions
  bool authority = false;       // basic constraints CA
  bool ocsp_signing = false;    // a leaf for signing status answers, not a server
};

// Signed by `issuer`, or by itself without one.
MadeCertificate make_certificate(const CertificateShape& shape, const MadeCertificate* issuer = nullptr);

std::int64_t now_seconds();

enum class StapledStatus { Good, Revoked, Unknown };

// A successful status answer (DER) about `leaf`, whose issuer is `issuer`,
// made at `this_update` and good until `next_update` (none: no next update),
// signed by `signer` (by default the issuer) and carrying its certificate.
std::vector<std::uint8_t> status_answer(const MadeCertificate& leaf, const MadeCertificate& issuer,
                                        StapledStatus status, std::int64_t this_update,
                                        std::optional<std::int64_t> next_update,
                                        const MadeCertificate* signer = nullptr);

}  // namespace site_check_test
