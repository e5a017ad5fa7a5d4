#include "engine/site_check/trust.h"

#include <memory>

#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/shared.h"
#include "engine/site_check/address.h"

namespace app_lib::engine::site_check {

namespace trust_detail {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

X509* from_der(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The store the chain is judged against: the roots named in the set-up, else
// the computer's store, else the library's default places.
std::unique_ptr<X509_STORE, StoreFree> make_store(const api::tls::Config& trust) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return store;
  if (trust.ca_file) {
    X509_STORE_load_file(store.get(), text::path_bytes(*trust.ca_file).c_str());
    return store;
  }
  bool loaded = false;
  if (trust.store_file) loaded |= X509_STORE_load_file(store.get(), text::path_bytes(*trust.store_file).c_str()) == 1;
  if (trust.store_folder) loaded |= X509_STORE_load_path(store.get(), text::path_bytes(*trust.store_folder).c_str()) == 1;
  if (!loaded) X509_STORE_set_default_paths(store.get());
  return store;
}

struct ResponseFree {
  void operator()(OCSP_RESPONSE* r) const { OCSP_RESPONSE_free(r); }
};
struct BasicFree {
  void operator()(OCSP_BASICRESP* b) const { OCSP_BASICRESP_free(b); }
};
struct IdFree {
  void operator()(OCSP_CERTID* i) const { OCSP_CERTID_free(i); }
};

// Clocks may differ this much from the answer's times.
constexpr std::int64_t kStapleLeeway = 300;

// What the stapled answer says of `leaf`, whose chain up to a trusted root
// `verified` is (the leaf first). The answer's signature is checked against
// the same store at `now`.
Revocation stapled_revocation(const std::vector<std::uint8_t>& staple, X509* leaf, STACK_OF(X509) * verified,
                              X509_STORE* store, std::int64_t now) {
  if (staple.empty() || !verified || sk_X509_num(verified) < 1) return Revocation::NotKnown;
  const unsigned char* p = staple.data();
  std::unique_ptr<OCSP_RESPONSE, ResponseFree> response(
      d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(staple.size())));
  if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    return Revocation::NotKnown;
  std::unique_ptr<OCSP_BASICRESP, BasicFree> basic(OCSP_response_get1_basic(response.get()));
  if (!basic) return Revocation::NotKnown;
  // The signer must chain to the store at the check's time, and be the issuer
  // or a responder the issuer gave the answering purpose.
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), static_cast<time_t>(now < 0 ? 0 : now));
  if (OCSP_basic_verify(basic.get(), verified, store, 0) != 1) return Revocation::NotKnown;
  X509* issuer = sk_X509_num(verified) > 1 ? sk_X509_value(verified, 1) : leaf;
  std::unique_ptr<OCSP_CERTID, IdFree> id(OCSP_cert_to_id(EVP_sha1(), leaf, issuer));
  if (!id) return Revocation::NotKnown;
  int status = -1, reason = -1;
  ASN1_GENERALIZEDTIME *revoked_at = nullptr, *this_update = nullptr, *next_update = nullptr;
  if (OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked_at, &this_update, &next_update) != 1)
    return Revocation::NotKnown;
  // Current at `now`: made no later than now (give or take the leeway), and
  // not past its next update.
  if (!this_update || ASN1_TIME_cmp_time_t(this_update, static_cast<time_t>(now + kStapleLeeway)) > 0)
    return Revocation::NotKnown;
  if (next_update && ASN1_TIME_cmp_time_t(next_update, static_cast<time_t>(now - kStapleLeeway)) < 0)
    return Revocation::NotKnown;
  if (status == V_OCSP_CERTSTATUS_REVOKED) return Revocation::Revoked;
  if (status == V_OCSP_CERTSTATUS_GOOD) return Revocation::Good;
  return Revocation::NotKnown;
}

// The problem of a chain the check refused, from the check's error.
TrustProblem problem_of(int error, std::int64_t not_before, std::int64_t not_after, std::int64_t now) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return not_before <= now && now < not_after ? TrustProblem::Other : TrustProblem::Dates;
    case X509_V_ERR_CERT_REVOKED:
      return TrustProblem::Revoked;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TrustProblem::Chain;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TrustProblem::Name;
    default:
      return TrustProblem::Other;
  }
}

}  // namespace trust_detail

TrustVerdict trust_check(const ServedChain& chain, std::int64_t not_before, std::int64_t not_after,
                         std::string_view host, std::int64_t now, const api::tls::Config& trust) {
  using namespace trust_detail;
  const std::string name = trim_two_chars(host);
  if (!usable_server_name(name)) return {};

  std::unique_ptr<X509, CertFree> leaf(from_der(chain.end_entity));
  if (!leaf) return {TrustProblem::Other};
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return {TrustProblem::Other};
  for (const auto& der : chain.intermediates) {
    if (X509* cert = from_der(der)) {
      if (!sk_X509_push(untrusted.get(), cert)) X509_free(cert);
    }
  }
  auto store = make_store(trust);
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    return {TrustProblem::Other};
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now < 0 ? 0 : now));
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // Keys and signatures below 112 bits of strength (RSA under 2048 bits, SHA-1)
  // are refused, as browsers refuse them.
  X509_VERIFY_PARAM_set_auth_level(param, 2);
  if (address_literal(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  if (X509_verify_cert(ctx.get()) == 1) {
    std::unique_ptr<STACK_OF(X509), StackFree> verified(X509_STORE_CTX_get1_chain(ctx.get()));
    const auto revocation = stapled_revocation(chain.ocsp_response, leaf.get(), verified.get(), store.get(), now);
    if (revocation == Revocation::Revoked) return {TrustProblem::Revoked, revocation};
    return {std::nullopt, revocation};
  }
  return {problem_of(X509_STORE_CTX_get_error(ctx.get()), not_before, not_after, now), Revocation::NotKnown};
}

}  // namespace app_lib::engine::site_check
